// keldramo-check: verifies a Calvex user database, lists its users, and
// rebuilds its indexes and USERS.SUP's length when they are wrong.
#pragma once

#include <cstdio>

#include "calvex/record_file.h"
#include "host/host.h"

namespace keldramo::check {

// How a run of keldramo-check ended, whatever it printed; only the
// program's `main` side (run_check_program) turns it into an exit status.
enum class CheckEnd {
  shown,          // the help or the version
  usage_refused,  // a command line it cannot take
  listed,         // --list: every user listed
  consistent,     // checked (after --repair: repaired, then checked): nothing wrong
  problems,       // problems found (after --repair: problems left)
  not_whole,      // a conversion did not finish or runs now, or an undo was cut short
  repair_failed,  // a repair's write failed: the file is left as it was, with its problems
  unreadable,     // the database cannot be read, or memory ran out
};

// The exit status of each end.
int exit_status(CheckEnd end);

// Exit statuses.
inline constexpr int consistent = 0;
inline constexpr int problems_found = 1;
inline constexpr int unreadable = 2;  // also a command line it cannot take, or output lost

struct CheckOptions {
  Host& host;
  calvex::RetryPolicy retry = {};
  std::FILE* out = stdout;
  // Where it says that its output could not be written.
  std::FILE* err = stderr;
  // The locale's character set is UTF-8: the database's texts and paths are
  // shown as util/shown.h says for such a terminal.
  bool utf8 = false;
};

// Runs the check, its listing or its repair, prints what it found (and any
// failure, on a line of its own) and returns the exit status: unreadable,
// too, when its output could not be written whole.
int run_check_program(const CheckOptions& options, int argc, char** argv);

}  // namespace keldramo::check
