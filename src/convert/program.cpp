#include "convert/program.h"

#include <cstdio>
#include <new>

namespace keldramo {

int run_program(Host& host, int argc, char** argv, const RunOptions& options) {
  try {
    const Result<RunEnd> end = run_conversion(host, argc, argv, options);
    if (!end) {
      std::fputs(report_of(end.failure(), options.utf8).c_str(), options.out);
      return 1;
    }
    return exit_status(end.value());
  } catch (const std::bad_alloc&) {
    // The fixed text needs no memory of its own to be printed.
    std::fputs(fixed_text(FailureKind::memory), options.out);
    std::fputs("\n", options.out);
    return 1;
  }
}

}  // namespace keldramo
