#include <cstdio>

#include "convert/printers.h"
#include "convert/program.h"
#include "host/host.h"
#include "host/terminal.h"
#include "util/output.h"

int main(int argc, char** argv) {
  keldramo::outlive_a_reader_gone();
  keldramo::buffer_in_large_writes(stdout);
  keldramo::RunOptions options;
  options.utf8 = keldramo::terminal_takes_utf8();
  keldramo::RunSummary summary;
  options.summary = &summary;
  const int status = keldramo::run_program(keldramo::default_host(), argc, argv, options);
  // Asked only now: the run's writes go on to the end whatever becomes of
  // its output, and every file is closed before this is told. A pipe whose
  // reader has gone keeps the command's own status.
  if (!keldramo::output_reached(stdout, stderr, "keldramo", true,
                                keldramo::writes_into_a_pipe(stdout))) {
    // What the lost lines would have said of the tree, which changed (or
    // not) all the same.
    std::fputs(keldramo::summary_of_lost_run(summary, options.utf8).c_str(), stderr);
    return 1;
  }
  return status;
}
