// The converter's next steps: what stands in place of a main directory,
// the step each refusal tells, and what mends a failure, built from the
// facts a failure and the directories give.
#include "convert/hints.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

namespace keldramo {
namespace {

// The directories of these tests as a command gives them, for a shell to
// take back: a backslash and a control byte quote a word on POSIX, only the
// control byte on Windows (shown as \xNN either way).
#ifdef _WIN32
const std::string given_word = "C:\\GIVEN";
const std::string bbs_word = "C:\\BBS";
// The escape byte is expected as the four visible characters \x1B, so the raw control byte never
// appears in a hint.
const std::string b_word = "\"B\\x1B\"";
const std::string spaced_word = "\"my bbs\"";
#else
const std::string given_word = "'C:\\GIVEN'";
const std::string bbs_word = "'C:\\BBS'";
const std::string b_word = "'B\\x1B'";
const std::string spaced_word = "'my bbs'";
#endif

// What the given directories hold, by the files that tell them apart.
struct Holding {
  // File names present in the directory given as the Calvex one. It may hold WildCat files, since
  // the rows below mix the two up on purpose.
  std::set<std::string> calvex;
  std::set<std::string> wildcat;
};

// Answers "is this file there" from the two sets, so no hint test needs a directory on disk. The
// Calvex lookup comes first and the WildCat one second, the reverse of the order on the command
// line. Names must match in letter case.
calvex::GivenDirectories given(const Holding& holding) {
  return {
      [&holding](std::string_view name) { return holding.calvex.count(std::string(name)) != 0; },
      [&holding](std::string_view name) { return holding.wildcat.count(std::string(name)) != 0; }};
}

// Takes the directories in command order, WildCat first. The action is a plain conversion, even
// where the expected hint names --resume or --undo.
CommandLine line_of(std::string wildcat, std::string calvex) {
  CommandLine line;
  line.action = CommandLine::Action::convert;
  line.wildcat_dir = std::move(wildcat);
  line.calvex_dir = std::move(calvex);
  return line;
}

// Each row pairs a failure with the files found in both directories. A wrong-directory hint is
// expected only when a start-up file is missing (ENOENT) and the directory holds files that show
// it to be another kind. Otherwise the failure alone decides, which may give no hint at all.
TEST(ConvertHints, AMainDirectoryOfTheWrongKindIsNamed) {
  struct Row {
    const char* what;
    Failure failure;
    Holding holding;
    std::string hint;
  };
  // SYSDAT1.DAT is looked for in the Calvex directory, so this failure puts that directory in
  // question; the MAKEWILD.DAT one below does the same for the WildCat directory.
  const Failure no_sysdat{FailureKind::open, "SYSDAT1.DAT", {}, ENOENT};
  const Failure no_makewild{FailureKind::wildcat_open, "MAKEWILD.DAT", "C:\\W\\MAKEWILD.DAT",
                            ENOENT};
  // In each holding the first braces are the Calvex directory and the second the WildCat one. In
  // "swapped", the Calvex directory holds MAKEWILD.DAT and the WildCat directory holds
  // SYSDAT1.DAT, so each has the other's start-up file.
  const Row rows[] = {
      // Each wrapped at 80 columns.
      {"swapped",
       no_sysdat,
       {{"MAKEWILD.DAT"}, {"SYSDAT1.DAT"}},
       "The directories seem swapped: give the WildCat main directory first, then the\n"
       "Calvex main directory."},
      {"WildCat twice",
       no_sysdat,
       {{"MAKEWILD.DAT"}, {"MAKEWILD.DAT"}},
       "Both directories are WildCat main directories: give the WildCat main directory\n"
       "first, then the Calvex main directory."},
      {"Calvex twice",
       no_makewild,
       {{"SYSDAT1.DAT"}, {"SYSDAT1.DAT"}},
       "Both directories are Calvex main directories: give the WildCat main directory\n"
       "first, then the Calvex main directory."},
      {"MWORK for the Calvex one",
       no_sysdat,
       {{"USERS.DAT"}, {"MAKEWILD.DAT"}},
       "Give the Calvex main directory, not MWORK."},
      {"DATA for the WildCat one",
       no_makewild,
       {{"SYSDAT1.DAT"}, {"ALLUSERS.DAT"}},
       "Give the WildCat main directory, not DATA."},
      // Nothing of another kind there: what the failure alone tells.
      {"an empty directory", no_sysdat, {{}, {}}, ""},
      {"a start-up file there but unreadable",
       {FailureKind::open, "SYSDAT1.DAT", {}, EACCES},
       {{"MAKEWILD.DAT"}, {}},
       ""},
      {"another file not there",
       {FailureKind::open, "USERS.DAT", {}, ENOENT},
       {{"MAKEWILD.DAT"}, {}},
       ""},
      {"an index not there",
       {FailureKind::read, "USERS.IDX", {}, ENOENT},
       {{"MAKEWILD.DAT"}, {}},
       "To rebuild it from USERS.DAT:\n    keldramo-check --repair " + given_word},
  };
  // Only the last row's repair command shows a directory, the Calvex one, which is why given_word
  // appears there alone.
  const CommandLine line = line_of("C:\\W", "C:\\GIVEN");
  const calvex::JournalRecord none;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(hint_before_writing(row.failure, {line, none, false}, given(row.holding)), row.hint);
  }
}

// The steps of a refusal come from its kind, the command line and the journal. The directories'
// contents must not override them.
TEST(ConvertHints, ARefusalsOwnStepStandsAndTheDirectoriesInItAreShown) {
  const CommandLine line = line_of("A", "B\x1b");
  calvex::JournalRecord journal;
  // The unfinished-run hint must take its WildCat directory from here, not from the command line:
  // with /DATA/ALLUSERS.DAT dropped, it resumes from /bbs/wc rather than from A.
  journal.wildcat_path = "/bbs/wc/DATA/ALLUSERS.DAT";
  // One key for each user of the conversion: 3 keys less the 1 user written gives "the other 2" in
  // the partly converted row.
  journal.name_keys = {1, 2, 3};
  journal.users_written = 1;
  // The Calvex directory holds MAKEWILD.DAT, which in the test above brings a wrong-directory hint
  // after a missing SYSDAT1.DAT. Here it must change nothing.
  const Holding wildcat_main{{"MAKEWILD.DAT"}, {}};
  struct Row {
    FailureKind kind;
    std::string hint;
  };
  const Row rows[] = {
      {FailureKind::nothing_to_resume, "To convert:\n    keldramo A " + b_word},
      {FailureKind::unfinished_run,
       "To finish it:\n    keldramo --resume /bbs/wc " + b_word +
           "\nTo keep its users, with indexes that name them:\n    keldramo-check --repair " +
           b_word},
      {FailureKind::partly_converted,
       "To convert the other 2:\n    keldramo --resume A " + b_word +
           "\nTo put the tree back as it was before that conversion:\n    keldramo --undo " +
           b_word},
      {FailureKind::write, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.kind));
    // The failure carries a kind and nothing else, so a write failure without a file or an error
    // code gets no hint.
    EXPECT_EQ(hint_before_writing(Failure{row.kind}, {line, journal, false}, given(wildcat_main)),
              row.hint);
  }
  // The same kind as the last row, but EAGAIN marks a lock held by another program, and that alone
  // brings a hint.
  const Failure held{FailureKind::write, "USERS.DAT", {}, EAGAIN};
  EXPECT_EQ(hint_before_writing(held, {line, journal, false}, given(wildcat_main)),
            "Another program held USERS.DAT through every try: run again once it has let go\n"
            "of it (stop the nodes if it keeps it).");
}

