// A node that adds a user while --repair runs: USERS.SUP is then not cut or
// padded to the count read before, and an index entry the node writes
// while the repair waits for the index is judged, never overwritten. In the
// test's own process, with a host that plays the node at the moment it is
// staged for, and beside a real node (the peer) holding the index.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "calvex/layout.h"
#include "check/check_trees.h"
#include "check/program.h"
#include "fixture/fixture.h"
#include "host/host.h"
#include "host/memory_host.h"
#include "support/bare_name.h"
#include "support/in_process.h"
#include "support/power_cut.h"

namespace {

using namespace check_trees;

class NodeAddsAUserOnTheIndexSave : public keldramo::ForwardingHost {
 public:
  explicit NodeAddsAUserOnTheIndexSave(fs::path users)
      : ForwardingHost(keldramo::default_host()), users_(std::move(users)) {}
  int reserve(keldramo::Handle handle, std::uint64_t length) override {
    if (!added_) {
      added_ = true;
      Bytes all = fixture::read_file(users_);
      const Bytes record = fixture::encode_calvex_user(user("Nell Node", "", 20, "05/05/95"));
      all.insert(all.end(), record.begin(), record.end());
      fixture::write_file(users_, all);
    }
    return inner().reserve(handle, length);
  }

 private:
  fs::path users_;
  bool added_ = false;
};

std::string text_of(std::FILE* file) {
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

TEST(RepairRace, UsersSupIsLeftAloneWhenUsersDatGrewDuringTheRepair) {
  Database db(tree_of(seven_users()));
  fs::remove(db.file("USERS.IDX"));
  const Bytes short_sup(132, std::byte{0});
  fixture::write_file(db.file("USERS.SUP"), short_sup);
  NodeAddsAUserOnTheIndexSave host(db.file("USERS.DAT"));
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), std::fclose);
  ASSERT_TRUE(out);
  keldramo::check::CheckOptions options{host};
  options.out = out.get();
  std::string program = "keldramo-check", repair = "--repair", dir = db.calvex.string();
  char* argv[] = {program.data(), repair.data(), dir.data(), nullptr};
  const int status = keldramo::check::run_check_program(options, 3, argv);
  const std::string output = text_of(out.get());
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("USERS.SUP: left as it is, since USERS.DAT changed during the repair\n"
                        "Users: 8\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(fixture::read_file(db.file("USERS.SUP")), short_sup);
  // Repairing again is the way on, and the report says so.
  EXPECT_TRUE(output.ends_with(repair_hint(db.calvex))) << output;
}

// ---------------------------------------------------------------------------
// An index the repair rebuilds, and a node that writes to it meanwhile.

const std::string calvex_dir(harness::memory_calvex_dir);
const std::string users_dat = calvex_dir + "\\MWORK\\USERS.DAT";
const std::string users_idx = calvex_dir + "\\MWORK\\USERS.IDX";

Bytes records_of(const std::vector<CalvexUser>& users) {
  Bytes all;
  for (const CalvexUser& u : users) {
    const Bytes record = fixture::encode_calvex_user(u);
    all.insert(all.end(), record.begin(), record.end());
  }
  return all;
}

// A memory host on which a node holds USERS.IDX when a writer first locks
// it from its start, and does what the test stages: in the wait that
// refusal brings (`during_wait`), and each time such a lock is granted
// (`on_every_lock`).
class NodeAtTheIndex : public keldramo::ForwardingHost {
 public:
  explicit NodeAtTheIndex(keldramo::MemoryHost& memory) : ForwardingHost(memory) {}
  std::function<void()> during_wait;
  std::function<void()> on_every_lock;

  keldramo::OpenResult open(std::string_view dos_path, keldramo::OpenKind kind) override {
    keldramo::OpenResult opened = inner().open(dos_path, kind);
    if (opened.handle != keldramo::no_handle && harness::bare_name(dos_path) == "USERS.IDX")
      index_handles_.insert(opened.handle);
    return opened;
  }
  int close(keldramo::Handle handle) override {
    index_handles_.erase(handle);
    return inner().close(handle);
  }
  int lock_region(keldramo::Handle handle, std::uint64_t offset, std::uint64_t length,
                  keldramo::LockKind kind) override {
    if (index_handles_.contains(handle) && offset == 0 && kind == keldramo::LockKind::exclusive) {
      if (!refused_) {
        refused_ = true;
        return EAGAIN;
      }
      if (on_every_lock) on_every_lock();
    }
    return inner().lock_region(handle, offset, length, kind);
  }
  void wait_ms(unsigned milliseconds) override {
    if (refused_ && during_wait) std::exchange(during_wait, nullptr)();
    inner().wait_ms(milliseconds);
  }

