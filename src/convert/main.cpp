#include <cstdio>

#include "convert/run.h"
#include "host/host.h"
#include "host/terminal.h"

int main(int argc, char** argv) {
  keldramo::RunOptions options;
  options.utf8 = keldramo::terminal_takes_utf8();
  const keldramo::Result<keldramo::RunEnd> end =
      keldramo::run_conversion(keldramo::default_host(), argc, argv, options);
  if (!end) {
    std::fputs(keldramo::report_of(end.failure(), options.utf8).c_str(), stdout);
    return 1;
  }
  return keldramo::exit_status(end.value());
}
