#include "check/program.h"

int main(int argc, char** argv) {
  keldramo::check::CheckOptions options{keldramo::default_host()};
  options.utf8 = keldramo::check::locale_is_utf8();
  return keldramo::check::run_check_program(options, argc, argv);
}
