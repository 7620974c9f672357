// The one way a Calvex-side failure ends the run.
#pragma once

namespace keldramo {

// Prints the formatted message as it stands (no line break is added) and
// ends the process with status 1, running the exit handlers registered so
// far. Needs no heap: the message is formatted in static storage.
[[noreturn]] void fatal_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Every fatal condition calls through this hook; it holds fatal_error.
using FatalErrorHook = void (*)(const char* format, ...);
extern FatalErrorHook fatal_error_hook;

// Ends the run with one of the fixed messages.
[[noreturn]] void fail(const char* message);

}  // namespace keldramo
