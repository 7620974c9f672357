#include "convert/program.h"
#include "host/host.h"
#include "host/terminal.h"

int main(int argc, char** argv) {
  keldramo::RunOptions options;
  options.utf8 = keldramo::terminal_takes_utf8();
  return keldramo::run_program(keldramo::default_host(), argc, argv, options);
}
