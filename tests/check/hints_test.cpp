// keldramo-check's next steps: what stands in place of the Calvex main
// directory, what mends a failure, and the commands its lines name.
#include "check/hints.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

namespace keldramo::check {
namespace {

// The directory of these tests as a command gives it, for a shell to take
// back: a backslash quotes a word on POSIX, not on Windows.
#ifdef _WIN32
const std::string given_word = "C:\\GIVEN";
#else
const std::string given_word = "'C:\\GIVEN'";
#endif

// Answers from a set of names in place of a real directory, so a row can stage any tree. The
// lambda keeps its own copy of the set, since the caller's may be a temporary that is gone before
// the lookup is made.
calvex::GivenDirectories holding(const std::set<std::string>& files) {
  return {[files](std::string_view name) { return files.count(std::string(name)) != 0; }, {}};
}

TEST(CheckHints, AMainDirectoryOfTheWrongKindIsNamed) {
  struct Row {
    const char* what;
    Failure failure;
    std::set<std::string> files;
    std::string hint;
  };
  // The two failures differ only in the file that would not open, so the rows show that either one
  // leads to the same look at what the directory holds.
  const Failure no_sysdat{FailureKind::open, "SYSDAT1.DAT", {}, ENOENT};
  const Failure no_journal{FailureKind::open, "KELDRAMO.JNL", {}, ENOENT};
  const std::string the_calvex_one =
      "That is a WildCat main directory: give the Calvex BBS's main directory, the one\n"
      "that holds SYSDAT1.DAT and MWORK.";
  const Row rows[] = {
      {"a WildCat directory to the check", no_sysdat, {"MAKEWILD.DAT"}, the_calvex_one},
      {"a WildCat directory to the check's repair", no_journal, {"MAKEWILD.DAT"}, the_calvex_one},
      {"MWORK to the check's repair",
       no_journal,
       {"USERS.DAT"},
       "Give the Calvex main directory, not MWORK."},
      {"a Calvex tree without MWORK", no_journal, {"SYSDAT1.DAT", "MAKEWILD.DAT"}, ""},
      {"an empty directory", no_sysdat, {}, ""},
      {"an index short",
       [] {
         // The reason is set by name after construction; the lambda lets that happen inside the
         // row's initializer.
         Failure short_index{FailureKind::read, "USERS.IDX"};
         short_index.reason = "fewer entries than USERS.DAT has users";
         return short_index;
       }(),
       {},
       "To rebuild it from USERS.DAT:\n    keldramo-check --repair " + given_word},
      {"a WildCat directory not there: no WildCat directory is given",
       Failure{FailureKind::wildcat_directory},
       {},
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The whole hint is compared, so an empty string in a row demands that nothing be suggested.
    // SYSDAT1.DAT beside MAKEWILD.DAT is such a row: the WildCat file alone does not condemn a
    // directory.
    EXPECT_EQ(hint_after(row.failure, holding(row.files), "C:\\GIVEN", false), row.hint);
  }
}

TEST(CheckHints, TheRepairCommandIsOneAShellTakesBack) {
  EXPECT_EQ(repair_command("/bbs/calvex", false), "keldramo-check --repair /bbs/calvex");
#ifndef _WIN32
  // A single quote cannot stand inside single quotes in a POSIX shell: the word is closed, an
  // escaped quote added, and the word opened again.
  EXPECT_EQ(repair_command("my bbs's", false), "keldramo-check --repair 'my bbs'\\''s'");
#endif
  // Without the -- a directory whose name starts with a dash would read as an option.
  EXPECT_EQ(repair_command("-x", false), "keldramo-check --repair -- -x");
}

TEST(CheckHints, TheJournalLineNamesEachWayOn) {
  JournalNote note;
  note.kind = JournalNote::Kind::unfinished;
  note.wildcat_directory = "/w";
  EXPECT_EQ(journal_text(note, "/c", false),
            "a conversion into this tree did not finish.\n"
            "To put the tree back as it was before it:\n    keldramo --undo /c\n"
            "To finish it:\n    keldramo --resume /w /c\n"
            "To keep its users:\n    keldramo-check --repair /c");
  // The same note is reused, so the WildCat directory set above still supplies the /w of the
  // resume command.
  note.kind = JournalNote::Kind::kept;
  note.users_converted = 2;
  note.users_due = 5;
  EXPECT_EQ(journal_text(note, "/c", false),
            "the users of the conversion that did not finish are kept (2 of 5).\n"
            "To convert the others:\n    keldramo --resume /w /c");
  // The directory and counts are still filled in here: the kind alone silences the text.
  note.kind = JournalNote::Kind::none;
  EXPECT_EQ(journal_text(note, "/c", false), "");
}

}  // namespace
}  // namespace keldramo::check
