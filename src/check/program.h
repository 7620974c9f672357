// keldramo-check: verifies a Calvex user database, lists its users, and
// rebuilds its indexes when they are wrong.
#pragma once

namespace keldramo::check {

// Exit statuses.
inline constexpr int consistent = 0;
inline constexpr int problems_found = 1;
inline constexpr int unreadable = 2;  // also a command line it cannot take

int run_check_program(int argc, char** argv);

}  // namespace keldramo::check
