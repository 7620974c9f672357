// keldramo-check as the tests run it: the very same program, with the retry
// policy taken from KELDRAMO_TEST_ATTEMPTS and KELDRAMO_TEST_WAIT_MS so that
// a test of a held lock need not wait a minute a cycle.
#include <cstdlib>

#include "check/program.h"
#include "share/host.h"
#include "share/shared_file.h"

int main(int argc, char** argv) {
  keldramo::real_host();  // sets up standard output before anything is printed
  if (const char* attempts = std::getenv("KELDRAMO_TEST_ATTEMPTS"))
    keldramo::retry_policy().attempts = std::atoi(attempts);
  if (const char* wait = std::getenv("KELDRAMO_TEST_WAIT_MS"))
    keldramo::retry_policy().wait_ms = static_cast<unsigned>(std::atoi(wait));
  return keldramo::check::run_check_program(argc, argv);
}
