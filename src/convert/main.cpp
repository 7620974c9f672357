#include <cstdio>

#include "convert/run.h"
#include "host/host.h"

int main(int argc, char** argv) {
  const keldramo::Result<keldramo::RunEnd> end =
      keldramo::run_conversion(keldramo::default_host(), argc, argv);
  if (!end) {
    std::fputs(keldramo::report_of(end.failure()).c_str(), stdout);
    return 1;
  }
  return keldramo::exit_status(end.value());
}
