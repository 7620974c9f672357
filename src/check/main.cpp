/*
 * Sets up the process and its options, then exits with whatever run_check_program() returns.
 */
#include "check/program.h"
#include "host/terminal.h"

int main(int argc, char** argv) {
  keldramo::outlive_a_reader_gone();
  keldramo::check::CheckOptions options{keldramo::default_host()};
  options.utf8 = keldramo::terminal_takes_utf8();
  return keldramo::check::run_check_program(options, argc, argv);
}
