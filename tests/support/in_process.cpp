#include "support/in_process.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#ifdef _WIN32
#include <process.h>

#include <filesystem>
#include <string>
#endif

#include "convert/program.h"

namespace harness {

InProcessRun run_converter(keldramo::Host& host, const std::vector<std::string>& args) {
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
  std::vector<std::string> argv_text{"keldramo"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  keldramo::RunOptions options;
  options.out = out;
  InProcessRun result;
  result.status =
      keldramo::run_program(host, static_cast<int>(argv_text.size()), argv.data(), options);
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

}  // namespace harness
