// What the program's standard output goes to, as far as text is concerned.
#pragma once

#include <cstddef>
#include <cstdio>

namespace keldramo {

// True when the locale's character set is UTF-8, so that texts stored in
// code page 437 are shown translated. Sets the program's locale for
// character types from the environment; call it once, from `main`.
bool terminal_takes_utf8();

// True when `stream` writes into a pipe: a write to it that fails means its
// reader has gone (a pager that was quit), not that a report was lost on a
// disk.
bool writes_into_a_pipe(std::FILE* stream);

constexpr std::size_t large_output_buffer = 64 * 1024;

// Gives `stream` a buffer of large_output_buffer bytes, so that a run's line a user goes out
// in a few large writes, unless it is a terminal, which keeps showing each
// line as it is printed. Call it once, before anything is written to
// `stream`: the buffer is the same for every stream it is given.
void buffer_in_large_writes(std::FILE* stream);

}  // namespace keldramo
