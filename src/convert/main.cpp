#include "convert/run.h"
#include "share/host.h"

int main(int argc, char** argv) {
  // The machine's host first: it sets up standard output (binary on
  // Windows) before the banner is printed.
  keldramo::real_host();
  return keldramo::run_conversion(argc, argv);
}
