#include "check/program.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>

#include "calvex/journal.h"
#include "calvex/judge.h"
#include "calvex/tree.h"
#include "check/command_line.h"
#include "check/findings.h"
#include "check/listing.h"
#include "check/printer.h"
#include "check/repair.h"
#include "host/directory.h"
#include "host/terminal.h"
#include "util/output.h"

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
int failed(Failure failure, const CheckOptions& options, const Printer& printer,
           const std::string& directory, int status) {
  failure.hint =
      hint_for(options.host, failure, directory, calvex::main_directory_text(directory));
  printer.failure(failure);
  return status;
}

// A journal opened as the check or the repair needs it: `locked`, the
// repair holds its lock from its first read to its last write, as a
// conversion and an undo do: never two of them on one tree.
struct JournalAccess {
  std::unique_ptr<calvex::Journal> journal;
  bool locked = false;
};

Result<JournalAccess> open_journal(const calvex::Tree& tree, bool repairing) {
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
  if (!journal) return journal.failure();
  return JournalAccess{std::move(journal.value()), lockable};
}

// The check, its list or its repair on the tree of one main directory that
// is there: the logic returns what it found or did, the printer tells it.
class TreeRun {
 public:
  TreeRun(const CheckOptions& options, const CommandLine& line, const Printer& printer)
      : options_(options),
        line_(line),
        tree_(options.host, line.directory, options.retry),
        printer_(printer) {}

  int list() {
    const Result<UserTable> users = read_user_list(tree_);
    if (!users) return fail(users.failure(), unreadable);
    printer_.list(list_users(users.value()), line_.format);
    return consistent;
  }

  int check_or_repair() {
    const bool repairing = line_.action == Action::repair;
    Result<JournalAccess> access = open_journal(tree_, repairing);
    if (!access) return fail(access.failure(), unreadable);
    calvex::Journal& journal = *access.value().journal;
    // A journal made only for the repair's lock goes again however the
    // repair ends, so that one that failed leaves no file behind.
    struct DiscardWhenDone {
      calvex::Journal& journal;
      ~DiscardWhenDone() { journal.discard_if_created(); }
    } discard_when_done{journal};
    if (access.value().locked) {
      if (const Status locked = journal.lock(); !locked) return fail(locked.failure(), unreadable);
    }
    const Result<calvex::JournalContent> content = journal.read();
    if (!content) return fail(content.failure(), unreadable);
    // Every file judged as the converter judges it, before any is read:
    // what the run refuses, the check and the repair refuse too.
    JournalNote note = note_of(content.value(), !repairing && journal.held_by_another());
    const Result<calvex::Judgement> judged = calvex::judge_tree(
        tree_, repairing ? calvex::Command::repair : calvex::Command::look);
    if (!judged) return fail(judged.failure(), unreadable);
    if (!judged.value().sound())
      return unreadable_unless_undoing(calvex::failure_of(judged.value().findings.front()), note);
    // A tree half put back by an undo is not repaired: the undo run again
    // finishes it, and the check says so.
    if (repairing && note.kind != JournalNote::Kind::undoing) {
      if (const std::optional<int> ended =
              repair(journal, access.value().locked, content.value().record, note))
        return *ended;
      journal.discard_if_created();
    }
    return check(note);
  }

 private:
  int fail(const Failure& failure, int status) const {
    return failed(failure, options_, printer_, line_.directory, status);
  }

  // A tree half put back by an undo may lack a file the run created and the
  // undo removed already: what could not be read is told, and the undo run
  // again is the way on.
  int unreadable_unless_undoing(const Failure& failure, const JournalNote& note) const {
    if (note.kind != JournalNote::Kind::undoing) return fail(failure, unreadable);
    printer_.failure(failure);
    printer_.journal(note);
    return problems_found;
  }

  // The report, and the journal's line. The journal's line comes last
  // where it decides the exit status, so that the status agrees with the
  // last line.
  int check(const JournalNote& note) const {
    using Kind = JournalNote::Kind;
    if (note.kind == Kind::partly) printer_.journal(note);
    const Result<Findings> findings = check_database(tree_);
    if (!findings) return unreadable_unless_undoing(findings.failure(), note);
    const bool undoing = note.kind == Kind::undoing;
    printer_.report(findings.value(), note.kind != Kind::running_now && !undoing, !undoing);
    if (note.kind != Kind::partly) printer_.journal(note);
    const bool whole = note.kind != Kind::unfinished && note.kind != Kind::running_now && !undoing;
    return findings.value().problems() == 0 && whole ? consistent : problems_found;
  }

