#include "support/in_process.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>

#ifdef _WIN32
#include <process.h>

#include <filesystem>
#include <string>
#endif

#include "check/program.h"
#include "convert/program.h"

namespace harness {

namespace {

// Runs `program` with an output stream of its own and gives what it wrote
// with its exit status.
InProcessRun captured(const std::function<int(std::FILE* out)>& program) {
#ifdef _WIN32
  // No memory streams in the Windows C runtime: a file of this process's
  // own in the temporary directory, read back (its tmpfile names clash
  // between test programs running side by side).
  static unsigned runs = 0;
  const std::filesystem::path out_path =
      std::filesystem::temp_directory_path() /
      ("keldramo-out-" + std::to_string(_getpid()) + "-" + std::to_string(++runs));
  std::FILE* out = std::fopen(out_path.string().c_str(), "w+b");
  if (!out) throw std::runtime_error("no file for the output: " + out_path.string());
#else
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = ::open_memstream(&buffer, &size);
  if (!out) throw std::runtime_error("open_memstream failed");
#endif
  InProcessRun result;
  result.status = program(out);
#ifdef _WIN32
  std::rewind(out);
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, out)) > 0;)
    result.output.append(chunk, got);
  std::fclose(out);
  std::filesystem::remove(out_path);
#else
  std::fclose(out);
  result.output.assign(buffer, size);
  std::free(buffer);
#endif
  return result;
}

// The argv of these strings, which outlive it.
std::vector<char*> argv_of(std::vector<std::string>& text) {
  std::vector<char*> argv;
  for (auto& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

InProcessRun run_converter(keldramo::Host& host, const std::vector<std::string>& args) {
  return captured([&](std::FILE* out) {
    std::vector<std::string> argv_text{"keldramo"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv = argv_of(argv_text);
    keldramo::RunOptions options;
    options.out = out;
    return keldramo::run_program(host, static_cast<int>(argv_text.size()), argv.data(), options);
  });
}

InProcessRun run_check(keldramo::Host& host, const std::vector<std::string>& args) {
  return captured([&](std::FILE* out) {
    std::vector<std::string> argv_text{"keldramo-check"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv = argv_of(argv_text);
    keldramo::check::CheckOptions options{host};
    options.out = out;
    options.err = out;
    return keldramo::check::run_check_program(options, static_cast<int>(argv_text.size()),
                                              argv.data());
  });
}

ImageRun run_converter_on(const keldramo::MemoryHost::Image& image,
                          const std::vector<std::string>& args) {
  keldramo::MemoryHost host;
  host.restore(image);
  ImageRun ran;
  ran.run = run_converter(host, args);
  ran.after = host.current_image();
  return ran;
}

}  // namespace harness
