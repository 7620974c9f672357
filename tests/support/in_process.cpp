#include "support/in_process.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "convert/run.h"

namespace harness {

InProcessRun run_converter(keldramo::Host& host, const std::vector<std::string>& args) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = ::open_memstream(&buffer, &size);
  if (!out) throw std::runtime_error("open_memstream failed");
  std::vector<std::string> argv_text{"keldramo"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  keldramo::RunOptions options;
  options.out = out;
  const keldramo::Result<keldramo::RunEnd> end =
      keldramo::run_conversion(host, static_cast<int>(argv_text.size()), argv.data(), options);
  InProcessRun result;
  if (!end) std::fputs(keldramo::report_of(end.failure()).c_str(), out);
  std::fclose(out);
  result.output.assign(buffer, size);
  std::free(buffer);
  result.status = end ? keldramo::exit_status(end.value()) : 1;
  return result;
}

}  // namespace harness
