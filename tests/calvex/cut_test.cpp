// RecordFile::cut_to as a node beside it sees it: the bytes cut away are
// locked while they go, from the new end to the old one and not a byte
// past it, and let go of again whether the cut worked or failed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "calvex/record_file.h"
#include "host/memory_host.h"
#include "support/fault_host.h"

namespace keldramo::calvex {
namespace {

using harness::Fault;
using harness::FaultHost;
using harness::Operation;
using harness::Region;

const std::string path = "C:\\CALVEX\\MWORK\\USERS.SUP";

MemoryHost::Content numbered(std::size_t length) {
  MemoryHost::Content bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::byte>(i * 13 + 1);
  return bytes;
}

TEST(CutTo, LocksExactlyTheBytesCutAwayAndLetsThemGo) {
  struct Case {
    const char* what;
    std::size_t length;  // of the file before the cut
    std::uint64_t cut_to;
    Fault fault;
    bool cut;                     // the cut succeeds
    std::vector<Region> regions;  // locked and released, in order
  };
  const std::vector<Case> cases{
      {"whole records cut away",
       10 * 56,
       4 * 56,
       {},
       true,
       {{Operation::lock, "USERS.SUP", 224, 336}, {Operation::unlock, "USERS.SUP", 224, 336}}},
      {"a torn record at the end",
       4 * 56 + 30,
       4 * 56,
       {},
       true,
       {{Operation::lock, "USERS.SUP", 224, 30}, {Operation::unlock, "USERS.SUP", 224, 30}}},
      {"cut to nothing",
       3 * 56,
       0,
       {},
       true,
       {{Operation::lock, "USERS.SUP", 0, 168}, {Operation::unlock, "USERS.SUP", 0, 168}}},
      {"already as short", 4 * 56, 4 * 56, {}, true, {}},
      {"shorter than asked", 2 * 56, 4 * 56, {}, true, {}},
      {"the length cannot be set",
       10 * 56,
       4 * 56,
       {.operation = Operation::set_length, .nth = 1, .for_good = true},
       false,
       {{Operation::lock, "USERS.SUP", 224, 336}, {Operation::unlock, "USERS.SUP", 224, 336}}},
      {"the region stays locked elsewhere",
       10 * 56,
       4 * 56,
       {.operation = Operation::lock, .nth = 1, .for_good = true},
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryHost memory;
    const MemoryHost::Content before = numbered(c.length);
    memory.put(path, before);
    FaultHost host(c.fault, memory);
    const SharedAccess access(host, RetryPolicy{2, 10});
    RecordFile file(access, path, "USERS.SUP", 56);
    ASSERT_TRUE(file.open().ok());
    const Status cut = file.cut_to(c.cut_to);
    EXPECT_EQ(cut.ok(), c.cut);
    EXPECT_EQ(host.regions(), c.regions);
    const MemoryHost::Content* after = memory.find(path);
    ASSERT_NE(after, nullptr);
    const bool shortened = c.cut && c.cut_to < c.length;
    const MemoryHost::Content want =
        shortened
            ? MemoryHost::Content(before.begin(), before.begin() + static_cast<long>(c.cut_to))
            : before;
    EXPECT_EQ(*after, want);
    // Every region locked ends at or before the end the file had.
    for (const Region& region : host.regions())
      EXPECT_LE(region.offset + region.length, c.length) << region.offset << "+" << region.length;
  }
}

}  // namespace
}  // namespace keldramo::calvex
