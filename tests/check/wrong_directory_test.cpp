// keldramo-check given a directory of the wrong kind says what it was given,
// as the converter does, in every mode, and leaves it as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "support/harness.h"
#include "support/trees.h"

namespace {

using namespace trees;
namespace fs = std::filesystem;

TEST(WrongDirectory, TheCheckNamesAWildcatDirectoryOrMworkGivenForTheCalvexOne) {
  Case c;
  c.make(wildcat_tree(some_users()), calvex_tree(three_existing), calvex_tree(three_existing));
  struct Row {
    std::string directory;
    std::string hint;
  };
  const Row rows[] = {
      {c.wildcat.string(),
       "That is a WildCat main directory: give the Calvex BBS's main directory, the one\n"
       "that holds SYSDAT1.DAT and MWORK.\n"},
      {(c.calvex / "MWORK").string(), "Give the Calvex main directory, not MWORK.\n"},
  };
  const auto before = harness::read_tree(c.base, harness::Journal::kept);
  for (const Row& row : rows) {
    for (const std::string mode : {"", "--list", "--repair"}) {
      SCOPED_TRACE(row.directory + " " + mode);
      std::vector<std::string> args{row.directory};
      if (!mode.empty()) args.insert(args.begin(), mode);
      const harness::RunResult result = harness::run(KELDRAMO_CHECK_EXE, args);
      EXPECT_EQ(result.status, 2);
      // The repair too names the start-up file, not the journal it would
      // make its lock on in an MWORK that is not there.
      EXPECT_EQ(result.output, harness::as_printed(harness::unable_to_open(
                                   row.directory, "SYSDAT1.DAT", "not there")) +
                                   "\n" + row.hint);
      EXPECT_EQ(harness::read_tree(c.base, harness::Journal::kept), before);
    }
  }
}

// A main directory whose MWORK is not there, or is a file: every mode
// names the user file that is missing, the repair too, though it would
// first make its lock's file in MWORK.
TEST(WrongDirectory, EveryModeNamesTheUserFileOfAnMworkThatIsNotThere) {
  Case c;
  c.make(wildcat_tree(some_users()), calvex_tree(three_existing), calvex_tree(three_existing));
  const fs::path mwork = c.calvex / "MWORK";
  for (const bool a_file : {false, true}) {
    SCOPED_TRACE(a_file ? "MWORK a file" : "no MWORK");
    fs::remove_all(mwork);
    if (a_file) fixture::write_file(mwork, fixture::Bytes(3));
    const auto before = harness::read_tree(c.base, harness::Journal::kept);
    for (const std::string mode : {"", "--repair"}) {
      SCOPED_TRACE(mode);
      std::vector<std::string> args{c.calvex.string()};
      if (!mode.empty()) args.insert(args.begin(), mode);
      const harness::RunResult result = harness::run(KELDRAMO_CHECK_EXE, args);
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.output, harness::as_printed(harness::unable_to_open(
                                   c.calvex, "MWORK\\USERS.DAT", "not there")) +
                                   "\n");
      EXPECT_EQ(harness::read_tree(c.base, harness::Journal::kept), before);
    }
  }
}

}  // namespace
