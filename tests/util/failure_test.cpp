// How a failure reaches the sysop: its message, the host's reason in one
// wording wherever it is shown, and the step and the hint a program adds
// (each program's hints: tests/convert/hints_test.cpp, tests/check/).
#include "util/failure.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>

namespace keldramo {
namespace {

TEST(FailureReport, TheHostsReasonFollowsOnlyTheFailuresOfAFileOrADirectory) {
  struct Row {
    const char* what;
    Failure failure;
    std::string report;
    bool utf8 = false;  // the terminal's character set
  };
  Failure own_reason{FailureKind::read, "USERS.IDX", {}, 0};
  own_reason.reason = "fewer entries than USERS.DAT has users";
  Failure calvex_missing{FailureKind::calvex_directory, {}, {}, ENOENT};
  calvex_missing.detail = "C:\\NOWHERE";
  const Row rows[] = {
      {"a full disk",
       {FailureKind::write, "USERS.DAT", {}, ENOSPC},
       "Disk write error: USERS.DAT (disk full)\n"},
      {"a WildCat file not there",
       {FailureKind::wildcat_open, "MAKEWILD.DAT", "/w/MAKEWILD.DAT", ENOENT},
       "Unable to open: /w/MAKEWILD.DAT (not there)\n"},
      {"a Calvex file not there, by its name and where it was looked for",
       {FailureKind::open, "USERS.DAT", "cv/MWORK/USERS.DAT", ENOENT},
       "Unable to open: USERS.DAT at cv/MWORK/USERS.DAT (not there)\n"},
      {"a Calvex file's read, by its name alone",
       {FailureKind::read, "USERS.IDX", "cv/MWORK/USERS.IDX", EIO},
       "Disk read error: USERS.IDX (input/output error)\n"},
      {"where a Calvex file was looked for, escaped",
       {FailureKind::open, "SYSDAT1.DAT", "c\x1b[2Jv/SYSDAT1.DAT", EISDIR},
       "Unable to open: SYSDAT1.DAT at c\\x1B[2Jv/SYSDAT1.DAT\n(a directory stands where the "
       "file should be)\n"},
      {"where a Calvex file was looked for, in a UTF-8 terminal's own characters",
       {FailureKind::open, "USERS.DAT", "/bbs/caf\xC3\xA9/MWORK/USERS.DAT", ENOENT},
       "Unable to open: USERS.DAT at /bbs/caf\xC3\xA9/MWORK/USERS.DAT (not there)\n",
       true},
      {"where a Calvex file was looked for, escaped in another terminal",
       {FailureKind::open, "USERS.DAT", "/bbs/caf\xC3\xA9/MWORK/USERS.DAT", ENOENT},
       "Unable to open: USERS.DAT at /bbs/caf\\xC3\\xA9/MWORK/USERS.DAT (not there)\n"},
      {"a main directory", calvex_missing,
       "Unable to open the Calvex main directory: C:\\NOWHERE (not there)\n"},
      {"a reason of the failure's own", own_reason,
       "Disk read error: USERS.IDX (fewer entries than USERS.DAT has users)\n"},
      {"no error", {FailureKind::write, "USERS.DAT", {}, 0}, "Disk write error: USERS.DAT\n"},
      {"a refusal, whatever its error",
       {FailureKind::users_added, {}, {}, EIO},
       "Another program added users to USERS.DAT during the conversion: stop all nodes\nbefore "
       "converting\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(report_of(row.failure, row.utf8), row.report);
  }
}

TEST(FailureReport, OurLinesBreakAtEightyColumnsTheFixedTextAPathAndAReasonWhole) {
  // The design's own text and the path it names stay on one line however
  // long; the reason that no longer fits goes whole on the next.
  const std::string deep = "/" + std::string(70, 'd') + "/MAKEWILD.DAT";
  const Failure wildcat{FailureKind::wildcat_open, "MAKEWILD.DAT", deep, ENOENT};
  EXPECT_EQ(report_of(wildcat, false), "Unable to open: " + deep + "\n(not there)\n");
  EXPECT_EQ(message_of(wildcat, false), "Unable to open: " + deep + "\n");
  // Our own words before a path stay with it too.
  const std::string allusers = "/" + std::string(70, 'd') + "/DATA/ALLUSERS.DAT";
  const Failure unread{FailureKind::wildcat_read, "ALLUSERS.DAT", allusers, EIO};
  EXPECT_EQ(report_of(unread, false), "Unable to read: " + allusers + "\n(input/output error)\n");
  const Failure damaged{FailureKind::damaged, "USERS.SUP", allusers};
  EXPECT_EQ(message_of(damaged, false), "Damaged file: " + allusers + "\n");
  // Where a Calvex file was looked for is whole, on the next line if it
  // must; its message alone is the design's text.
  const std::string users = "/" + std::string(70, 'c') + "/MWORK/USERS.DAT";
  const Failure looked{FailureKind::open, "USERS.DAT", users, ENOENT};
  EXPECT_EQ(report_of(looked, false), "Unable to open: USERS.DAT\nat " + users + "\n(not there)\n");
  EXPECT_EQ(message_of(looked, false), "Unable to open: USERS.DAT");
  Failure refused{FailureKind::open, "USERS.DAT", {}, EACCES};
  refused.refused = Refused::writing;
  EXPECT_EQ(report_of(refused, false),
            "Unable to open: USERS.DAT (writing refused: permission denied)\n");
  // A directory with blanks in it is one word.
  Failure spaced{FailureKind::calvex_directory, {}, {}, ENOENT};
  spaced.detail = "C:\\MY BBS\\" + std::string(30, 'c');
  EXPECT_EQ(report_of(spaced, false), "Unable to open the Calvex main directory:\nC:\\MY BBS\\" +
                                          std::string(30, 'c') + " (not there)\n");
  Failure short_index{FailureKind::read, "USERS.IDX", {}, 0};
  short_index.reason = "fewer entries than USERS.DAT has users, each of whom it must name once";
  EXPECT_EQ(report_of(short_index, false),
            "Disk read error: USERS.IDX\n(fewer entries than USERS.DAT has users, each of whom it "
            "must name once)\n");
  // Our own message, with a detail that runs on.
  Failure changed{FailureKind::wildcat_changed};
  changed.detail = "record 7 of /w/DATA/ALLUSERS.DAT";
  EXPECT_EQ(message_of(changed, false),
            "ALLUSERS.DAT changed during the conversion (stop every program that writes it\n"
            "before converting); the run stopped before the first record that is not as it\n"
            "was checked: record 7 of /w/DATA/ALLUSERS.DAT\n");
}

TEST(FailureReport, TheStepGoesOnTheMessagesLineBeforeTheReasonAndTheHintOnItsOwn) {
  const Failure held{FailureKind::write, "USERS.DAT", {}, ENOSPC};
  EXPECT_EQ(report_of(held, false, " and more", "Next: this."),
            "Disk write error: USERS.DAT and more (disk full)\nNext: this.\n");
  Failure refused{FailureKind::index_mismatch, "USERS.IDX"};
  refused.detail = "USERS.IDX";
  EXPECT_EQ(report_of(refused, false, "; then", {}),
            "An index does not name every user of USERS.DAT once, so nothing was changed:\n"
            "USERS.IDX; then\n");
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

}  // namespace
}  // namespace keldramo
