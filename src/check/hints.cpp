#include "check/hints.h"

#include <algorithm>

#include "util/shown.h"
#include "util/text.h"

namespace keldramo::check {

namespace {

// A name as the terminal shows it.
std::string dir(std::string_view typed, bool utf8) { return shown(typed, Origin::path, utf8); }

// A command on the directories given, as the terminal shows it, to be
// copied from there.
std::string command(std::string_view program, std::initializer_list<std::string_view> directories,
                    bool utf8) {
  return shown(shell_command(program, directories), Origin::path, utf8);
}

// The command that finishes the conversion of the journal, as shown.
std::string resume_command(std::string_view wildcat_directory, std::string_view directory,
                           bool utf8) {
  return command("keldramo --resume", {wildcat_directory, directory}, utf8);
}

std::string undo_command(std::string_view directory, bool utf8) {
  return command("keldramo --undo", {directory}, utf8);
}

// A way on: what it does, and on a line of its own the command that does
// it, so that each can be read whole and the command copied.
std::string way(std::string_view what, const std::string& command) {
  return std::string(what) + ":\n    " + command;
}

constexpr const char* calvex_main =
    "the Calvex BBS's main directory, the one that holds SYSDAT1.DAT and MWORK.";

std::string misplaced_text(calvex::Misplaced misplaced) {
  switch (misplaced) {
    case calvex::Misplaced::wildcat_for_calvex:
      return wrapped("That is a WildCat main directory: give " + std::string(calvex_main));
    case calvex::Misplaced::work_directory:
      return "Give the Calvex main directory, not MWORK.";
    // The check is given no WildCat directory: it cannot find the others.
    default:
      return {};
  }
}

std::string remedy_text(const Failure& failure, std::string_view directory, bool utf8) {
  using calvex::Remedy;
  switch (calvex::remedy_of(failure)) {
    case Remedy::give_calvex_main:
      return "Give " + std::string(calvex_main);
    case Remedy::wait_for_holder:
      return wrapped("Another program held " + dir(failure.file, utf8) +
                     " through every try: run again once it has let go of it (stop the nodes "
                     "if it keeps it).");
    case Remedy::rebuild_index:
      return way("To rebuild it from USERS.DAT", repair_command(directory, utf8));
    case Remedy::keep_tree:
      return way("To keep the tree as it is, with indexes that name every user in it",
                 repair_command(directory, utf8));
    // The check takes no WildCat directory.
    case Remedy::give_wildcat_main:
    case Remedy::none:
      return {};
  }
  return {};
}

}  // namespace

std::string hint_after(const Failure& failure, const calvex::GivenDirectories& given,
                       std::string_view directory, bool utf8) {
  if (std::string misplaced = misplaced_text(calvex::misplaced_directory(failure, given));
      !misplaced.empty())
    return misplaced;
  return remedy_text(failure, directory, utf8);
}

std::string repair_command(std::string_view directory, bool utf8) {
  return command("keldramo-check --repair", {directory}, utf8);
}

std::string duplicates_step(std::string_view directory, bool utf8) {
  return "Names used twice: rename all but one user of each with the BBS's user editor.\n" +
         way("Or, to take back the conversion that made them", undo_command(directory, utf8));
}

std::string help_pointer() { return "For every option: keldramo-check --help"; }

std::string journal_text(const JournalNote& note, std::string_view directory, bool utf8) {
  using Kind = JournalNote::Kind;
  switch (note.kind) {
    case Kind::none:
      return {};
    case Kind::running_now:
      return "a conversion is running on this tree now";
    case Kind::unfinished:
      // The three ways on.
      return "a conversion into this tree did not finish.\n" +
             way("To put the tree back as it was before it", undo_command(directory, utf8)) + "\n" +
             way("To finish it", resume_command(note.wildcat_directory, directory, utf8)) + "\n" +
             way("To keep its users", repair_command(directory, utf8));
    case Kind::partly:
      // A conversion kept in part (by a repair): how many of its users, and
      // the way to the others.
      return std::to_string(note.users_converted) + " of the " + std::to_string(note.users_due) +
             " users of the last conversion were converted.\n" +
             way("To convert the others", resume_command(note.wildcat_directory, directory, utf8));
    case Kind::undoing:
      return "an undo of the last conversion into this tree did not finish.\n" +
             way("To finish it", undo_command(directory, utf8));
    case Kind::kept: {
      std::string text = "the users of the conversion that did not finish are kept";
      if (note.users_converted < note.users_due)
        text +=
            " (" + std::to_string(note.users_converted) + " of " + std::to_string(note.users_due) +
            ").\n" +
            way("To convert the others", resume_command(note.wildcat_directory, directory, utf8));
      return text;
    }
  }
  return {};
}

}  // namespace keldramo::check
