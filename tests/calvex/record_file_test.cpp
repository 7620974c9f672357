// The shared-access layer against the real file system, with a host that
// refuses locks or opens on cue and keeps a clock instead of sleeping.
#include "calvex/record_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "fixture/fixture.h"
#include "host/host.h"
#include "support/fault_host.h"
#include "support/harness.h"

namespace keldramo::calvex {
namespace {

namespace fs = std::filesystem;

using harness::FaultHost;
using harness::Operation;
using harness::Region;

class SharedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::write_file(dir / "DATA.DAT", fixture::Bytes(1000, std::byte{7}));
  }

  std::string path(const char* name) const { return (dir / name).string(); }
  // Opens through the fault host, with the production policy.
  StreamPtr open(const char* name, OpenKind kind = OpenKind::read_write) {
    return access.share_open(path(name), kind).stream;
  }

  harness::ScratchDir dir;
  FaultHost watch;
  SharedAccess access{watch, RetryPolicy{}};
};

TEST_F(SharedFile, LockedWriteLocksExactlyTheBytesItMoves) {
  StreamPtr s = open("DATA.DAT");
  ASSERT_TRUE(s);
  s->position = 300;
  const std::vector<std::byte> data(20, std::byte{1});
  EXPECT_EQ(access.locked_write(data.data(), 10, 2, *s).items, 2u);
  EXPECT_EQ(watch.regions(), (std::vector<Region>{{Operation::lock, "DATA.DAT", 300, 20},
                                                  {Operation::unlock, "DATA.DAT", 300, 20}}));
  EXPECT_EQ(s->position, 320u);
  const auto bytes = fixture::read_file(dir / "DATA.DAT");
  EXPECT_EQ(bytes[299], std::byte{7});
  EXPECT_EQ(bytes[300], std::byte{1});
  EXPECT_EQ(bytes[319], std::byte{1});
  EXPECT_EQ(bytes[320], std::byte{7});
}

TEST_F(SharedFile, ZeroLengthTransfersTakeNoLock) {
  StreamPtr s = open("DATA.DAT");
  std::byte b{};
  EXPECT_EQ(access.locked_write(&b, 10, 0, *s).items, 0u);
  EXPECT_EQ(access.locked_read(&b, 0, 5, *s).items, 0u);
  EXPECT_EQ(watch.calls(Operation::lock), 0u);
  EXPECT_TRUE(watch.waits().empty());
}

TEST_F(SharedFile, ARefusedLockIsTriedAgainAfterAWait) {
  watch.reset({.operation = Operation::lock, .first = 59});
  StreamPtr s = open("DATA.DAT");
  std::byte b[8];
  EXPECT_EQ(access.locked_read(b, 8, 1, *s).items, 1u);
  EXPECT_EQ(watch.waits(), std::vector<unsigned>(59, 1000));
  EXPECT_EQ(watch.calls(Operation::lock), 60u);
}

TEST_F(SharedFile, ALockRefusedSixtyTimesTransfersNothing) {
  watch.reset({.operation = Operation::lock, .first = 60});
  StreamPtr s = open("DATA.DAT");
  s->position = 10;
  const std::byte b[8]{};
  const Moved moved = access.locked_write(b, 8, 1, *s);
  EXPECT_EQ(moved.items, 0u);
  EXPECT_EQ(moved.error, EAGAIN);        // another process held it through every try
  EXPECT_EQ(watch.waits().size(), 60u);  // the last refusal's wait passes too
  EXPECT_TRUE(watch.regions().empty());
  EXPECT_EQ(fixture::read_file(dir / "DATA.DAT")[10], std::byte{7});
}