// A command of a hint works when copied: a directory with a space is one
// word, and one that begins like an option comes after "--".
TEST(ConvertHints, ACommandsDirectoriesAreWordsAShellTakesBack) {
  // One name looks like an option and the other holds a space, so a single command line exercises
  // both rules.
  const CommandLine line = line_of("-wildcat", "my bbs");
  const calvex::JournalRecord none;
  EXPECT_EQ(hint_before_writing(Failure{FailureKind::nothing_to_resume}, {line, none, false},
                                given({{"SYSDAT1.DAT"}, {}})),
            "To convert:\n    keldramo -- -wildcat " + spaced_word);
  // The "--" goes after --resume, since every word behind it is read as a directory. The undo and
  // repair commands name only the Calvex directory, which does not begin with a dash, so they go
  // without it.
  EXPECT_EQ(hint_after_writing_began(Failure{FailureKind::interrupted}, {line, none, false}),
            "The users converted so far stay.\n"
            "To put the Calvex tree back as it was before this run:\n    keldramo --undo " +
                spaced_word + "\nTo finish it:\n    keldramo --resume -- -wildcat " + spaced_word +
                "\nTo keep them, with indexes that name them:\n    keldramo-check --repair " +
                spaced_word);
}

TEST(ConvertHints, AnUndosHintFollowsHowFarItGot) {
  CommandLine line;
  line.action = CommandLine::Action::undo;
  // This path needs no quoting on either platform, so the expected texts below can spell it out.
  line.calvex_dir = "/c";
  const calvex::GivenDirectories calvex_tree = given({{"SYSDAT1.DAT"}, {}});
  const std::string keep =
      "To keep the tree as it is, with indexes that name every user in it:\n"
      "    keldramo-check --repair /c";
  // Names no command, unlike the text above: once part of the tree has been put back, neither the
  // undo nor the repair is offered, only the copy of MWORK.
  const std::string half =
      "An undo begun earlier put back part of the tree already: stop the nodes, then\n"
      "put back a copy of MWORK made before the conversion.";
  struct Row {
    FailureKind kind;
    calvex::UndoReached reached;
    std::string hint;
  };
  // The kind and how far the undo got decide together. The first flag turns a journal mismatch
  // from "keep the tree" into "restore a copy". The second turns a write failure from no hint into
  // "the undo is not finished", with the command that finishes it.
  const Row rows[] = {
      {FailureKind::journal_mismatch, {}, keep},
      {FailureKind::journal_mismatch, {true, false}, half},
      {FailureKind::added_after_run,
       {false, true},
       "To take the conversion back: stop the nodes, then put back a copy of MWORK made\n"
       "before it.\n" +
           keep},
      {FailureKind::write,
       {false, true},
       "The undo is not finished.\nOnce that is mended, to finish it:\n    keldramo --undo /c"},
      {FailureKind::write, {}, ""},
      {FailureKind::journal_impossible, {}, keep},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.kind));
    EXPECT_EQ(hint_after_undo(Failure{row.kind}, row.reached, line, calvex_tree, false), row.hint);
  }
}

