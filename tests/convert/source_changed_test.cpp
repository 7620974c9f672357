// ALLUSERS.DAT rewritten while the run waits for a node: the checks were
// made on the records the first pass read, so the run writes those records
// and no others. At the first record that is not as it was checked it stops
// before that record, tells why, and the undo takes back what it wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "host/memory_host.h"
#include "support/in_process.h"
#include "support/power_cut.h"
#include "support/trees.h"
#include "wildcat/layout.h"

namespace {

using fixture::WildcatTree;
using keldramo::Handle;
using keldramo::MemoryHost;
using namespace trees;

const std::string wildcat_dir(harness::memory_wildcat_dir);
const std::string calvex_dir(harness::memory_calvex_dir);
const std::string users_dat = calvex_dir + "\\MWORK\\USERS.DAT";
const std::string all_users = wildcat_dir + "\\DATA\\ALLUSERS.DAT";

// A node holds the USERS.DAT record at `offset` for the run's first two
// tries of its lock; while the run waits out the first, `meanwhile` runs.
class NodeHoldsARecord : public keldramo::ForwardingHost {
 public:
  NodeHoldsARecord(MemoryHost& inner, std::uint64_t offset, std::function<void()> meanwhile)
      : ForwardingHost(inner), offset_(offset), meanwhile_(std::move(meanwhile)) {}
  keldramo::OpenResult open(std::string_view dos_path, keldramo::OpenKind kind) override {
    const keldramo::OpenResult opened = inner().open(dos_path, kind);
    if (opened.handle != keldramo::no_handle) paths_[opened.handle] = MemoryHost::key_of(dos_path);
    return opened;
  }
  int close(Handle handle) override {
    paths_.erase(handle);
    return inner().close(handle);
  }
  int lock_region(Handle handle, std::uint64_t offset, std::uint64_t length,
                  keldramo::LockKind kind) override {
    if (paths_[handle] == MemoryHost::key_of(users_dat) && offset == offset_ && refused_ < 2) {
      if (refused_++ == 0) meanwhile_();
      return EAGAIN;
    }
    return inner().lock_region(handle, offset, length, kind);
  }
  int refused() const { return refused_; }

 private:
  std::uint64_t offset_;
  std::function<void()> meanwhile_;
  std::map<Handle, std::string> paths_;
  int refused_ = 0;
};

// 590 users into the three there, ten free slots in ALLUSERS.DAT records
// 401 to 410: 600 records, each a little over a quarter-megabyte block's
// 298th, so that records 351 on lie in the second block the run reads.
constexpr std::size_t free_from = 400;  // the first free slot, from 0
std::vector<Pair> crowd() { return numbered_users("CROWD MEMBER", "Crowd Member", 590); }
WildcatTree crowd_tree() {
  std::vector<std::size_t> free_before;
  for (std::size_t i = 0; i < 10; ++i) free_before.push_back(free_from);
  return wildcat_tree(crowd(), free_before);
}

// The records of ALLUSERS.DAT from `first` (from 0), one a user, rewritten.
void rewrite(MemoryHost& host, const WildcatTree& tree, std::size_t first,
             const std::vector<fixture::WildcatUser>& records) {
  const std::size_t size = keldramo::wildcat::user::fixed_size +
                           keldramo::wildcat::user::bytes_per_extension * tree.user_extension_count;
  const keldramo::OpenResult file = host.open(all_users, keldramo::OpenKind::read_write);
  ASSERT_NE(file.handle, keldramo::no_handle);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const fixture::Bytes bytes =
        fixture::encode_wildcat_user(records[i], tree.user_extension_count);
    ASSERT_EQ(bytes.size(), size);
    ASSERT_EQ(host.write_at(file.handle, bytes, (first + i) * size).bytes, size);
  }
  host.close(file.handle);
}

// A record for each of the users of ALLUSERS.DAT from `first`, made by
// `make` from its user (a free slot's from the user after it).
std::vector<fixture::WildcatUser> ten_from(const WildcatTree& tree, std::size_t first,
                                           const std::function<void(fixture::WildcatUser&)>& make) {
  std::vector<fixture::WildcatUser> records(tree.users.begin() + static_cast<long>(first),
                                            tree.users.begin() + static_cast<long>(first) + 10);
  for (fixture::WildcatUser& record : records) make(record);
  return records;
}