  // The repair before its check: the places of an unfinished conversion
  // that were never written cut, everything read, the indexes and USERS.SUP
  // mended, and that conversion's users kept (`note` says so then). Each
  // step is told as soon as it is done. An exit status where the run ends
  // here.
  std::optional<int> repair(calvex::Journal& journal, bool locked,
                            const calvex::JournalRecord& record, JournalNote& note) const {
    const bool keep_unfinished = note.kind == JournalNote::Kind::unfinished && locked;
    // Everything is read, and judged as readable, before anything changes.
    Result<DatabaseSnapshot> snapshot = read_database(tree_);
    if (!snapshot) return fail(snapshot.failure(), unreadable);
    if (keep_unfinished) {
      // Read as the repair reads; a cut that failed left USERS.DAT as it was.
      const Result<CutDone> cut = cut_never_written(tree_, record);
      if (!cut)
        return fail(cut.failure(),
                    cut.failure().kind == FailureKind::write ? problems_found : unreadable);
      printer_.cut(cut.value());
      if (cut.value().kind == CutDone::Kind::cut) {
        snapshot = read_database(tree_);
        if (!snapshot) return fail(snapshot.failure(), unreadable);
      }
    }
    const UserTable& users = snapshot.value().users;
    // Past the users an index can name, nothing is repaired: the
    // conversion's users are not kept either.
    if (users.too_many()) {
      printer_.nothing_repaired();
      return std::nullopt;
    }
    // What is mended is what the findings say a repair mends.
    const Result<Findings> findings = check_snapshot(tree_.host(), snapshot.value());
    if (!findings) return fail(findings.failure(), unreadable);
    if (const std::optional<int> ended = mend(users, findings.value())) return ended;
    if (!keep_unfinished) return std::nullopt;
    // The users of a conversion that did not finish are kept: its journal
    // is complete from now on (an undo can still take the tree back). How
    // far it got goes with it, so that a resume can finish it and a plain
    // run is told that it is not whole.
    const std::uint32_t kept = users_written_by(record, users);
    // The WildCat records consumed are known only with all the users
    // written that they were recorded with.
    const std::uint64_t consumed =
        record.progress_known && kept == record.users_written ? record.records_consumed : 0;
    if (const Status marked = journal.mark_complete(consumed, kept); !marked)
      return fail(marked.failure(), problems_found);
    note.kind = JournalNote::Kind::kept;
    note.users_converted = kept;
    return std::nullopt;
  }

  // The indexes, then USERS.SUP's length. Only the saves can fail for want
  // of anything but memory: a save that failed leaves its file as it was,
  // with its problems.
  std::optional<int> mend(const UserTable& users, const Findings& findings) const {
    const auto save_failed = [&](const Failure& failure) {
      return fail(failure, failure.kind == FailureKind::memory ? unreadable : problems_found);
    };
    const auto mend_index = [&](const IndexFindings& index) -> std::optional<int> {
      const Result<IndexRepair> done = repair_index(tree_, users, index);
      if (!done) return save_failed(done.failure());
      printer_.index_repair(done.value());
      return std::nullopt;
    };
    if (const std::optional<int> ended = mend_index(findings.names)) return ended;
    if (findings.aliases) {
      if (const std::optional<int> ended = mend_index(*findings.aliases)) return ended;
    }
    const Result<SupplementaryRepair> done = repair_supplementary(tree_, findings);
    if (!done) return save_failed(done.failure());
    printer_.supplementary_repair(done.value());
    return std::nullopt;
  }

  const CheckOptions& options_;
  const CommandLine& line_;
  const calvex::Tree tree_;
  const Printer& printer_;
};

int with_database(const CheckOptions& options, const CommandLine& line, const Printer& printer) {
  // A directory that is not there, or is a file, is named as such before
  // any file in it is tried.
  if (const Status there =
          check_main_directory(options.host, line.directory, FailureKind::calvex_directory);
      !there)
    return failed(there.failure(), options, printer, line.directory, unreadable);
  TreeRun run(options, line, printer);
  return line.action == Action::list ? run.list() : run.check_or_repair();
}

int by_command_line(const CheckOptions& options, int argc, char** argv) {
  const CommandLine line = parse_command_line(argc, argv);
  const Printer printer(options.out, options.utf8, line.directory);
  switch (line.action) {
    case Action::help:
      printer.help(help_text);
      return consistent;
    case Action::version:
      printer.version();
      return consistent;
    case Action::refused:
      printer.refused(line.complaint, options.err);
      return unreadable;
    case Action::check:
    case Action::list:
    case Action::repair:
      break;
  }
  return with_database(options, line, printer);
}

}  // namespace


int run_check_program(const CheckOptions& options, int argc, char** argv) {
  int status = unreadable;
  try {
    status = by_command_line(options, argc, argv);
  } catch (const std::bad_alloc&) {
    // Memory ran out where no Result carries it: the database cannot be
    // checked.
    print_out_of_memory(options.out);
  }
  // A pipe whose reader has gone (a pager quit) keeps the status: the
  // check, the list or the repair was done all the same, and nobody is
  // left to take a lost report for a whole one.
  if (!output_reached(options.out, options.err, "keldramo-check", true,
                      writes_into_a_pipe(options.out)))
    return unreadable;
  return status;
}

}  // namespace keldramo::check