// Another process's lock passes; a lock the system refuses for what the
// request is (a bad offset or length, a descriptor that cannot hold it)
// never does, and is not asked for again for a minute.
TEST_F(SharedFile, OnlyALockThatAnotherProcessHoldsIsWaitedFor) {
  struct Row {
    int error;
    bool waited_for;
  };
  for (const Row row : {Row{EAGAIN, true}, Row{EACCES, true}, Row{EDEADLK, true}, Row{ENOLCK, true},
                        Row{EINVAL, false}, Row{EBADF, false}, Row{EOVERFLOW, false}}) {
    SCOPED_TRACE(row.error);
    watch.reset({.operation = Operation::lock, .nth = 1, .for_good = true, .error = row.error});
    StreamPtr s = open("DATA.DAT");
    ASSERT_TRUE(s);
    std::byte b[8]{};
    const Moved moved = access.locked_read(b, 8, 1, *s);
    EXPECT_EQ(moved.items, 0u);
    EXPECT_EQ(moved.error, row.waited_for ? EAGAIN : row.error);
    EXPECT_EQ(watch.calls(Operation::lock), row.waited_for ? 60u : 1u);
    EXPECT_EQ(watch.waits().size(), row.waited_for ? 60u : 0u);
    EXPECT_EQ(moved.lasting, !row.waited_for);
  }
}

// A record write whose lock no wait can give fails on its first pass,
// naming the reason, and writes nothing.
TEST_F(SharedFile, ARecordWriteWhoseLockCannotBeHadFailsAtOnceWithTheReason) {
  RecordFile file(access, path("DATA.DAT"), "DATA.DAT", 10, true);
  ASSERT_TRUE(file.open().ok());
  watch.reset({.operation = Operation::lock, .nth = 1, .for_good = true, .error = EINVAL});
  const std::vector<std::byte> record(10, std::byte{1});
  const RecordPart parts[] = {{record.data(), 10, 1}};
  const Status written = file.write(101, parts);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.failure().kind, FailureKind::write);
  EXPECT_EQ(written.failure().error, EINVAL);
  EXPECT_EQ(watch.calls(Operation::lock), 1u);
  EXPECT_TRUE(watch.waits().empty());
  EXPECT_EQ(fixture::read_file(dir / "DATA.DAT"), fixture::Bytes(1000, std::byte{7}));
}

TEST_F(SharedFile, OpenRetriesOnlyFailuresThatWaitingCanClear) {
  struct Row {
    int error;
    int expected_opens;  // of at most 60
  };
  for (const Row row : {Row{EAGAIN, 60}, Row{EMFILE, 60}, Row{ENOENT, 1}, Row{ENOTDIR, 1},
                        Row{EACCES, 1}, Row{EROFS, 1}, Row{EISDIR, 1}, Row{ENAMETOOLONG, 1}}) {
    SCOPED_TRACE(row.error);
    watch.reset({.operation = Operation::open, .nth = 1, .for_good = true, .error = row.error});
    EXPECT_FALSE(open("DATA.DAT"));
    EXPECT_EQ(watch.calls(Operation::open), static_cast<unsigned long>(row.expected_opens));
    EXPECT_EQ(watch.waits().size(), row.expected_opens == 60 ? 60u : 0u);
  }
}

TEST_F(SharedFile, OpenSucceedsOnceTheBlockingFailureClears) {
  watch.reset({.operation = Operation::open, .first = 3, .error = EAGAIN});
  EXPECT_TRUE(open("DATA.DAT"));
  EXPECT_EQ(watch.calls(Operation::open), 4u);
  EXPECT_EQ(watch.waits().size(), 3u);
}

TEST_F(SharedFile, CreateNeverEmptiesAnExistingFile) {
  EXPECT_FALSE(open("NEW.DAT"));
  EXPECT_TRUE(open("NEW.DAT", OpenKind::create_read_write));
  EXPECT_TRUE(fs::exists(dir / "NEW.DAT"));
  EXPECT_TRUE(open("DATA.DAT", OpenKind::create_read_write));
  EXPECT_EQ(fs::file_size(dir / "DATA.DAT"), 1000u);
}