long count_of(const std::string& text, const std::string& part) {
  long count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// The image's file at `dos_path` alone.
MemoryHost::Image only(const MemoryHost::Image& image, const std::string& dos_path) {
  const std::string key = MemoryHost::key_of(dos_path);
  MemoryHost::Image one;
  if (const auto found = image.find(key); found != image.end()) one.insert(*found);
  return one;
}

const std::string changed_message =
    "ALLUSERS.DAT changed during the conversion (stop every program that writes it\nbefore "
    "converting); the run stopped before the first record that is not as it\nwas checked: ";

TEST(SourceChanged, TheRunStopsBeforeTheFirstRecordNotAsCheckedAndUndoTakesBackTheRest) {
  const WildcatTree tree = crowd_tree();
  ASSERT_EQ(tree.users.size(), 600u);
  const std::vector<Pair> users = crowd();
  const std::string taken = tree.users[0].name;
  struct Row {
    const char* what;
    std::size_t first;  // the first record rewritten, from 0
    std::function<void(fixture::WildcatUser&)> make;
    std::size_t converted;  // the users written before it
  };
  int caller = 0;
  const Row rows[] = {
      // Each would take a name a converted user already has: the duplicate
      // check never saw them.
      {"users renamed to a converted user's name", 350,
       [&](fixture::WildcatUser& u) { u.name = taken; }, 350},
      // More users than were planned, which the room check never saw.
      {"free slots turned live", free_from,
       [&](fixture::WildcatUser& u) {
         u = tree.users[free_from + 10];
         u.name = "NEW CALLER " + std::to_string(++caller);
       },
       400},
      {"live users turned free", 350, [](fixture::WildcatUser& u) { u = free_slot(); }, 350},
  };
  const MemoryHost::Image start = harness::memory_trees(tree, calvex_tree(three_existing));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MemoryHost memory;
    memory.restore(start);
    // The tenth new user is record 13 of USERS.DAT.
    NodeHoldsARecord host(memory, 12 * 256, [&] {
      rewrite(memory, tree, row.first, ten_from(tree, row.first, row.make));
    });
    const harness::InProcessRun run = harness::run_converter(host, {wildcat_dir, calvex_dir});
    ASSERT_EQ(host.refused(), 2) << run.output;
    EXPECT_EQ(run.status, 1);
    const std::vector<Pair> written(users.begin(),
                                    users.begin() + static_cast<long>(row.converted));
    const std::string head = harness::banner() + converted_lines(written);
    ASSERT_TRUE(run.output.starts_with(head))
        << "users converted: " << count_of(run.output, "\nConverted: ") << "; the output ends "
        << run.output.substr(run.output.size() - std::min<std::size_t>(run.output.size(), 600));
    EXPECT_EQ(run.output.substr(head.size()), changed_message + "record " +
                                                  std::to_string(row.first + 1) + " of " +
                                                  all_users + harness::undo_hint(calvex_dir));
    // The users before it stand, and nothing of it or after it.
    const MemoryHost::Image converted =
        harness::memory_trees(tree, calvex_tree(with_converted(three_existing, written)));
    EXPECT_EQ(
        harness::differences(only(memory.current_image(), users_dat), only(converted, users_dat)),
        "");

    // A resume cannot finish it from this ALLUSERS.DAT, which is why the
    // hint does not offer one.
    const harness::InProcessRun resumed =
        harness::run_converter(memory, {"--resume", wildcat_dir, calvex_dir});
    EXPECT_EQ(resumed.status, 1);
    EXPECT_NE(resumed.output.find("This ALLUSERS.DAT is not the one the unfinished conversion "
                                  "read, so nothing was\nchanged: "),
              std::string::npos)
        << resumed.output;

    const harness::InProcessRun undone = harness::run_converter(memory, {"--undo", calvex_dir});
    EXPECT_EQ(undone.status, 0) << undone.output;
    MemoryHost::Image now = memory.current_image();
    now.erase(MemoryHost::key_of(all_users));
    MemoryHost::Image before = start;
    before.erase(MemoryHost::key_of(all_users));
    EXPECT_EQ(harness::differences(now, before), "");
  }
}

}  // namespace
