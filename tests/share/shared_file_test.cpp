// The shared-access layer against the real file system, with a host that
// refuses locks or opens on cue and keeps a clock instead of sleeping.
#include "share/shared_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "fixture/fixture.h"
#include "share/host.h"
#include "support/harness.h"

namespace keldramo {
namespace {

namespace fs = std::filesystem;

// Drives locked reads and writes, share opens and record writes through a host installed for the
// whole process, then judges them by the byte ranges locked, the waits counted and the bytes left
// on disk. The fixture installs a counting host before each test and puts the real one back after
// it. The counting host turns away a set number of calls itself and passes the others on, so retry
// limits are reached without sleeping. Tests about a lock held by a peer switch to the real host,
// because there real time has to pass.
struct Lock {
  std::uint64_t offset;
  std::uint64_t length;
  bool operator==(const Lock&) const = default;
};

// Counts waits instead of sleeping; refuses the first `refused_locks` lock
// attempts and the first `refused_opens` opens with `open_error`.
class WatchingHost : public ForwardingHost {
 public:
  WatchingHost() : ForwardingHost(real_host()) {}
  int refused_locks = 0;
  int refused_opens = 0;
  int open_error = EAGAIN;
  unsigned waited_ms = 0;
  int waits = 0;
  int opens = 0;
  // Holds each range passed on to the inner host, noted before its answer is known. Attempts
  // refused on cue are left out.
  std::vector<Lock> locks;
  std::vector<Lock> unlocks;

  OpenResult open(std::string_view dos_path, OpenKind kind) override {
    // Counted before the refusal, so refused tries show up too: three refusals and one success
    // make four opens.
    ++opens;
    if (refused_opens > 0) {
      --refused_opens;
      return {no_handle, open_error, std::string(dos_path)};
    }
    return inner().open(dos_path, kind);
  }
  int lock_region(Handle h, std::uint64_t offset, std::uint64_t length) override {
    if (refused_locks > 0) {
      --refused_locks;
      return EAGAIN;
    }
    locks.push_back({offset, length});
    return inner().lock_region(h, offset, length);
  }
  int unlock_region(Handle h, std::uint64_t offset, std::uint64_t length) override {
    unlocks.push_back({offset, length});
    return inner().unlock_region(h, offset, length);
  }
  void wait_ms(unsigned ms) override {
    waited_ms += ms;
    ++waits;
  }
};

class SharedFile : public ::testing::Test {
 protected:
  // The host and the retry policy outlive a test, so both are set afresh here before a test
  // changes them.
  void SetUp() override {
    use_host(watch);
    retry_policy() = RetryPolicy{};
    detect_sharing();
    fixture::write_file(dir / "DATA.DAT", fixture::Bytes(1000, std::byte{7}));
  }
  // The watching host is a member of the fixture and dies with it, so the process must stop using
  // it first.
  void TearDown() override { use_host(real_host()); }

  std::string path(const char* name) const { return (dir / name).string(); }

