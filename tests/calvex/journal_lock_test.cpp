// The journal's lock between two runs that open the journal at the same
// moment, as two Journal objects on one tree: the lock is an exclusion
// only while it is on the file at the journal's path, and only the run
// that holds it takes a file away. The races that need a real lock run on
// the machine's own host on a scratch directory; the one that needs a
// rename while another has the file open runs in memory, where an open
// file can be replaced on every platform.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "calvex/journal.h"
#include "calvex/tree.h"
#include "fixture/fixture.h"
#include "host/memory_host.h"
#include "support/harness.h"

namespace {

namespace calvex = keldramo::calvex;
namespace fs = std::filesystem;
using calvex::Journal;
using keldramo::FailureKind;
using keldramo::MemoryHost;

const keldramo::calvex::RetryPolicy no_waits{1, 0};

std::unique_ptr<Journal> opened(const calvex::Tree& tree, bool create = true) {
  auto journal = Journal::open(tree, create);
  EXPECT_TRUE(journal) << (journal ? "" : journal.failure().host_path);
  return journal ? std::move(journal.value()) : nullptr;
}

bool busy(const keldramo::Status& status) {
  return !status && status.failure().kind == FailureKind::busy;
}

calvex::JournalRecord a_record() {
  calvex::JournalRecord record;
  record.users_length = 3 * 256;
  record.supplementary_length = 3 * 56;
  record.wildcat_path = "/srv/wildcat/DATA/ALLUSERS.DAT";
  record.wildcat_length = 2 * 1024;
  record.name_keys = {7, 8};
  return record;
}

// A Calvex tree with no journal yet, on the machine's own host.
struct OnDisk : ::testing::Test {
  void SetUp() override { fs::create_directories(dir.path() / "MWORK"); }
  bool there(const char* name) const { return fs::exists(dir.path() / "MWORK" / name); }

  harness::ScratchDir dir;
  calvex::Tree tree{keldramo::default_host(), dir.path().string(), no_waits};
};

// The run that held the lock took the file away (it was refused and lets
// its new journal's file go) after the second run had opened it, and
// before that one took the lock: the second's lock is on a file no longer
// there, and is refused as busy, making nothing. (POSIX: on Windows the
// removal of a file another has open waits for its close, and the name is
// refused to every open meanwhile, which the lock's look takes for gone;
// wine keeps the name open to all until then, so it cannot show it.)
#ifndef _WIN32
TEST_F(OnDisk, ALockOnAFileRemovedSinceItWasOpenedIsBusy) {
  const auto first = opened(tree);
  const auto second = opened(tree);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->lock());
  first->discard_if_created();
  EXPECT_TRUE(busy(second->lock()));
  second->discard_if_created();
  EXPECT_FALSE(there("KELDRAMO.JN$"));
  EXPECT_FALSE(there("KELDRAMO.JNL"));
}
#endif

// A run whose lock was refused must not take away the file of the run that
// holds it: that run's lock would then guard nothing, and a third run
// would make a file of its own and convert beside it.
TEST_F(OnDisk, ARunRefusedTheLockLeavesTheFileOfTheRunHoldingIt) {
  const auto refused = opened(tree);  // opens first: it made the file
  const auto holder = opened(tree);
  ASSERT_TRUE(refused && holder);
  ASSERT_TRUE(holder->lock());
  EXPECT_TRUE(busy(refused->lock()));
  refused->discard_if_created();
  EXPECT_TRUE(there("KELDRAMO.JN$"));
  auto third = opened(tree);
  ASSERT_TRUE(third);
  EXPECT_TRUE(busy(third->lock()));
  third.reset();
  // The holder goes on to write its journal, which is then the one there.
  ASSERT_TRUE(holder->write_running(a_record()));
  EXPECT_FALSE(there("KELDRAMO.JN$"));
  EXPECT_TRUE(there("KELDRAMO.JNL"));
  const auto fourth = opened(tree);
  ASSERT_TRUE(fourth);
  EXPECT_TRUE(fourth->exists());
  EXPECT_TRUE(busy(fourth->lock()));
}

