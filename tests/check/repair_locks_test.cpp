// A repair whose change a node's lock keeps off past every try: it says so
// with the reason and the next step, and leaves the file as it was.
#include <gtest/gtest.h>

#include <string>

#include "check/check_trees.h"
#include "fixture/fixture.h"
#include "support/harness.h"

namespace {

using namespace check_trees;

TEST(RepairLocks, ACutOfUsersSupANodeKeepsOffSaysWhoHoldsItAndChangesNothing) {
  Database db(tree_of(seven_users()));
  // 176 bytes, 22 past the 154 of seven records: the cut locks bytes 154-175.
  fixture::write_file(db.file("USERS.SUP"), Bytes(176));
  const auto before = harness::read_tree(db.calvex);
  {
    auto peer = harness::hold_lock_until_told(db.file("USERS.SUP"), 160, 1);
    const auto result = run_check_seam({"--repair", db.calvex.string()}, 2, 10);
    peer->close_input();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output,
              "USERS.IDX: consistent, left as it is\n"
              "ALIAS.IDX: consistent, left as it is\n"
              "Disk write error: USERS.SUP" +
                  std::string(harness::held_reason) + "\n" + harness::held_hint("USERS.SUP"));
  }
  EXPECT_EQ(harness::read_tree(db.calvex), before);
}

}  // namespace
