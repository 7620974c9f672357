#include "check/program.h"
#include "share/host.h"

int main(int argc, char** argv) {
  // The machine's host first: it sets up standard output (binary on
  // Windows) before anything is printed.
  keldramo::real_host();
  return keldramo::check::run_check_program(argc, argv);
}