// The peer that holds these regions is a POSIX program taking fcntl locks:
// POSIX only. The Windows host's own tests wait for its LockFileEx peer.
#ifndef _WIN32
TEST_F(SharedFile, ATransferWaitsForARealPeerHoldingTheRegion) {
  // Real waits; the peer lets go at the third, and the transfer is made
  // once it has.
  std::unique_ptr<harness::Process> peer;
  int waits = 0;
  const SharedAccess real(default_host(), RetryPolicy{60, 50, [&](const WaitNotice&) {
                                                        if (++waits == 3) peer->close_input();
                                                        return true;
                                                      }});
  StreamPtr s = real.share_open(path("DATA.DAT"), OpenKind::read_write).stream;
  peer = harness::hold_lock_until_told(dir / "DATA.DAT", 100, 50);
  s->position = 120;
  const std::byte b[10]{};
  EXPECT_EQ(real.locked_write(b, 10, 1, *s).items, 1u);
  EXPECT_GE(waits, 3);
  peer->close_input();  // where the waits did not have it let go
  EXPECT_EQ(peer->next_line(), "released");
}

TEST_F(SharedFile, AHeldRegionBesideTheTransferDoesNotDelayIt) {
  const SharedAccess real(default_host(), RetryPolicy{1, 0});  // one try: a wait would fail
  StreamPtr s = real.share_open(path("DATA.DAT"), OpenKind::read_write).stream;
  auto peer = harness::hold_lock_until_told(dir / "DATA.DAT", 100, 50);
  s->position = 150;
  const std::byte b[10]{};
  EXPECT_EQ(real.locked_write(b, 10, 1, *s).items, 1u);
  s->position = 90;
  EXPECT_EQ(real.locked_write(b, 10, 1, *s).items, 1u);
  s->position = 91;
  EXPECT_EQ(real.locked_write(b, 10, 1, *s).items, 0u);  // one byte inside the held region
}
#endif  // _WIN32

// What the check of a record write saw each time it was asked.
struct CheckSeen {
  std::size_t locks_held = 0;
  std::uint64_t length = 0;
};

TEST_F(SharedFile, ARecordWritesCheckIsMadeOnceUnderItsFirstPartsLock) {
  RecordFile file(access, path("DATA.DAT"), "DATA.DAT", 30);
  ASSERT_TRUE(file.open().ok());
  std::vector<CheckSeen> checks_seen;
  const WriteCheck check{
      [&](Stream& stream) {
        checks_seen.push_back(
            {watch.regions(Operation::lock).size() - watch.regions(Operation::unlock).size(),
             static_cast<std::uint64_t>(watch.file_length(stream.handle()))});
        return true;
      },
      FailureKind::users_added};
  const std::vector<std::byte> first(20, std::byte{1}), second(10, std::byte{2});
  const RecordPart parts[] = {{first.data(), 10, 2}, {second.data(), 10, 1}};
  EXPECT_TRUE(file.write(40, parts, &check).ok());
  EXPECT_EQ(checks_seen.size(), 1u);
  EXPECT_EQ(checks_seen[0].locks_held, 1u);
  EXPECT_EQ(checks_seen[0].length, 1000u);  // looked at before the record went in
  EXPECT_EQ(watch.regions(Operation::lock),
            (std::vector<Region>{{Operation::lock, "DATA.DAT", 1170, 20},
                                 {Operation::lock, "DATA.DAT", 1190, 10}}));
  const auto bytes = fixture::read_file(dir / "DATA.DAT");
  ASSERT_EQ(bytes.size(), 1200u);
  EXPECT_EQ(bytes[1170], std::byte{1});
  EXPECT_EQ(bytes[1199], std::byte{2});
}

// The mark is a POSIX emulator's, held by the POSIX peer: Windows refuses
// a denied open itself, which the Windows host's own tests show.
#ifndef _WIN32
TEST_F(SharedFile, ANodesDenyingOpenMarkMakesTheOpenWait) {
  // An emulator marks a deny-write open with a read lock on the byte at
  // 4 GiB; a deny-none read-write open must not go ahead beside it.
  const SharedAccess real(default_host(), RetryPolicy{3, 10});
  {
    // Held until the peer goes at the end of the block.
    auto peer = harness::hold_lock_until_told(dir / "DATA.DAT", 0x1'0000'0000ULL, 1, true);
    EXPECT_FALSE(real.share_open(path("DATA.DAT"), OpenKind::read_write).stream);
  }
  EXPECT_TRUE(real.share_open(path("DATA.DAT"), OpenKind::read_write).stream);
}
#endif  // _WIN32

}  // namespace
}  // namespace keldramo::calvex
