#include "target/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace keldramo {
namespace {
// Static, because a fatal error is often the heap running out.
char message_buffer[1024];
}  // namespace

FatalErrorHook fatal_error_hook = fatal_error;

void fatal_error(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message_buffer, sizeof message_buffer, format, arguments);
  va_end(arguments);
  std::fputs(message_buffer, stdout);
  std::fflush(stdout);
  std::exit(1);
}

void fail(const char* message) {
  fatal_error_hook("%s", message);
  std::exit(1);  // the hook does not return; this keeps the promise if it ever did
}

}  // namespace keldramo
