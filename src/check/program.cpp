#include "check/program.h"

#include <cstdio>
#include <string_view>

#include "calvex/tree.h"
#include "check/repair.h"
#include "check/report.h"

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

// A failure is shown on a line of its own. While reading, the database
// cannot be checked; while an index is being saved, the index is left as it
// was and its problems remain.
int failed(const Failure& failure, std::FILE* out, int status) {
  std::fprintf(out, "%s\n", message_of(failure).c_str());
  return status;
}

int with_database(const CheckOptions& options, std::string_view directory,
                  std::string_view mode) {
  const calvex::Tree tree(options.host, directory, options.retry);
  std::FILE* out = options.out;
  if (mode == "--list") {
    const Status listed = list_users(tree, out);
    return listed ? consistent : failed(listed.failure(), out, unreadable);
  }
  if (mode == "--repair") {
    const Result<RepairInput> input = read_for_repair(tree);
    if (!input) return failed(input.failure(), out, unreadable);
    const Status repaired = repair_indexes(tree, input.value(), out);
    // Only the saves can fail for want of anything but memory: a save that
    // failed leaves its index as it was, with its problems.
    if (!repaired)
      return failed(repaired.failure(), out,
                    repaired.failure().kind == FailureKind::memory ? unreadable : problems_found);
  }
  const Result<long> problems = check_database(tree, out);
  if (!problems) return failed(problems.failure(), out, unreadable);
  return problems.value() == 0 ? consistent : problems_found;
}

}  // namespace

int run_check_program(const CheckOptions& options, int argc, char** argv) {
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (argc == 2 && first == "--help") {
    std::fputs(help_text, options.out);
    return consistent;
  }
  if (argc == 2 && !first.starts_with("--")) return with_database(options, first, "");
  if (argc == 3 && (first == "--list" || first == "--repair"))
    return with_database(options, argv[2], first);
  std::fputs(help_text, options.out);
  return unreadable;
}

}  // namespace keldramo::check
