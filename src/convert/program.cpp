/*
 * Turns the Result of a run, or an allocation that failed in it, into the exit status, with the
 * message on options.out first; either failure gives 1.
 */
#include "convert/program.h"

#include <new>

#include "convert/printers.h"
#include "util/output.h"

namespace keldramo {

int run_program(Host& host, int argc, char** argv, const RunOptions& options) {
  try {
    const Result<RunEnd> end = run_conversion(host, argc, argv, options);
    if (!end) {
      print_failure(options.out, end.failure(), options.utf8);
      return 1;
    }
    return exit_status(end.value());
  } catch (const std::bad_alloc&) {
    print_out_of_memory(options.out);
    return 1;
  }
}

}  // namespace keldramo
