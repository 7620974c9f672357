// keldramo-check as the tests run it: the very same program, with the retry
// policy taken from KELDRAMO_TEST_ATTEMPTS and KELDRAMO_TEST_WAIT_MS so that
// a test of a held lock need not wait a minute a cycle.
#include <cstdlib>

#include "check/program.h"
#include "host/terminal.h"

int main(int argc, char** argv) {
  keldramo::check::CheckOptions options{keldramo::default_host()};
  options.utf8 = keldramo::terminal_takes_utf8();
  if (const char* attempts = std::getenv("KELDRAMO_TEST_ATTEMPTS"))
    options.retry.attempts = std::atoi(attempts);
  if (const char* wait = std::getenv("KELDRAMO_TEST_WAIT_MS"))
    options.retry.wait_ms = static_cast<unsigned>(std::atoi(wait));
  return keldramo::check::run_check_program(options, argc, argv);
}
