// The in-memory host of the fuzz targets behaves as the real one does where
// the program depends on it.
#include "host/memory_host.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>

namespace {

using keldramo::LockKind;
using keldramo::MemoryHost;
using keldramo::OpenKind;

MemoryHost::Content bytes(std::initializer_list<int> values) {
  MemoryHost::Content content;
  for (int v : values) content.push_back(static_cast<std::byte>(v));
  return content;
}

TEST(MemoryHost, OpensOnlyWhatIsThereUnlessCreating) {
  MemoryHost host;
  host.put("C:\\BBS\\SYSDAT1.DAT", bytes({1, 2}));
  EXPECT_EQ(host.open("c:/bbs/sysdat1.dat", OpenKind::read_only).error, 0);
  EXPECT_EQ(host.open("C:\\BBS\\MWORK\\USERS.DAT", OpenKind::read_write).error, ENOENT);
  EXPECT_EQ(host.find("C:\\BBS\\MWORK\\USERS.DAT"), nullptr);
  const auto created = host.open("C:\\BBS\\MWORK\\USERS.DAT", OpenKind::create_read_write);
  ASSERT_NE(created.handle, keldramo::no_handle);
  EXPECT_EQ(host.file_length(created.handle), 0);
  // An existing file is never emptied by the creating open.
  const auto again = host.open("C:\\BBS\\SYSDAT1.DAT", OpenKind::create_read_write);
  EXPECT_EQ(host.file_length(again.handle), 2);
  EXPECT_EQ(host.open_handles(), 3u);
  host.clear();
  EXPECT_EQ(host.open_handles(), 0u);
  EXPECT_EQ(host.close(again.handle), EBADF);
}

TEST(MemoryHost, TransfersAndLengthsActLikeAFile) {
  MemoryHost host;
  host.put("F", bytes({1, 2, 3}));
  const auto file = host.open("F", OpenKind::read_write).handle;
  std::array<std::byte, 4> got{};
  EXPECT_EQ(host.read_at(file, got, 1).bytes, 2u);  // short at the end
  EXPECT_EQ(host.read_at(file, got, 9).bytes, 0u);  // past the end
  const auto two = bytes({8, 9});
  EXPECT_EQ(host.write_at(file, two, 5).bytes, 2u);  // the gap reads as zeros
  EXPECT_EQ(*host.find("F"), bytes({1, 2, 3, 0, 0, 8, 9}));
  EXPECT_EQ(host.reserve(file, 9), 0);  // room only: the length stays
  EXPECT_EQ(host.file_length(file), 7);
  EXPECT_EQ(host.reserve(file, MemoryHost::largest_file + 1), EFBIG);
  EXPECT_EQ(host.set_length(file, 2), 0);
  EXPECT_EQ(*host.find("F"), bytes({1, 2}));
  EXPECT_EQ(host.write_at(file, two, MemoryHost::largest_file).error, EFBIG);
  // a 0-byte lock is never asked for
  EXPECT_EQ(host.lock_region(file, 0, 0, LockKind::exclusive), EINVAL);
  EXPECT_EQ(host.lock_region(file, 0, 6, LockKind::exclusive), 0);
  EXPECT_EQ(host.lock_region(file, 0, 6, LockKind::shared), 0);
  EXPECT_EQ(host.close(file), 0);
  EXPECT_EQ(host.read_at(file, got, 0).error, EBADF);
}

// What a descriptor opened read-only refuses on POSIX, so that a reader
// meant to need no write access is caught here when it asks for one.
TEST(MemoryHost, AFileOpenReadOnlyOnlyReadsAndTakesSharedLocks) {
  MemoryHost host;
  host.put("F", bytes({1, 2, 3}));
  const auto file = host.open("F", OpenKind::read_only).handle;
  std::array<std::byte, 3> got{};
  EXPECT_EQ(host.read_at(file, got, 0).bytes, 3u);
  EXPECT_EQ(host.lock_region(file, 0, 3, LockKind::shared), 0);
  EXPECT_EQ(host.unlock_region(file, 0, 3), 0);
  EXPECT_EQ(host.lock_region(file, 0, 3, LockKind::exclusive), EBADF);
  EXPECT_EQ(host.write_at(file, bytes({9}), 0).error, EBADF);
  EXPECT_EQ(host.set_length(file, 1), EBADF);
  EXPECT_EQ(host.reserve(file, 8), EBADF);
  EXPECT_EQ(*host.find("F"), bytes({1, 2, 3}));
}

}  // namespace
