// keldramo-check: verifies a Calvex user database, lists its users, and
// rebuilds its indexes and USERS.SUP's length when they are wrong.
#pragma once

#include <cstdio>

#include "calvex/record_file.h"
#include "host/host.h"

namespace keldramo::check {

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
