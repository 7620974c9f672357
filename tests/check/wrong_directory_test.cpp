// keldramo-check given a directory of the wrong kind says what it was given,
// as the converter does, in every mode, and leaves it as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/harness.h"
#include "support/trees.h"

namespace {

using namespace trees;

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

}  // namespace