 private:
  std::set<keldramo::Handle> index_handles_;
  bool refused_ = false;
};

struct Staged {
  const char* name;
  // What the node does while the repair waits: adds its user's record, and
  // its entry with it or not.
  bool entry_too;
  bool adds_a_user_at_every_lock;
  std::string index_line;  // what the repair says of USERS.IDX
  int users_after;         // the users the index names after the repair
  friend void PrintTo(const Staged& s, std::ostream* os) { *os << s.name; }
};

class NodeWritesWhileTheRepairWaits : public ::testing::TestWithParam<Staged> {};

TEST_P(NodeWritesWhileTheRepairWaits, TheIndexIsJudgedUnderTheLockItIsWrittenUnder) {
  const Staged& c = GetParam();
  std::vector<CalvexUser> users = seven_users();
  keldramo::MemoryHost memory;
  harness::put_tree(memory, calvex_dir, fixture::calvex_files(tree_of(users)));
  // USERS.IDX names the first five: the repair rebuilds it.
  memory.put(users_idx,
             fixture::encode_index(fixture::index_of({users.begin(), users.begin() + 5}, false)));
  NodeAtTheIndex host(memory);
  const auto node_adds = [&](bool entry_too) {
    users.push_back(user("Nell Node " + std::to_string(users.size()), "", 20, "05/05/95"));
    memory.put(users_dat, records_of(users));
    if (entry_too) memory.put(users_idx, fixture::encode_index(fixture::index_of(users, false)));
  };
  host.during_wait = [&] { node_adds(c.entry_too); };
  if (c.adds_a_user_at_every_lock) host.on_every_lock = [&] { node_adds(false); };
  const Bytes index_before = *memory.find(users_idx);

  const harness::InProcessRun run = harness::run_check(host, {"--repair", calvex_dir});
  EXPECT_TRUE(run.output.starts_with(c.index_line + "ALIAS.IDX: ")) << run.output;
  const Bytes index = *memory.find(users_idx);
  if (c.users_after == 0) {
    // USERS.DAT never stood still: the index is left as it was, and the
    // report says to repair again.
    EXPECT_EQ(index, index_before);
    EXPECT_NE(run.output.find("\nRepair with: keldramo-check --repair "), std::string::npos)
        << run.output;
    return;
  }
  const std::vector<CalvexUser> named(users.begin(), users.begin() + c.users_after);
  EXPECT_EQ(decode_index(index), fixture::index_of(named, false)) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, NodeWritesWhileTheRepairWaits,
    ::testing::Values(
        // The node's index names every user: nothing is left to rebuild.
        Staged{"AddsAUserAndItsEntry", true, false, "USERS.IDX: consistent, left as it is\n", 8},
        // The index is rebuilt from the users read again: the node's is one.
        Staged{"AddsAUserItsEntryToCome", false, false,
               "USERS.IDX: 4 problems, rebuilt from USERS.DAT with 8 entries (it held 5)\n", 8},
        Staged{"AddsAUserAtEveryLook", false, true,
               "USERS.IDX: left as it is, since USERS.DAT changed during the repair\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// USERS.DAT grown past the users an index can name while the repair waited:
// the users read again are not read at all, and nothing is rebuilt from
// them.
TEST(RepairRace, AnIndexIsLeftAsItIsWhenUsersDatGrewPastWhatAnIndexNames) {
  const std::vector<CalvexUser> users = seven_users();
  keldramo::MemoryHost memory;
  harness::put_tree(memory, calvex_dir, fixture::calvex_files(tree_of(users)));
  memory.put(users_idx,
             fixture::encode_index(fixture::index_of({users.begin(), users.begin() + 5}, false)));
  NodeAtTheIndex host(memory);
  host.during_wait = [&] {
    Bytes all = records_of(users);
    all.resize((keldramo::calvex::max_record_number + 1) * keldramo::calvex::user::record_size);
    memory.put(users_dat, all);
  };
  const Bytes index_before = *memory.find(users_idx);
  const harness::InProcessRun run = harness::run_check(host, {"--repair", calvex_dir});
  EXPECT_TRUE(run.output.starts_with(
      "USERS.IDX: left as it is, since USERS.DAT changed during the repair\n"))
      << run.output;
  EXPECT_EQ(*memory.find(users_idx), index_before);
}

// The built programs are started where the tests are built to start them
// (under wine, the POSIX build's tests drive the Windows build's).
#ifdef KELDRAMO_CHECK_SEAM_EXE
// The same beside a real node: it holds the bytes its new user's entry
// goes to while it adds the user; the repair, which would rebuild the
// index from the seven users it read, waits for them, and then finds the
// node's eighth user named.
TEST(RepairRace, AnEntryANodeWritesWhileTheRepairWaitsForTheIndexIsKept) {
  Database db(tree_of(seven_users()));
  db.write_index("USERS.IDX", fixture::index_of({db.users.begin(), db.users.begin() + 5}, false));
  auto node = harness::hold_lock_until_told(db.file("USERS.IDX"), 7 * 6, 6);
  const fs::path trace = db.dir / "trace";
  harness::Process repair(KELDRAMO_CHECK_SEAM_EXE, {"--repair", db.calvex.string()},
                          {"KELDRAMO_TEST_ATTEMPTS=400", "KELDRAMO_TEST_WAIT_MS=25",
                           "KELDRAMO_TEST_TRACE=" + trace.string()});
  ASSERT_TRUE(harness::wait_for_lines(trace, "wait USERS.IDX", 1, std::chrono::seconds(10)));
  db.users.push_back(user("Nell Node", "", 20, "05/05/95"));
  db.write_users();
  db.write_index("USERS.IDX", db.index(false));
  node->close_input();
  bool ended = false;
  const std::string output = repair.rest_within(std::chrono::seconds(20), ended);
  EXPECT_TRUE(ended);
  repair.wait();
  EXPECT_TRUE(
      output.starts_with("USERS.IDX: consistent, left as it is\n"
                         "ALIAS.IDX: consistent, left as it is\n"
                         "USERS.SUP: consistent, left as it is\nUsers: 8\n"
                         "USERS.IDX: 8 entries\nUSERS.IDX: consistent\n"))
      << output;
  EXPECT_EQ(decode_index(fixture::read_file(db.file("USERS.IDX"))), db.index(false));
}

#endif  // KELDRAMO_CHECK_SEAM_EXE

}  // namespace
