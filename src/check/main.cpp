#include "check/program.h"

int main(int argc, char** argv) {
  return keldramo::check::run_check_program({keldramo::default_host()}, argc, argv);
}
