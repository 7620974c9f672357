// How a failure reaches the sysop: its message, the host's reason in one
// wording wherever it is shown, and the hint both programs add, which names
// what was given where a main directory is the wrong one.
#include "util/failure.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>

namespace keldramo {
namespace {

// Each row holds the whole line expected for its failure. The reason stands in brackets only when
// there is one to give: error 0 leaves the brackets out, and users_added carries EIO yet shows
// none. Where a host path is set, as /w/MAKEWILD.DAT is, it replaces the bare name.
TEST(FailureReport, TheHostsReasonFollowsOnlyTheFailuresOfAFileOrADirectory) {
  struct Row {
    const char* what;
    Failure failure;
    std::string report;
  };
  // With error 0 the host has no reason to offer, so the bracketed text of this row can only come
  // from the reason set on the next line.
  Failure own_reason{FailureKind::read, "USERS.IDX", {}, 0};
  own_reason.reason = "fewer entries than USERS.DAT has users";
  Failure calvex_missing{FailureKind::calvex_directory, {}, {}, ENOENT};
  calvex_missing.detail = "C:\\NOWHERE";
  const Row rows[] = {
      {"a full disk", {FailureKind::write, "USERS.DAT", {}, ENOSPC},
       "Disk write error: USERS.DAT (disk full)\n"},
      {"a WildCat file not there", {FailureKind::wildcat_open, "MAKEWILD.DAT", "/w/MAKEWILD.DAT", ENOENT},
       "Unable to open: /w/MAKEWILD.DAT (not there)\n"},
      {"a main directory", calvex_missing,
       "Unable to open the Calvex main directory: C:\\NOWHERE (not there)\n"},
      {"a reason of the failure's own", own_reason,
       "Disk read error: USERS.IDX (fewer entries than USERS.DAT has users)\n"},
      {"no error", {FailureKind::write, "USERS.DAT", {}, 0}, "Disk write error: USERS.DAT\n"},
      {"a refusal, whatever its error", {FailureKind::users_added, {}, {}, EIO},
       "Another program added users to USERS.DAT during the conversion: stop all nodes before "
       "converting\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(report_of(row.failure, false), row.report);
  }
}

TEST(FailureReport, EachReasonHasOneTextAndTheRestTheSystemsOwn) {
  // The table's reasons, one text each: two errno values share one only
  // where they mean the same to a sysop.
  const int tabled[] = {ENOENT, ENOTDIR, EACCES, EROFS,        ENOSPC, EAGAIN,
                        EISDIR, ENODEV,  ELOOP,  ENAMETOOLONG, EMFILE, EIO};
  // insert() reports false in second for a text already held, so a wording shared by two listed
  // values fails at the later one.
  std::set<std::string> texts;
  for (const int error : tabled) {
    SCOPED_TRACE(error);
    const std::string text = reason_of(error);
    EXPECT_TRUE(texts.insert(text).second) << text << " names two reasons";
  }
  // EPERM and ENFILE are left out of the list above because each shares its wording with a listed
  // value and would fail the check for distinct texts.
  EXPECT_EQ(reason_of(EPERM), reason_of(EACCES));
  EXPECT_EQ(reason_of(ENFILE), reason_of(EMFILE));
  // One the table lacks: the system's words, begun in lower case as the
  // table's are.
  std::string system = std::strerror(EXDEV);
  // tolower() is undefined for most negative values, which a plain char above 127 may become,
  // hence the step through unsigned char. The edit is made in a copy, as the array strerror()
  // returns must not be written to.
  system[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(system[0])));
  EXPECT_EQ(reason_of(EXDEV), system);
}

// What the given directories hold, by the files that tell them apart.
struct Holding {
  std::set<std::string> calvex;
  std::set<std::string> wildcat;
  bool wildcat_given = true;
};

// Both callbacks keep a reference to holding, so the result may be used only while holding lives.
// The tests pass it straight to hint_of, and even a temporary Holding lasts until that full
// expression ends.
GivenDirectories given(const Holding& holding) {
  GivenDirectories directories{"C:\\GIVEN",
                               [&holding](std::string_view name) {
                                 return holding.calvex.count(std::string(name)) != 0;
                               },
                               {}};
  // Left empty, wildcat_holds stands for a program given one directory only, which differs from a
  // second directory that holds nothing.
  if (holding.wildcat_given)
    directories.wildcat_holds = [&holding](std::string_view name) {
      return holding.wildcat.count(std::string(name)) != 0;
    };
  return directories;
}

const std::string order = "give the WildCat main directory first, then the Calvex main directory.";
const Holding wildcat_main{{"MAKEWILD.DAT"}, {}, false};

// The directories are told apart by marker files: SYSDAT1.DAT for a Calvex main directory,
// MAKEWILD.DAT for a WildCat one, USERS.DAT for MWORK. They matter only once a start-up file is
// missing with ENOENT; EACCES on SYSDAT1.DAT gives no hint. A directory with both SYSDAT1.DAT and
// MAKEWILD.DAT passes as a Calvex one.
TEST(FailureHint, AMainDirectoryOfTheWrongKindIsNamedInBothPrograms) {
  struct Row {
    const char* what;
    Failure failure;
    Holding holding;
    std::string hint;
  };
  const Failure no_sysdat{FailureKind::open, "SYSDAT1.DAT", {}, ENOENT};
  const Failure no_journal{FailureKind::open, "KELDRAMO.JNL", {}, ENOENT};
  const Failure no_makewild{FailureKind::wildcat_open, "MAKEWILD.DAT", "C:\\W\\MAKEWILD.DAT",
                            ENOENT};
  const std::string the_calvex_one =
      "That is a WildCat main directory: give the Calvex BBS's main directory, the one that "
      "holds SYSDAT1.DAT and MWORK.";
  const Row rows[] = {
      // The converter, given both.
      {"swapped", no_sysdat, {{"MAKEWILD.DAT"}, {"SYSDAT1.DAT"}},
       "The directories seem swapped: " + order},
      {"WildCat twice", no_sysdat, {{"MAKEWILD.DAT"}, {"MAKEWILD.DAT"}},
       "Both directories are WildCat main directories: " + order},
      {"Calvex twice", no_makewild, {{"SYSDAT1.DAT"}, {"SYSDAT1.DAT"}},
       "Both directories are Calvex main directories: " + order},
      {"MWORK for the Calvex one", no_sysdat, {{"USERS.DAT"}, {"MAKEWILD.DAT"}},
       "Give the Calvex main directory, not MWORK."},
      // The check, given a Calvex directory alone.
      {"a WildCat directory to the check", no_sysdat, wildcat_main, the_calvex_one},
      {"a WildCat directory to the check's repair", no_journal, wildcat_main, the_calvex_one},
      {"MWORK to the check's repair", no_journal, {{"USERS.DAT"}, {}, false},
       "Give the Calvex main directory, not MWORK."},
      // Nothing of another kind there: what the failure alone tells.
      {"an empty directory", no_sysdat, {{}, {}, false}, ""},
      {"a Calvex tree without MWORK", no_journal, {{"SYSDAT1.DAT", "MAKEWILD.DAT"}, {}, false},
       ""},
      {"a start-up file there but unreadable", {FailureKind::open, "SYSDAT1.DAT", {}, EACCES},
       wildcat_main, ""},
      {"another file not there", {FailureKind::open, "USERS.DAT", {}, ENOENT}, wildcat_main, ""},
      {"an index not there", {FailureKind::read, "USERS.IDX", {}, ENOENT}, wildcat_main,
       "To rebuild it from USERS.DAT: keldramo-check --repair C:\\GIVEN"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(hint_of(row.failure, given(row.holding)), row.hint);
  }
}

TEST(FailureHint, AHintTheFailureCarriesStandsUnlessTheDirectoryIsWrong) {
  Failure refused{FailureKind::nothing_to_undo};
  refused.hint = "To convert: keldramo A B";
  // No start-up file is missing here, so the carried hint stands although the given directory is a
  // WildCat one.
  EXPECT_EQ(hint_of(refused, given(wildcat_main)), "To convert: keldramo A B");
  Failure held{FailureKind::write, "USERS.DAT", {}, EAGAIN};
  // With no hint carried and no directory at fault, the answer is that of next_step for the same
  // directory.
  EXPECT_EQ(hint_of(held, given(wildcat_main)), next_step(held, "C:\\GIVEN"));
  Failure wrong{FailureKind::open, "SYSDAT1.DAT", {}, ENOENT};
  wrong.hint = "carried";
  // SYSDAT1.DAT missing where USERS.DAT is present marks the directory as MWORK, and that outranks
  // the carried text.
  EXPECT_EQ(hint_of(wrong, given({{"USERS.DAT"}, {}, false})),
            "Give the Calvex main directory, not MWORK.");
}

}  // namespace
}  // namespace keldramo