// Checks the whole text around a hint: the refusal's message, its detail if it has one, the step,
// and a closing newline.
TEST(ConvertHints, ARefusalsMessageGoesOnWithItsStepWhereverItIsShown) {
  Failure index{FailureKind::index_mismatch, "ALIAS.IDX"};
  // The detail is what gets printed on its own line after the message's colon.
  index.detail = "ALIAS.IDX";
  EXPECT_EQ(refusal_text(index, "C:\\BBS", false),
            "An index does not name every user of USERS.DAT once, so nothing was changed:\n"
            "ALIAS.IDX\nTo rebuild it first:\n    keldramo-check --repair " +
                bbs_word + "\n");
  const Failure unfinished{FailureKind::unfinished_run};
  // Only the Calvex directory is passed, with no WildCat directory or journal, so the step is the
  // undo alone, without the --resume command seen earlier for this kind. The caller's extra
  // sentence follows on a line of its own.
  EXPECT_EQ(failure_report(unfinished, "C:\\BBS", "Then this.", false),
            "An earlier conversion into this Calvex tree did not finish, so nothing was\n"
            "changed.\nTo put the tree back as it was before that run:\n"
            "    keldramo --undo " +
                bbs_word + "\nThen this.\n");
}

}  // namespace
}  // namespace keldramo