  harness::ScratchDir dir;
  WatchingHost watch;
};

// Two items of 10 bytes at position 300 cover bytes 300 to 319. The result counts items, not
// bytes, and the position moves on by 20.
TEST_F(SharedFile, LockedWriteLocksExactlyTheBytesItMoves) {
  StreamPtr s = share_open(path("DATA.DAT"), "r+b", deny_none);
  ASSERT_TRUE(s);
  s->position = 300;
  const std::vector<std::byte> data(20, std::byte{1});
  EXPECT_EQ(locked_write(data.data(), 10, 2, *s), 2u);
  EXPECT_EQ(watch.locks, (std::vector<Lock>{{300, 20}}));
  EXPECT_EQ(watch.unlocks, (std::vector<Lock>{{300, 20}}));
  EXPECT_EQ(s->position, 320u);
  const auto bytes = fixture::read_file(dir / "DATA.DAT");
  EXPECT_EQ(bytes[299], std::byte{7});
  EXPECT_EQ(bytes[300], std::byte{1});
  EXPECT_EQ(bytes[319], std::byte{1});
  EXPECT_EQ(bytes[320], std::byte{7});
}

// Either factor may be zero, the item count in the write and the item size in the read.
TEST_F(SharedFile, ZeroLengthTransfersTakeNoLock) {
  StreamPtr s = share_open(path("DATA.DAT"), "r+b", deny_none);
  std::byte b{};
  EXPECT_EQ(locked_write(&b, 10, 0, *s), 0u);
  EXPECT_EQ(locked_read(&b, 0, 5, *s), 0u);
  EXPECT_TRUE(watch.locks.empty());
  EXPECT_EQ(watch.waits, 0);
}

TEST_F(SharedFile, WithoutSharingNothingIsLocked) {
  // Set after SetUp has run detect_sharing, and before the open, so the whole test runs with
  // sharing off.
  sharing_active = 0;
  StreamPtr s = share_open(path("DATA.DAT"), "r+b", deny_none);
  std::byte b[4];
  EXPECT_EQ(locked_read(b, 4, 1, *s), 1u);
  EXPECT_TRUE(watch.locks.empty());
}

TEST_F(SharedFile, ARefusedLockIsTriedAgainAfterAWait) {
  // With 59 refusals the 60th and last try gets the lock. Each wait is 1000 ms under the default
  // policy, which gives 59,000 ms.
  watch.refused_locks = 59;
  StreamPtr s = share_open(path("DATA.DAT"), "r+b", deny_none);
  std::byte b[8];
  EXPECT_EQ(locked_read(b, 8, 1, *s), 1u);
  EXPECT_EQ(watch.waits, 59);
  EXPECT_EQ(watch.waited_ms, 59'000u);
}

TEST_F(SharedFile, ALockRefusedSixtyTimesTransfersNothing) {
  watch.refused_locks = 60;
  StreamPtr s = share_open(path("DATA.DAT"), "r+b", deny_none);
  s->position = 10;
  const std::byte b[8]{};
  EXPECT_EQ(locked_write(b, 8, 1, *s), 0u);
  EXPECT_EQ(watch.waits, 60);  // the last refusal's wait passes too
  // A lock that was never obtained must not be released.
  EXPECT_TRUE(watch.unlocks.empty());
  EXPECT_EQ(fixture::read_file(dir / "DATA.DAT")[10], std::byte{7});
}

TEST_F(SharedFile, OpenRetriesOnlyFailuresThatWaitingCanClear) {
  struct Row {
    int error;
    int expected_opens;  // of at most 60
  };
  for (const Row row : {Row{EAGAIN, 60}, Row{EMFILE, 60}, Row{ENOENT, 1}, Row{ENOTDIR, 1},
                        Row{EACCES, 1}, Row{EROFS, 1}, Row{EISDIR, 1}, Row{ENAMETOOLONG, 1}}) {
    SCOPED_TRACE(row.error);
    watch.opens = watch.waits = 0;
    // More than the 60 tries can use up, and set again for each row because the rows leave
    // different remainders.
    watch.refused_opens = 1000;
    watch.open_error = row.error;
    EXPECT_FALSE(share_open(path("DATA.DAT"), "r+b", deny_none));
    EXPECT_EQ(watch.opens, row.expected_opens);
    EXPECT_EQ(watch.waits, row.expected_opens == 60 ? 60 : 0);
  }
}

TEST_F(SharedFile, OpenSucceedsOnceTheBlockingFailureClears) {
  watch.refused_opens = 3;
  EXPECT_TRUE(share_open(path("DATA.DAT"), "r+b", deny_none));
  EXPECT_EQ(watch.opens, 4);
  EXPECT_EQ(watch.waits, 3);
}

TEST_F(SharedFile, CreateNeverEmptiesAnExistingFile) {
  EXPECT_FALSE(share_open(path("NEW.DAT"), "r+b", deny_none));
  EXPECT_TRUE(share_open(path("NEW.DAT"), "w+b", deny_none));
  EXPECT_TRUE(fs::exists(dir / "NEW.DAT"));
  // Unlike fopen, where "w+b" truncates, this mode makes a missing file but keeps the 1000 bytes
  // of one that is there.
  EXPECT_TRUE(share_open(path("DATA.DAT"), "w+b", deny_none));
  EXPECT_EQ(fs::file_size(dir / "DATA.DAT"), 1000u);
}

TEST_F(SharedFile, ATransferWaitsForARealPeerHoldingTheRegion) {
  // Sixty tries 50 ms apart allow about 3 seconds, well beyond the 600 ms hold. The counting host
  // would use up its tries at once.
  retry_policy() = RetryPolicy{60, 50};
  use_host(real_host());  // real waits: the peer lets go after 600 ms
  StreamPtr s = share_open(path("DATA.DAT"), "r+b", deny_none);
  auto peer = harness::hold_lock(dir / "DATA.DAT", 100, 50, 600);
  const auto start = std::chrono::steady_clock::now();
  s->position = 120;
  const std::byte b[10]{};
  EXPECT_EQ(locked_write(b, 10, 1, *s), 1u);
  // The peer took its lock before the clock was read, so slightly less than 600 ms may remain.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(peer->next_line(), "released");
}

TEST_F(SharedFile, AHeldRegionBesideTheTransferDoesNotDelayIt) {
  use_host(real_host());
  StreamPtr s = share_open(path("DATA.DAT"), "r+b", deny_none);
  auto peer = harness::hold_lock(dir / "DATA.DAT", 100, 50, 800);
  retry_policy() = RetryPolicy{1, 0};  // one try: a wait would fail the write
  // The peer holds bytes 100 to 149. Writes to 150 to 159 and 90 to 99 only touch its edges, while
  // 91 to 100 shares byte 100.
  s->position = 150;
  const std::byte b[10]{};
  EXPECT_EQ(locked_write(b, 10, 1, *s), 1u);
  s->position = 90;
  EXPECT_EQ(locked_write(b, 10, 1, *s), 1u);
  s->position = 91;
  EXPECT_EQ(locked_write(b, 10, 1, *s), 0u);  // one byte inside the held region
}

// What the check of a record write saw each time it was asked.
struct CheckSeen {
  std::size_t locks_held = 0;
  std::uint64_t length = 0;
};
// The check receives only the stream, so it finds the watching host through this pointer, which
// must be set before the record is written.
WatchingHost* checked_host = nullptr;
std::vector<CheckSeen> checks_seen;

bool record_check(Stream& stream) {
  // Locks noted minus unlocks noted gives those still held, provided each noted lock was granted.
  checks_seen.push_back({checked_host->locks.size() - checked_host->unlocks.size(),
                         static_cast<std::uint64_t>(host().file_length(stream.handle()))});
  return true;
}

TEST_F(SharedFile, ARecordWritesCheckIsMadeOnceUnderItsFirstPartsLock) {
  RecordFile file{"DATA.DAT", 30, "Unable to open: DATA.DAT", "Disk write error: DATA.DAT",
                  "Disk read error: DATA.DAT", nullptr};
  file.stream = share_open(path("DATA.DAT"), "r+b", deny_none);
  ASSERT_TRUE(file.stream);
  checked_host = &watch;
  checks_seen.clear();
  const WriteCheck check{record_check, "never"};
  const std::vector<std::byte> first(20, std::byte{1}), second(10, std::byte{2});
  const RecordPart parts[] = {{first.data(), 10, 2}, {second.data(), 10, 1}};
  // Records count from 1, so record 40 of 30 bytes starts at 39 * 30 = 1170. Its parts take 20
  // bytes there and 10 at 1190, and the file grows from 1000 to 1200 bytes.
  write_record(file, 40, parts, &check);
  EXPECT_EQ(checks_seen.size(), 1u);
  EXPECT_EQ(checks_seen[0].locks_held, 1u);
  EXPECT_EQ(checks_seen[0].length, 1000u);  // looked at before the record went in
  EXPECT_EQ(watch.locks, (std::vector<Lock>{{1170, 20}, {1190, 10}}));
  const auto bytes = fixture::read_file(dir / "DATA.DAT");
  ASSERT_EQ(bytes.size(), 1200u);
  EXPECT_EQ(bytes[1170], std::byte{1});
  EXPECT_EQ(bytes[1199], std::byte{2});
}

TEST_F(SharedFile, ANodesDenyingOpenMarkMakesTheOpenWait) {
  // An emulator marks a deny-write open with a read lock on the byte at
  // 4 GiB; a deny-none read-write open must not go ahead beside it.
  use_host(real_host());
  // Three tries with 10 ms waits give up long before the peer's 800 ms are over, so the first open
  // fails.
  retry_policy() = RetryPolicy{3, 10};
  {
    auto peer = harness::hold_lock(dir / "DATA.DAT", 0x1'0000'0000ULL, 1, 800, true);
    EXPECT_FALSE(share_open(path("DATA.DAT"), "r+b", deny_none));
  }
  // The peer went out of scope with the block above, and the same open now succeeds, so the mark
  // alone had stopped it.
  EXPECT_TRUE(share_open(path("DATA.DAT"), "r+b", deny_none));
}

}  // namespace
}  // namespace keldramo
