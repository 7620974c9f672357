#include "check/program.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>

#include "calvex/given.h"
#include "calvex/journal.h"
#include "calvex/judge.h"
#include "calvex/tree.h"
#include "check/command_line.h"
#include "check/findings.h"
#include "check/hints.h"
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
    "    keldramo-check calvexdir            check USERS.DAT's indexes and USERS.SUP\n"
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
    "    --format=FORMAT      the list as text (the default), csv or json\n"
    "\n"
    "Where:\n"
    "\n"
    "calvexdir     is the Calvex BBS's main directory\n"
    "\n"
    "The check reads SYSDAT1.DAT, MWORK\\USERS.DAT, MWORK\\USERS.IDX and, when the\n"
    "system keeps one, MWORK\\ALIAS.IDX; then MWORK\\MCONF.DAT, MWORK\\FAREA.DAT and\n"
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
// reading, the database cannot be checked (`unreadable`); while an index is
// being saved, the index is left as it was and its problems remain
// (`repair_failed`).
CheckEnd failed(const Failure& failure, const CheckOptions& options, const Printer& printer,
                const std::string& directory, CheckEnd end) {
  const calvex::GivenDirectories given =
      calvex::given_directories(options.host, calvex::main_directory_text(directory));
  printer.failure(failure, hint_after(failure, given, directory, options.utf8));
  return end;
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

// The policy of `options`, with a wait for a node that lasts told, so that
// a sysop sees why nothing moves.
calvex::RetryPolicy telling_waits(const CheckOptions& options, const Printer& printer) {
  return calvex::telling_long_waits(
      options.retry,
      [&printer, err = options.err](std::string_view host_path, unsigned seconds_left) {
        printer.waiting(host_path, seconds_left, err);
      });
}

// The check, its list or its repair on the tree of one main directory that
// is there: the logic returns what it found or did, the printer tells it.
class TreeRun {
 public:
  TreeRun(const CheckOptions& options, const CommandLine& line, const Printer& printer)
      : options_(options),
        line_(line),
        tree_(options.host, line.directory, telling_waits(options, printer)),
        printer_(printer) {}

  CheckEnd list() {
    const Result<UserTable> users = read_user_list(tree_);
    if (!users) return fail(users.failure(), CheckEnd::unreadable);
    printer_.list(list_users(users.value()), line_.format);
    return CheckEnd::listed;
  }

  CheckEnd check_or_repair() {
    const bool repairing = line_.action == Action::repair;
    Result<JournalAccess> access = open_journal(tree_, repairing);
    if (!access) {
      // A repair makes its lock's file in MWORK: where that is not there
      // (or is a file), the start-up file says first what the directory is
      // not, and the judge what of the tree is missing, as they do to the
      // check, the list and the converter.
      if (access.failure().error == ENOENT || access.failure().error == ENOTDIR) {
        if (const Result<calvex::SystemData> system = tree_.read_system_data(OpenKind::read_only);
            !system)
          return fail(system.failure(), CheckEnd::unreadable);
        const Result<calvex::Judgement> judged = calvex::judge_tree(tree_, calvex::Command::repair);
        if (!judged) return fail(judged.failure(), CheckEnd::unreadable);
        if (!judged.value().sound())
          return fail(calvex::failure_of(judged.value().findings.front()), CheckEnd::unreadable);
      }
      return fail(access.failure(), CheckEnd::unreadable);
    }
    calvex::Journal& journal = *access.value().journal;
    // A journal made only for the repair's lock goes again however the
    // repair ends, so that one that failed leaves no file behind.
    struct DiscardWhenDone {
      calvex::Journal& journal;
      ~DiscardWhenDone() { journal.discard_if_created(); }
    } discard_when_done{journal};
    if (access.value().locked) {
      if (const Status locked = journal.lock(); !locked)
        return fail(locked.failure(), CheckEnd::unreadable);
    }
    const Result<calvex::JournalContent> content = journal.read();
    if (!content) return fail(content.failure(), CheckEnd::unreadable);
    // Every file judged as the converter judges it, before any is read:
    // what the run refuses, the check and the repair refuse too.
    JournalNote note = note_of(content.value(), !repairing && journal.held_by_another());
    const Result<calvex::Judgement> judged =
        calvex::judge_tree(tree_, repairing ? calvex::Command::repair : calvex::Command::look);
    if (!judged) return fail(judged.failure(), CheckEnd::unreadable);
    if (!judged.value().sound())
      return unreadable_unless_undoing(calvex::failure_of(judged.value().findings.front()), note);
    // A tree half put back by an undo is not repaired: the undo run again
    // finishes it, and the check says so.
    if (repairing && note.kind != JournalNote::Kind::undoing) {
      if (const std::optional<CheckEnd> ended =
              repair(journal, access.value().locked, content.value().record, note))
        return *ended;
      journal.discard_if_created();
    }
    return check(note);
  }

 private:
  CheckEnd fail(const Failure& failure, CheckEnd end) const {
    return failed(failure, options_, printer_, line_.directory, end);
  }

  // A tree half put back by an undo may lack a file the run created and the
  // undo removed already: what could not be read is told, and the undo run
  // again is the way on.
  CheckEnd unreadable_unless_undoing(const Failure& failure, const JournalNote& note) const {
    if (note.kind != JournalNote::Kind::undoing) return fail(failure, CheckEnd::unreadable);
    printer_.failure(failure, {});
    printer_.journal(note);
    return CheckEnd::not_whole;
  }

  // The report, and the journal's line. The journal's line comes last
  // where it decides the outcome, so that the outcome agrees with the last
  // line.
  CheckEnd check(const JournalNote& note) const {
    using Kind = JournalNote::Kind;
    if (note.kind == Kind::partly) printer_.journal(note);
    const Result<Findings> findings = check_database(tree_);
    if (!findings) return unreadable_unless_undoing(findings.failure(), note);
    const bool undoing = note.kind == Kind::undoing;
    printer_.report(findings.value(), note.kind != Kind::running_now && !undoing, !undoing);
    if (note.kind != Kind::partly) printer_.journal(note);
    if (findings.value().problems() != 0) return CheckEnd::problems;
    if (note.kind == Kind::unfinished || note.kind == Kind::running_now || undoing)
      return CheckEnd::not_whole;
    return CheckEnd::consistent;
  }

  // The repair before its check: the places of an unfinished conversion
  // that were never written cut, everything read, the indexes and USERS.SUP
  // mended, and that conversion's users kept (`note` says so then). Each
  // step is told as soon as it is done. An outcome where the run ends
  // here.
  std::optional<CheckEnd> repair(calvex::Journal& journal, bool locked,
                                 const calvex::JournalRecord& record, JournalNote& note) const {
    const bool keep_unfinished = note.kind == JournalNote::Kind::unfinished && locked;
    // Everything is read, and judged as readable, before anything changes.
    Result<DatabaseSnapshot> snapshot = read_database(tree_);
    if (!snapshot) return fail(snapshot.failure(), CheckEnd::unreadable);
    if (keep_unfinished) {
      // Read as the repair reads; a cut that failed left USERS.DAT as it was.
      const Result<CutDone> cut = cut_never_written(tree_, record);
      if (!cut)
        return fail(cut.failure(), cut.failure().kind == FailureKind::write
                                       ? CheckEnd::repair_failed
                                       : CheckEnd::unreadable);
      printer_.cut(cut.value());
      if (cut.value().kind == CutDone::Kind::cut) {
        snapshot = read_database(tree_);
        if (!snapshot) return fail(snapshot.failure(), CheckEnd::unreadable);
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
    if (!findings) return fail(findings.failure(), CheckEnd::unreadable);
    if (const std::optional<CheckEnd> ended = mend(users, findings.value())) return ended;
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
      return fail(marked.failure(), CheckEnd::repair_failed);
    note.kind = JournalNote::Kind::kept;
    note.users_converted = kept;
    return std::nullopt;
  }

  // The indexes, then USERS.SUP's length. Only the saves can fail for want
  // of anything but memory: a save that failed leaves its file as it was,
  // with its problems.
  std::optional<CheckEnd> mend(const UserTable& users, const Findings& findings) const {
    const auto save_failed = [&](const Failure& failure) {
      return fail(failure, failure.kind == FailureKind::memory ? CheckEnd::unreadable
                                                               : CheckEnd::repair_failed);
    };
    const auto mend_index = [&](const IndexFindings& index) -> std::optional<CheckEnd> {
      const Result<IndexRepair> done = repair_index(tree_, users, index);
      if (!done) return save_failed(done.failure());
      printer_.index_repair(done.value());
      return std::nullopt;
    };
    if (const std::optional<CheckEnd> ended = mend_index(findings.names)) return ended;
    if (findings.aliases) {
      if (const std::optional<CheckEnd> ended = mend_index(*findings.aliases)) return ended;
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

CheckEnd with_database(const CheckOptions& options, const CommandLine& line,
                       const Printer& printer) {
  // A directory that is not there, or is a file, is named as such before
  // any file in it is tried.
  if (const Status there =
          check_main_directory(options.host, line.directory, FailureKind::calvex_directory);
      !there)
    return failed(there.failure(), options, printer, line.directory, CheckEnd::unreadable);
  TreeRun run(options, line, printer);
  return line.action == Action::list ? run.list() : run.check_or_repair();
}

CheckEnd by_command_line(const CheckOptions& options, int argc, char** argv) {
  const CommandLine line = parse_command_line(argc, argv);
  const Printer printer(options.out, options.utf8, line.directory);
  switch (line.action) {
    case Action::help:
      printer.help(help_text);
      return CheckEnd::shown;
    case Action::version:
      printer.version();
      return CheckEnd::shown;
    case Action::refused:
      printer.refused(line.complaint, options.err);
      return CheckEnd::usage_refused;
    case Action::check:
    case Action::list:
    case Action::repair:
      break;
  }
  return with_database(options, line, printer);
}

}  // namespace

int exit_status(CheckEnd end) {
  switch (end) {
    case CheckEnd::shown:
    case CheckEnd::listed:
    case CheckEnd::consistent:
      return consistent;
    case CheckEnd::problems:
    case CheckEnd::not_whole:
    case CheckEnd::repair_failed:
      return problems_found;
    case CheckEnd::usage_refused:
    case CheckEnd::unreadable:
      return unreadable;
  }
  return unreadable;
}

int run_check_program(const CheckOptions& options, int argc, char** argv) {
  int status = unreadable;
  try {
    status = exit_status(by_command_line(options, argc, argv));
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