// A run killed before its journal was whole leaves its new journal's file
// behind, which counts as no journal: an undo that finds no journal, and a
// run that holds the lock of one, remove it; one another run holds stays.
TEST_F(OnDisk, ANewJournalsFileNobodyHoldsIsRemovedByTheNextCommand) {
  fixture::write_file(dir.path() / "MWORK" / "KELDRAMO.JN$", fixture::Bytes(40, std::byte{1}));
  {
    const auto undo = opened(tree, false);
    ASSERT_TRUE(undo);
    EXPECT_FALSE(undo->exists());
  }
  EXPECT_FALSE(there("KELDRAMO.JN$"));

  {
    const auto run = opened(tree);
    ASSERT_TRUE(run && run->lock());
    ASSERT_TRUE(run->write_running(a_record()));
    ASSERT_TRUE(run->mark_complete(2, 2));
  }
  fixture::write_file(dir.path() / "MWORK" / "KELDRAMO.JN$", fixture::Bytes(40, std::byte{1}));
  {
    const auto next = opened(tree);
    ASSERT_TRUE(next && next->lock());
    EXPECT_FALSE(there("KELDRAMO.JN$"));
    const auto content = next->read();
    ASSERT_TRUE(content);
    EXPECT_EQ(content.value().state, calvex::JournalState::complete);
  }

  // Held by a run that found no journal a moment ago: kept.
  fs::remove(dir.path() / "MWORK" / "KELDRAMO.JNL");
  const auto holder = opened(tree);
  ASSERT_TRUE(holder && holder->lock());
  EXPECT_FALSE(opened(tree, false)->exists());
  EXPECT_TRUE(there("KELDRAMO.JN$"));
}

// A run that made the file for the lock and then ran out of memory (or
// failed any other way without a word to its journal) leaves nothing.
TEST_F(OnDisk, ARunThatEndsBeforeItsJournalIsWrittenLeavesNoFile) {
  {
    const auto run = opened(tree);
    ASSERT_TRUE(run && run->lock());
    EXPECT_TRUE(there("KELDRAMO.JN$"));
  }
  EXPECT_FALSE(there("KELDRAMO.JN$"));
  EXPECT_FALSE(there("KELDRAMO.JNL"));
}

// The run that held the lock put its new journal in place after the second
// run had opened the one before, and let go: the second's lock is on the
// journal replaced, not on the one at the path, and is refused as busy.
// (In memory, where a file open elsewhere can be replaced on every
// platform and locks never conflict: only the look at the file decides.)
TEST(JournalLock, ALockOnAJournalReplacedSinceItWasOpenedIsBusy) {
  MemoryHost host;
  const std::string dir = "C:\\CALVEX";
  host.put(dir + "\\MWORK\\USERS.DAT", {});
  const calvex::Tree tree(host, dir, no_waits);
  {
    const auto before = opened(tree);
    ASSERT_TRUE(before && before->lock());
    ASSERT_TRUE(before->write_running(a_record()));
    ASSERT_TRUE(before->mark_complete(2, 2));
  }
  const auto first = opened(tree);
  const auto second = opened(tree);
  ASSERT_TRUE(first && second && first->exists() && second->exists());
  ASSERT_TRUE(first->lock());
  calvex::JournalRecord record = a_record();
  record.name_keys = {9};
  ASSERT_TRUE(first->write_running(record));
  EXPECT_TRUE(busy(second->lock()));
  const auto third = opened(tree);
  ASSERT_TRUE(third && third->lock());
  const auto content = third->read();
  ASSERT_TRUE(content);
  EXPECT_EQ(content.value().record.name_keys, std::vector<std::uint32_t>{9});
}

}  // namespace
