#include "check/program.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "calvex/index.h"
#include "calvex/journal.h"
#include "calvex/layout.h"
#include "calvex/tree.h"
#include "check/command_line.h"
#include "check/list.h"
#include "check/repair.h"
#include "check/report.h"
#include "host/directory.h"
#include "host/terminal.h"
#include "util/output.h"
#include "util/shown.h"

#ifndef KELDRAMO_VERSION
#error "KELDRAMO_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace keldramo::check {
namespace {

const char help_text[] =
    "keldramo-check - verifies a Calvex 5.x user database\n"
    "\n"
    "Use As:\n"
    "\n"
    "    keldramo-check calvexdir            check the user indexes and USERS.SUP against USERS.DAT\n"
    "    keldramo-check --list calvexdir     list every user of USERS.DAT\n"
    "    keldramo-check --repair calvexdir   rebuild what is wrong, then check\n"
    "    keldramo-check --help               show this text\n"
    "\n"
    "Options, in any position (after --, every word is a directory):\n"
    "\n"
    "    -h, --help           show this text\n"
    "    -V, --version        show the program's name and version\n"
    "    --list               list every user of USERS.DAT\n"
    "    --repair             rebuild the indexes and USERS.SUP's length where wrong\n"
    "    --format=FORMAT      the list as text (fixed columns, the default), csv or json\n"
    "\n"
    "Where:\n"
    "\n"
    "calvexdir     is the Calvex BBS's main directory\n"
    "\n"
    "The check reads SYSDAT1.DAT, MWORK\\USERS.DAT, MWORK\\USERS.IDX and, when the\n"
    "system keeps one, MWORK\\ALIAS.IDX, MWORK\\MCONF.DAT, MWORK\\FAREA.DAT and\n"
    "MWORK\\USERS.SUP, opening every file read-only, and changes nothing. Each index\n"
    "must hold exactly one entry per user record, sorted by key, naming only records\n"
    "that exist, each under the key of the user's name (USERS.IDX) or alias\n"
    "(ALIAS.IDX); USERS.SUP one supplementary record per user; no two users may\n"
    "have the same name. Each problem is one line naming the record and the user.\n"
    "\n"
    "Exit status: 0 consistent; 1 problems found (after --repair: problems left);\n"
    "2 the database cannot be read, the output cannot be written, or the command\n"
    "line is not one of the above.\n";

// A failure is shown on a line of its own, with its reason and, where
// there is one, the hint on the next, as the converter shows it. While
// reading, the database cannot be checked; while an index is being saved,
// the index is left as it was and its problems remain.
int failed(Failure failure, const CheckOptions& options, const std::string& directory,
           int status) {
  failure.hint =
      hint_for(options.host, failure, directory, calvex::main_directory_text(directory));
  std::fputs(report_of(failure, options.utf8).c_str(), options.out);
  return status;
}

// The command that finishes the conversion of the journal, as shown.
std::string resume_command(const std::string& typed, const calvex::JournalRecord& record,
                           bool utf8) {
  return "keldramo --resume " + shown(calvex::wildcat_directory_of(record), Origin::path, utf8) +
         " " + shown(typed, Origin::path, utf8);
}

// The journal line a report ends with while a conversion did not finish:
// the three ways on.
void say_unfinished(std::FILE* out, const std::string& typed,
                    const calvex::JournalRecord& record, bool utf8) {
  const std::string directory = shown(typed, Origin::path, utf8);
  std::fprintf(out,
               "KELDRAMO.JNL: a conversion into this tree did not finish; keldramo --undo %s "
               "puts the tree back as it was before it, %s finishes it, "
               "keldramo-check --repair %s keeps its users\n",
               directory.c_str(), resume_command(typed, record, utf8).c_str(), directory.c_str());
}

// A conversion kept in part (by a repair): how many of its users, and the
// way to the others.
void say_partly(std::FILE* out, const std::string& typed, const calvex::JournalRecord& record,
                bool utf8) {
  std::fprintf(out,
               "KELDRAMO.JNL: %u of the %zu users of the last conversion were converted; "
               "%s converts the others\n",
               record.users_written, record.name_keys.size(),
               resume_command(typed, record, utf8).c_str());
}

bool partly_converted(const calvex::JournalContent& content) {
  return content.state == calvex::JournalState::complete && content.record.progress_known &&
         content.record.users_written < content.record.name_keys.size();
}

// The users an unfinished run wrote: where it recorded them, that; where a
// kill left them unknown, the records after those there before it whose
// name keys are the journal's, in order.
std::uint32_t users_written_by(const calvex::JournalRecord& record, const UserTable& users) {
  const auto before = static_cast<long>(record.users_length / calvex::user::record_size);
  // Never more than USERS.DAT holds after its never-written places are cut.
  if (record.progress_known)
    return static_cast<std::uint32_t>(
        std::clamp<long>(users.count - before, 0, static_cast<long>(record.users_written)));
  std::uint32_t written = 0;
  for (long n = before + 1; n <= users.count; ++n) {
    if (written >= record.name_keys.size() ||
        calvex::name_key_of_user(users.record(n)) != record.name_keys[written])
      break;
    ++written;
  }
  return written;
}

int with_database(const CheckOptions& options, const CommandLine& line) {
  std::FILE* out = options.out;
  // A directory that is not there, or is a file, is named as such before
  // any file in it is tried.
  if (const Status there =
          check_main_directory(options.host, line.directory, FailureKind::calvex_directory);
      !there)
    return failed(there.failure(), options, line.directory, unreadable);
  const calvex::Tree tree(options.host, line.directory, options.retry);
  if (line.action == Action::list) {
    const Status listed = list_users(tree, line.format, options.utf8, out);
    return listed ? consistent : failed(listed.failure(), options, line.directory, unreadable);
  }
  // A repair holds the journal's lock from its first read to its last
  // write, as a conversion and an undo do: never two of them on one tree.
  const bool repairing = line.action == Action::repair;
  Result<std::unique_ptr<calvex::Journal>> journal =
      repairing ? calvex::Journal::open(tree, true) : calvex::Journal::open_for_reading(tree);
  // Where no journal can be written, no conversion can run either: the
  // repair goes on without the lock, and its saves say what they cannot do.
  bool lockable = repairing;
  if (!journal && repairing &&
      (journal.failure().error == EROFS || journal.failure().error == EACCES)) {
    journal = calvex::Journal::open_for_reading(tree);
    lockable = false;
  }
  if (!journal) return failed(journal.failure(), options, line.directory, unreadable);
  // A journal made only for the repair's lock goes again however the
  // repair ends, so that one that failed leaves no file behind.
  struct DiscardWhenDone {
    calvex::Journal& journal;
    ~DiscardWhenDone() { journal.discard_if_created(); }
  } discard_when_done{*journal.value()};
  if (lockable) {
    if (const Status locked = journal.value()->lock(); !locked)
      return failed(locked.failure(), options, line.directory, unreadable);
  }
  const Result<calvex::JournalContent> content = journal.value()->read();
  if (!content) return failed(content.failure(), options, line.directory, unreadable);
  // A conversion running now is no unfinished one: its journal says
  // "running" until it ends.
  const bool running_now = !repairing && journal.value()->held_by_another();
  bool unfinished = content.value().state == calvex::JournalState::running && !running_now;
  bool kept = false;
  std::uint32_t kept_users = 0;
  if (repairing) {
    if (unfinished && lockable) {
      // Read as the repair reads; a cut that failed left USERS.DAT as it was.
      if (const Status cut = cut_never_written(tree, content.value().record, out); !cut)
        return failed(cut.failure(), options, line.directory,
                      cut.failure().kind == FailureKind::write ? problems_found : unreadable);
    }
    const Result<RepairInput> input = read_for_repair(tree);
    if (!input) return failed(input.failure(), options, line.directory, unreadable);
    Status repaired = repair_indexes(tree, input.value(), out);
    if (repaired) repaired = repair_supplementary(tree, input.value(), out);
    // Only the saves can fail for want of anything but memory: a save that
    // failed leaves its file as it was, with its problems.
    if (!repaired)
      return failed(repaired.failure(), options, line.directory,
                    repaired.failure().kind == FailureKind::memory ? unreadable : problems_found);
    // The users of a conversion that did not finish are kept: its journal
    // is complete from now on (an undo can still take the tree back).
    if (unfinished && lockable) {
      // How far it got goes with it, so that a resume can finish it and a
      // plain run is told that it is not whole.
      const calvex::JournalRecord& record = content.value().record;
      kept_users = users_written_by(record, input.value().users);
      // The WildCat records consumed are known only with all the users
      // written that they were recorded with.
      const std::uint64_t consumed =
          record.progress_known && kept_users == record.users_written ? record.records_consumed
                                                                      : 0;
      if (const Status marked = journal.value()->mark_complete(consumed, kept_users); !marked)
        return failed(marked.failure(), options, line.directory, problems_found);
      kept = true;
      unfinished = false;
    }
    journal.value()->discard_if_created();
  }
  if (!kept && !running_now && partly_converted(content.value()))
    say_partly(out, line.directory, content.value().record, options.utf8);
  const ReportOptions report{options.utf8, line.directory, !running_now};
  const Result<long> problems = check_database(tree, report, out);
  if (!problems) return failed(problems.failure(), options, line.directory, unreadable);
  // The journal's line comes last where it decides the exit status, so
  // that the status agrees with the last line.
  if (running_now) std::fputs("KELDRAMO.JNL: a conversion is running on this tree now\n", out);
  if (unfinished) say_unfinished(out, line.directory, content.value().record, options.utf8);
  if (kept) {
    const calvex::JournalRecord& record = content.value().record;
    std::fprintf(out, "KELDRAMO.JNL: the users of the conversion that did not finish are kept");
    if (kept_users < record.name_keys.size())
      std::fprintf(out, " (%u of %zu); %s converts the others", kept_users,
                   record.name_keys.size(),
                   resume_command(line.directory, record, options.utf8).c_str());
    std::fputs("\n", out);
  }
  return problems.value() == 0 && !unfinished && !running_now ? consistent : problems_found;
}

int by_command_line(const CheckOptions& options, int argc, char** argv) {
  const CommandLine line = parse_command_line(argc, argv);
  switch (line.action) {
    case Action::help:
      std::fputs(help_text, options.out);
      return consistent;
    case Action::version:
      std::fputs("keldramo-check " KELDRAMO_VERSION "\n", options.out);
      return consistent;
    case Action::refused:
      if (!line.complaint.empty())
        std::fprintf(options.out, "%s\n", shown(line.complaint, Origin::path, options.utf8).c_str());
      std::fputs(help_text, options.out);
      return unreadable;
    case Action::check:
    case Action::list:
    case Action::repair:
      break;
  }
  return with_database(options, line);
}

}  // namespace


int run_check_program(const CheckOptions& options, int argc, char** argv) {
  int status = unreadable;
  try {
    status = by_command_line(options, argc, argv);
  } catch (const std::bad_alloc&) {
    // Memory ran out where no Result carries it: the database cannot be
    // checked. The fixed text needs no memory of its own to be printed.
    std::fputs(fixed_text(FailureKind::memory), options.out);
    std::fputs("\n", options.out);
  }
  if (!output_reached(options.out, options.err, "keldramo-check")) return unreadable;
  return status;
}

}  // namespace keldramo::check
