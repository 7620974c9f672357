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

// Makes a write into a pipe whose reader has gone (a pager that was quit,
// `| head`) fail with EPIPE instead of ending the program, so that no
// command stops half way through its work for it: an undo or a repair that
// prints a wait line goes on to its end, and each command ends with the
// status of its work. Call it once, from `main`, before anything is written.
void outlive_a_reader_gone();

constexpr std::size_t large_output_buffer = 64 * 1024;

// Gives `stream` a buffer of large_output_buffer bytes, so that a run's line a user goes out
// in a few large writes, unless it is a terminal, which keeps showing each
// line as it is printed. Call it once, before anything is written to
// `stream`: the buffer is the same for every stream it is given.
void buffer_in_large_writes(std::FILE* stream);

}  // namespace keldramo
