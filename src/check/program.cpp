#include "check/program.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "check/repair.h"
#include "check/report.h"
#include "convert/command_line.h"
#include "share/shared_file.h"
#include "target/fatal.h"

namespace keldramo::check {
namespace {

const char help_text[] =
    "keldramo-check - verifies a Calvex 5.x user database\n"
    "\n"
    "Use As:\n"
    "\n"
    "    keldramo-check calvexdir            check the user indexes against USERS.DAT\n"
    "    keldramo-check --list calvexdir     list every user of USERS.DAT\n"
    "    keldramo-check --repair calvexdir   rebuild the indexes that are wrong, then check\n"
    "    keldramo-check --help               show this text\n"
    "\n"
    "Where:\n"
    "\n"
    "calvexdir     is the Calvex BBS's main directory\n"
    "\n"
    "The check reads SYSDAT1.DAT, MWORK\\USERS.DAT, MWORK\\USERS.IDX and, when the\n"
    "system keeps one, MWORK\\ALIAS.IDX, and changes nothing. Each index must hold\n"
    "exactly one entry per user record, sorted by key, naming only records that\n"
    "exist, each under the key of the user's name (USERS.IDX) or alias\n"
    "(ALIAS.IDX). Each problem is one line naming the record and the user.\n"
    "\n"
    "Exit status: 0 consistent; 1 problems found (after --repair: problems left);\n"
    "2 the database cannot be read, or the command line is not one of the above.\n";

// A failure of the shared code ends the check with its message on a line of
// its own. While reading, the database cannot be checked; while an index is
// being saved, the index is left as it was and its problems remain.
[[noreturn]] void check_failed(const char* format, ...) {
  static char message[1024];
  std::va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  std::printf("%s\n", message);
  std::fflush(stdout);
  std::exit(saving ? problems_found : unreadable);
}

int with_database(std::string_view directory, std::string_view mode) {
  fatal_error_hook = check_failed;
  set_calvex_directory(directory);
  detect_sharing();
  if (mode == "--list") {
    list_users();
    return consistent;
  }
  if (mode == "--repair") repair_indexes();
  return check_database() == 0 ? consistent : problems_found;
}

}  // namespace

int run_check_program(int argc, char** argv) {
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (argc == 2 && first == "--help") {
    std::fputs(help_text, stdout);
    return consistent;
  }
  if (argc == 2 && !first.starts_with("--")) return with_database(first, "");
  if (argc == 3 && (first == "--list" || first == "--repair")) return with_database(argv[2], first);
  std::fputs(help_text, stdout);
  return unreadable;
}

}  // namespace keldramo::check
