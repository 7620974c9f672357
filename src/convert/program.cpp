/*
 * Runs the conversion and turns its end into an exit status: a failure is printed and gives 1,
 * otherwise exit_status() decides from how it ended.
 */
#include "convert/program.h"

#include <new>

#include "convert/printers.h"
#include "util/output.h"

namespace keldramo {

int run_program(Host& host, int argc, char** argv, const RunOptions& options) {
  try {
    const Ran ran = run_conversion(host, argc, argv, options);
    if (ran.failure) {
      print_failure(options.out, ran.report);
      return 1;
    }
    return exit_status(ran.end);
  } catch (const std::bad_alloc&) {
    print_out_of_memory(options.out);
    return 1;
  }
}

}  // namespace keldramo
