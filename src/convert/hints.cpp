#include "convert/hints.h"

#include "util/shown.h"
#include "util/text.h"

namespace keldramo {

namespace {

// A directory as the terminal shows it.
std::string dir(std::string_view typed, bool utf8) { return shown(typed, Origin::path, utf8); }

// A command on the directories given, as the terminal shows it, to be
// copied from there.
std::string command(std::string_view program, std::initializer_list<std::string_view> directories,
                    bool utf8) {
  return dir(shell_command(program, directories), utf8);
}

std::string undo_command(std::string_view calvex_dir, bool utf8) {
  return command("keldramo --undo", {calvex_dir}, utf8);
}

std::string repair_command(std::string_view calvex_dir, bool utf8) {
  return command("keldramo-check --repair", {calvex_dir}, utf8);
}

std::string resume_command(std::string_view wildcat_dir, std::string_view calvex_dir, bool utf8) {
  return command("keldramo --resume", {wildcat_dir, calvex_dir}, utf8);
}

// A way on: what it does, and on a line of its own the command that does
// it, so that each can be read whole and the command copied.
std::string way(std::string_view what, const std::string& command) {
  return std::string(what) + ":\n    " + command;
}

constexpr const char* calvex_main =
    "the Calvex BBS's main directory, the one that holds SYSDAT1.DAT and MWORK.";
constexpr const char* order =
    "give the WildCat main directory first, then the Calvex main directory.";

std::string misplaced_text(calvex::Misplaced misplaced) {
  using calvex::Misplaced;
  switch (misplaced) {
    case Misplaced::none:
      return {};
    case Misplaced::wildcat_for_calvex:
      return wrapped("That is a WildCat main directory: give " + std::string(calvex_main));
    case Misplaced::swapped:
      return wrapped(std::string("The directories seem swapped: ") + order);
    case Misplaced::both_wildcat:
      return wrapped(std::string("Both directories are WildCat main directories: ") + order);
    case Misplaced::both_calvex:
      return wrapped(std::string("Both directories are Calvex main directories: ") + order);
    case Misplaced::work_directory:
      return "Give the Calvex main directory, not MWORK.";
    case Misplaced::data_directory:
      return "Give the WildCat main directory, not DATA.";
  }
  return {};
}

std::string remedy_text(const Failure& failure, std::string_view calvex_dir, bool utf8) {
  using calvex::Remedy;
  switch (calvex::remedy_of(failure)) {
    case Remedy::none:
      return {};
    case Remedy::give_calvex_main:
      return "Give " + std::string(calvex_main);
    case Remedy::give_wildcat_main:
      return wrapped(
          "Give the WildCat BBS's main directory, the one that holds MAKEWILD.DAT and "
          "DATA\\ALLUSERS.DAT.");
    case Remedy::wait_for_holder:
      return wrapped("Another program held " + dir(failure.file, utf8) +
                     " through every try: run again once it has let go of it (stop the nodes "
                     "if it keeps it).");
    case Remedy::rebuild_index:
      return way("To rebuild it from USERS.DAT", repair_command(calvex_dir, utf8));
    case Remedy::keep_tree:
      return way("To keep the tree as it is, with indexes that name every user in it",
                 repair_command(calvex_dir, utf8));
  }
  return {};
}

// The step a refusal of this kind tells, before anything was written.
std::string refusal_step(const Failure& failure, const HintFacts& facts) {
  const CommandLine& line = facts.line;
  const bool utf8 = facts.utf8;
  const std::string& calvex = line.calvex_dir;
  const std::string journal_wildcat = calvex::wildcat_directory_of(facts.journal);
  switch (failure.kind) {
    case FailureKind::nothing_to_resume:
      return way("To convert", command("keldramo", {line.wildcat_dir, calvex}, utf8));
    case FailureKind::resume_complete:
      return way("To put the tree back as it was before it", undo_command(calvex, utf8));
    case FailureKind::unfinished_run:
      return way("To finish it", resume_command(journal_wildcat, calvex, utf8)) + "\n" +
             way("To keep its users, with indexes that name them", repair_command(calvex, utf8));
    case FailureKind::resume_other_source:
      return way("To finish it with the ALLUSERS.DAT it read",
                 resume_command(journal_wildcat, calvex, utf8)) +
             "\n" +
             way("To put the tree back as it was before the conversion",
                 undo_command(calvex, utf8));
    case FailureKind::partly_converted:
      return way("To convert the other " +
                     std::to_string(facts.journal.name_keys.size() - facts.journal.users_written),
                 resume_command(line.wildcat_dir, calvex, utf8)) +
             "\n" +
             way("To put the tree back as it was before that conversion",
                 undo_command(calvex, utf8));
    case FailureKind::resume_users_changed:
      return way("To put the tree back as it was before the conversion",
                 undo_command(calvex, utf8)) +
             "\n" +
             way("To keep what is there, with indexes that name it", repair_command(calvex, utf8));
    default:
      return {};
  }
}

// The ways on after a conversion stopped once the tree had begun to change.
std::string ways_on(const CommandLine& line, bool resume_applies, bool utf8) {
  std::string hint = way("To put the Calvex tree back as it was before " +
                             std::string(line.resume ? "the conversion" : "this run"),
                         undo_command(line.calvex_dir, utf8));
  if (resume_applies)
    hint += '\n' + way("To finish it", resume_command(line.wildcat_dir, line.calvex_dir, utf8));
  return hint + "\n" +
         way("To keep them, with indexes that name them", repair_command(line.calvex_dir, utf8));
}

}  // namespace

std::string hint_before_writing(const Failure& failure, const HintFacts& facts,
                                const calvex::GivenDirectories& given) {
  if (std::string misplaced = misplaced_text(calvex::misplaced_directory(failure, given));
      !misplaced.empty())
    return misplaced;
  if (std::string step = refusal_step(failure, facts); !step.empty()) return step;
  return remedy_text(failure, facts.line.calvex_dir, facts.utf8);
}

std::string hint_after_writing_began(const Failure& failure, const HintFacts& facts) {
  // After a node added users, the rest cannot go after them; a resume
  // refuses an ALLUSERS.DAT that is not the one the journal names.
  const bool resume_applies =
      failure.kind != FailureKind::users_added && failure.kind != FailureKind::wildcat_changed;
  return "The users converted so far stay.\n" + ways_on(facts.line, resume_applies, facts.utf8);
}

std::string hint_after_undo(const Failure& failure, const calvex::UndoReached& reached,
                            const CommandLine& line, const calvex::GivenDirectories& given,
                            bool utf8) {
  if (std::string misplaced = misplaced_text(calvex::misplaced_directory(failure, given));
      !misplaced.empty())
    return misplaced;
  const std::string& calvex = line.calvex_dir;
  switch (failure.kind) {
    case FailureKind::added_after_run:
    case FailureKind::journal_mismatch:
      // After an undo that was cut short, part of the tree is put back
      // already: only the copy made before the conversion is whole.
      if (reached.begun_before)
        return wrapped(
            "An undo begun earlier put back part of the tree already: stop the nodes, then "
            "put back a copy of MWORK made before the conversion.");
      // A node's users stand after the run's: both ways on, the copy made
      // before the run or the repair that keeps them all.
      if (failure.kind == FailureKind::added_after_run)
        return wrapped(
                   "To take the conversion back: stop the nodes, then put back a copy of "
                   "MWORK made before it.") +
               "\n" +
               way("To keep the tree as it is, with indexes that name every user in it",
                   repair_command(calvex, utf8));
      // The repair keeps every user there.
      return way("To keep the tree as it is, with indexes that name every user in it",
                 repair_command(calvex, utf8));
    default:
      break;
  }
  // Part of the tree may be put back: the journal says so, and the undo
  // run again finishes it.
  if (reached.begun)
    return "The undo is not finished.\n" +
           way("Once that is mended, to finish it", undo_command(calvex, utf8));
  return remedy_text(failure, calvex, utf8);
}

std::string continued_step(const Failure& failure, std::string_view calvex_dir, bool utf8) {
  // '\n', not "\n", before a temporary string: GCC 12 at -O3 takes a
  // literal put there for a copy between overlapping bytes (-Wrestrict).
  switch (failure.kind) {
    case FailureKind::unfinished_run:
      return '\n' +
             way("To put the tree back as it was before that run", undo_command(calvex_dir, utf8));
    case FailureKind::undo_unfinished:
      return '\n' + way("To finish it", undo_command(calvex_dir, utf8));
    case FailureKind::index_mismatch:
      return '\n' + way("To rebuild it first", repair_command(calvex_dir, utf8));
    default:
      return {};
  }
}

std::string refusal_text(const Failure& failure, std::string_view calvex_dir, bool utf8) {
  std::string text = message_of(failure, utf8);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text + continued_step(failure, calvex_dir, utf8) + "\n";
}

std::string failure_report(const Failure& failure, std::string_view calvex_dir,
                           std::string_view hint, bool utf8) {
  return report_of(failure, utf8, continued_step(failure, calvex_dir, utf8), hint);
}

std::string help_pointer() { return "For every option: keldramo --help"; }

std::string who_they_are_hint() {
  return "To see who they are and what was decided for each, add --report FILE.";
}

std::string ways_on_pointer(std::string_view calvex_dir, bool utf8) {
  return command("keldramo-check", {calvex_dir}, utf8) + " tells the ways on";
}

std::string former_journal_kept_note(std::string_view calvex_dir, bool utf8) {
  return way("The journal of the conversion before is kept: to take that one back",
             undo_command(calvex_dir, utf8));
}

}  // namespace keldramo
