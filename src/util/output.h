// Whether a program's report reached its reader. Output that did not reach
// its file (a full disk, a closed pipe) is a report nobody gets: a script
// must not take it for one, so each program checks it once its own work is
// done and says so on standard error.
#pragma once

#include <cstdio>
#include <string_view>

namespace keldramo {

// Flushes `out`. True when everything written to it arrived, or, where
// `reader_may_leave`, when it failed only because its reader went away (a
// pipe into a pager that was quit: nobody is left to be misled); otherwise
// writes "PROGRAM: the output could not be written: REASON" to `err` and
// returns false. `out_is_pipe` tells a reader gone where the C library
// gives no error value for it (Windows).
bool output_reached(std::FILE* out, std::FILE* err, std::string_view program,
                    bool reader_may_leave = false, bool out_is_pipe = false);

// The memory failure's message on a line of its own, for a program whose
// memory ran out where no result carries it: fixed text, which needs no
// memory of its own to be printed.
void print_out_of_memory(std::FILE* out);

}  // namespace keldramo
