// keldramo-check as the tests run it: the very same program, with the retry
// policy taken from KELDRAMO_TEST_ATTEMPTS and KELDRAMO_TEST_WAIT_MS so that
// a test of a held lock need not wait a minute a cycle. With
// KELDRAMO_TEST_TRACE=PATH, each wait for a file another program holds is
// one line "wait NAME" in PATH (the file by its bare name), written as it
// begins, so that a test can act while the check waits.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "check/program.h"
#include "host/terminal.h"
#include "support/bare_name.h"

int main(int argc, char** argv) {
  keldramo::check::CheckOptions options{keldramo::default_host()};
  options.utf8 = keldramo::terminal_takes_utf8();
  if (const char* attempts = std::getenv("KELDRAMO_TEST_ATTEMPTS"))
    options.retry.attempts = std::atoi(attempts);
  if (const char* wait = std::getenv("KELDRAMO_TEST_WAIT_MS"))
    options.retry.wait_ms = static_cast<unsigned>(std::atoi(wait));
  std::FILE* trace = nullptr;
  if (const char* path = std::getenv("KELDRAMO_TEST_TRACE")) {
    trace = std::fopen(path, "wb");
    if (!trace) {
      std::perror(path);
      return 2;
    }
    options.retry.on_wait = [trace](const keldramo::calvex::WaitNotice& notice) {
      std::fprintf(trace, "wait %s\n", harness::bare_name(notice.host_path).c_str());
      std::fflush(trace);
      return true;
    };
  }
  const int status = keldramo::check::run_check_program(options, argc, argv);
  if (trace) std::fclose(trace);
  return status;
}
