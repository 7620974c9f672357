// What every host promises (host/host.h), checked the same way on each: the
// in-memory host of the fuzz targets and the power cuts, and the machine's
// own host (PosixHost, or Win32Host in the Windows build under wine) on a
// scratch directory. A test here holds on every host; what one platform
// does of its own (links, pipes, a node's locks, paths past 260
// characters) stays in that host's own tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "host/host.h"
#include "host/memory_host.h"
#include "support/byte_list.h"
#include "support/harness.h"
#ifdef _WIN32
#include "host/win32_host.h"
#else
#include "host/posix_host.h"
#endif

namespace {

namespace fs = std::filesystem;
using harness::bytes;
using keldramo::Handle;
using keldramo::IoResult;
using keldramo::LockKind;
using keldramo::no_handle;
using keldramo::OpenKind;
using keldramo::OpenResult;
using Bytes = std::vector<std::byte>;

// Where a test's files live, and a look at them from outside the host:
// files put there as if they had been on the disk before, and read back
// without the host. Names are DOS texts below the place's directory
// (SUB\F).
struct MemoryPlace {
  static constexpr const char* name = "Memory";
  keldramo::MemoryHost host;
  std::string dir() const { return "C:\\D\\"; }
  void put(const std::string& file, const Bytes& content) { host.put(dir() + file, content); }
  std::optional<Bytes> content(const std::string& file) const {
    const keldramo::MemoryHost::Content* found = host.find(dir() + file);
    return found ? std::optional<Bytes>(*found) : std::nullopt;
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& [key, content] : host.current_image()) names.push_back(key);
    return names;
  }
};

template <class MachineHost>
struct DiskPlace {
  harness::ScratchDir scratch;
  MachineHost host;
  std::string dir() const { return scratch.path().string() + "\\"; }
  fs::path outside(std::string file) const {
    std::replace(file.begin(), file.end(), '\\', '/');
    return scratch.path() / fs::path(file);
  }
  void put(const std::string& file, const Bytes& content) {
    fixture::write_file(outside(file), content);
  }
  std::optional<Bytes> content(const std::string& file) const {
    const fs::path path = outside(file);
    if (!fs::is_regular_file(path)) return std::nullopt;
    return fixture::read_file(path);
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(scratch.path()))
      names.push_back(entry.path().lexically_relative(scratch.path()).generic_string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

#ifdef _WIN32
struct MachinePlace : DiskPlace<keldramo::Win32Host> {
  static constexpr const char* name = "Win32";
};
#else
struct MachinePlace : DiskPlace<keldramo::PosixHost> {
  static constexpr const char* name = "Posix";
};
#endif

template <class Place>
class HostContract : public ::testing::Test {
 protected:
  keldramo::Host& host() { return place.host; }
  std::string at(const std::string& file) const { return place.dir() + file; }
  // Opens the file, failing the test when it does not open.
  Handle opened(const std::string& file, OpenKind kind) {
    const OpenResult result = host().open(at(file), kind);
    EXPECT_NE(result.handle, no_handle) << file << ": error " << result.error;
    EXPECT_EQ(result.error, 0) << file;
    return result.handle;
  }
  Bytes read(Handle handle, std::size_t size, std::uint64_t offset) {
    Bytes got(size);
    const IoResult result = host().read_at(handle, got, offset);
    EXPECT_EQ(result.error, 0);
    got.resize(result.bytes);
    return got;
  }

  Place place;
};

struct PlaceNames {
  template <class Place>
  static std::string GetName(int) {
    return Place::name;
  }
};

using Places = ::testing::Types<MemoryPlace, MachinePlace>;
TYPED_TEST_SUITE(HostContract, Places, PlaceNames);

const OpenKind every_kind[] = {OpenKind::read_only,          OpenKind::read_write,
                               OpenKind::create_read_write,  OpenKind::read_only_no_link,
                               OpenKind::read_write_no_link, OpenKind::create_read_write_no_link};

bool creates(OpenKind kind) { return keldramo::base_kind(kind) == OpenKind::create_read_write; }

// A file that is there opens in every kind whatever the case of its name,
// and none empties it; one that is not there is made, empty, only by the
// kinds that create.
TYPED_TEST(HostContract, OpensWhatIsThereAndMakesOnlyWhenAsked) {
  this->place.put("DATA.DAT", bytes({1, 2, 3}));
  for (const OpenKind kind : every_kind) {
    SCOPED_TRACE(static_cast<int>(kind));
    const Handle there = this->opened("data.dat", kind);
    EXPECT_EQ(this->host().file_length(there), 3);
    EXPECT_EQ(this->host().check_share(there), 0);  // nobody denies it
    EXPECT_EQ(this->host().close(there), 0);

    const std::string missing = "NEW" + std::to_string(static_cast<int>(kind)) + ".DAT";
    const OpenResult result = this->host().open(this->at(missing), kind);
    if (creates(kind)) {
      ASSERT_NE(result.handle, no_handle) << result.error;
      EXPECT_EQ(this->host().file_length(result.handle), 0);
      EXPECT_EQ(this->place.content(missing), Bytes{});
      EXPECT_EQ(this->host().write_at(result.handle, bytes({5}), 0).bytes, 1u);
      EXPECT_EQ(this->host().close(result.handle), 0);
      EXPECT_EQ(this->place.content(missing), bytes({5}));
    } else {
      EXPECT_EQ(result.handle, no_handle);
      EXPECT_EQ(result.error, ENOENT);
      EXPECT_EQ(this->place.content(missing), std::nullopt);
    }
  }
  EXPECT_EQ(this->place.content("DATA.DAT"), bytes({1, 2, 3}));
}

TYPED_TEST(HostContract, ADirectoryIsOpenedAsNoFileInAnyKind) {
  this->place.put("SUB\\F", bytes({1}));
  const auto before = this->place.files();
  for (const OpenKind kind : every_kind) {
    SCOPED_TRACE(static_cast<int>(kind));
    const OpenResult result = this->host().open(this->at("SUB"), kind);
    EXPECT_EQ(result.handle, no_handle);
    EXPECT_EQ(result.error, EISDIR);
  }
  EXPECT_EQ(this->place.files(), before);
}

// Every transfer names its own offset: none moves another, and asking the
// length moves none. A write past the end leaves zeros in the gap; a read
// at the end is short, past it empty, neither an error.
TYPED_TEST(HostContract, TransfersNameTheirOffsetsAndTheLengthFollowsThem) {
  this->place.put("F", Bytes(10, std::byte{1}));
  keldramo::Host& host = this->host();
  const Handle h = this->opened("F", OpenKind::read_write);
  EXPECT_EQ(host.file_length(h), 10);
  const Bytes three(3, std::byte{7});
  EXPECT_EQ(host.write_at(h, three, 2).bytes, 3u);
  EXPECT_EQ(host.file_length(h), 10);
  EXPECT_EQ(host.write_at(h, three, 20).bytes, 3u);
  EXPECT_EQ(host.file_length(h), 23);
  EXPECT_EQ(this->read(h, 4, 1), bytes({1, 7, 7, 7}));
  EXPECT_EQ(this->read(h, 4, 18), bytes({0, 0, 7, 7}));
  EXPECT_EQ(this->read(h, 8, 21), bytes({7, 7}));  // short at the end
  EXPECT_EQ(this->read(h, 8, 23), Bytes{});
  EXPECT_EQ(this->read(h, 8, 100), Bytes{});
  const IoResult nothing = host.write_at(h, Bytes{}, 5);
  EXPECT_EQ(nothing.bytes, 0u);
  EXPECT_EQ(nothing.error, 0);
  EXPECT_EQ(host.file_length(h), 23);
  EXPECT_EQ(host.close(h), 0);
  Bytes expected(23, std::byte{0});
  std::fill(expected.begin(), expected.begin() + 10, std::byte{1});
  std::fill(expected.begin() + 2, expected.begin() + 5, std::byte{7});
  std::fill(expected.begin() + 20, expected.end(), std::byte{7});
  EXPECT_EQ(this->place.content("F"), expected);
}

// Two opens of one file are one file: what one writes the other reads.
TYPED_TEST(HostContract, TwoOpensOfAFileSeeOneContent) {
  this->place.put("F", bytes({1, 2, 3}));
  const Handle writer = this->opened("F", OpenKind::read_write);
  const Handle reader = this->opened("F", OpenKind::read_only);
  EXPECT_NE(writer, reader);
  EXPECT_EQ(this->host().write_at(writer, bytes({9, 9}), 2).bytes, 2u);
  EXPECT_EQ(this->host().file_length(reader), 4);
  EXPECT_EQ(this->read(reader, 8, 0), bytes({1, 2, 9, 9}));
  EXPECT_EQ(this->host().close(writer), 0);
  EXPECT_EQ(this->host().close(reader), 0);
}

TYPED_TEST(HostContract, SetLengthCutsAndExtendsWithZeros) {
  this->place.put("F", bytes({1, 2, 3, 4, 5, 6}));
  const Handle h = this->opened("F", OpenKind::read_write);
  EXPECT_EQ(this->host().set_length(h, 2), 0);
  EXPECT_EQ(this->host().file_length(h), 2);
  EXPECT_EQ(this->host().set_length(h, 5), 0);
  EXPECT_EQ(this->host().file_length(h), 5);
  EXPECT_EQ(this->read(h, 8, 0), bytes({1, 2, 0, 0, 0}));
  EXPECT_EQ(this->host().set_length(h, 0), 0);
  EXPECT_EQ(this->host().file_length(h), 0);
  EXPECT_EQ(this->host().close(h), 0);
  EXPECT_EQ(this->place.content("F"), Bytes{});
}

// Room only: a reservation larger or smaller than the file changes neither
// its length nor its content.
TYPED_TEST(HostContract, AReservationKeepsTheFilesLengthAndContent) {
  const Bytes before(12, std::byte{0x5A});
  this->place.put("F", before);
  const Handle h = this->opened("F", OpenKind::read_write);
  for (const std::uint64_t length : {std::uint64_t{1} << 20, std::uint64_t{3}, std::uint64_t{0}})
    EXPECT_EQ(this->host().reserve(h, length), 0) << length;
  EXPECT_EQ(this->host().file_length(h), 12);
  EXPECT_EQ(this->host().close(h), 0);
  EXPECT_EQ(this->place.content("F"), before);
}

// A file open read-only reads, and under a shared lock, but neither writes
// nor changes its length, nor holds an exclusive lock (EBADF, as a POSIX
// descriptor open read-only cannot).
TYPED_TEST(HostContract, AFileOpenReadOnlyOnlyReadsAndTakesSharedLocks) {
  this->place.put("F", bytes({1, 2, 3}));
  for (const OpenKind kind : {OpenKind::read_only, OpenKind::read_only_no_link}) {
    SCOPED_TRACE(static_cast<int>(kind));
    keldramo::Host& host = this->host();
    const Handle h = this->opened("F", kind);
    EXPECT_EQ(this->read(h, 3, 0), bytes({1, 2, 3}));
    EXPECT_EQ(host.lock_region(h, 0, 3, LockKind::shared), 0);
    EXPECT_EQ(host.unlock_region(h, 0, 3), 0);
    EXPECT_EQ(host.lock_region(h, 0, 3, LockKind::exclusive), EBADF);
    const IoResult written = host.write_at(h, bytes({9}), 0);
    EXPECT_EQ(written.bytes, 0u);
    EXPECT_NE(written.error, 0);
    EXPECT_NE(host.set_length(h, 1), 0);
    EXPECT_EQ(host.file_length(h), 3);
    EXPECT_EQ(host.close(h), 0);
  }
  EXPECT_EQ(this->place.content("F"), bytes({1, 2, 3}));
}

// A lock of no bytes would mean "to the end and beyond" to fcntl: it is
// never asked for, and refused. Any other is taken and let go, past the
// file's end too.
TYPED_TEST(HostContract, ALockOfNoBytesIsRefusedAndOthersAreTakenAndLetGo) {
  this->place.put("F", Bytes(64, std::byte{1}));
  keldramo::Host& host = this->host();
  const Handle h = this->opened("F", OpenKind::read_write);
  EXPECT_EQ(host.lock_region(h, 0, 0, LockKind::exclusive), EINVAL);
  EXPECT_EQ(host.lock_region(h, 0, 0, LockKind::shared), EINVAL);
  EXPECT_EQ(host.unlock_region(h, 0, 0), EINVAL);
  for (const LockKind kind : {LockKind::exclusive, LockKind::shared}) {
    EXPECT_EQ(host.lock_region(h, 16, 16, kind), 0);
    EXPECT_EQ(host.unlock_region(h, 16, 16), 0);
    EXPECT_EQ(host.lock_region(h, 1000, 256, kind), 0);  // beyond the end
    EXPECT_EQ(host.unlock_region(h, 1000, 256), 0);
  }
  EXPECT_EQ(host.close(h), 0);
  EXPECT_EQ(this->place.content("F"), Bytes(64, std::byte{1}));
}

TYPED_TEST(HostContract, SyncsChangeNothingAndSucceed) {
  const Handle h = this->opened("NEW.DAT", OpenKind::create_read_write);
  EXPECT_EQ(this->host().write_at(h, bytes({4, 5}), 0).bytes, 2u);
  EXPECT_EQ(this->host().sync(h), 0);
  EXPECT_EQ(this->host().sync_directory(this->place.dir()), 0);
  EXPECT_EQ(this->host().file_length(h), 2);
  EXPECT_EQ(this->host().close(h), 0);
  EXPECT_EQ(this->place.content("NEW.DAT"), bytes({4, 5}));
}

TYPED_TEST(HostContract, RemoveTakesAFileAwayAndNamesOneThatIsNotThere) {
  this->place.put("KELDRAMO.JNL", bytes({1}));
  this->place.put("KEPT.DAT", bytes({2}));
  EXPECT_EQ(this->host().remove(this->at("keldramo.jnl")), 0);
  EXPECT_EQ(this->place.content("KELDRAMO.JNL"), std::nullopt);
  EXPECT_EQ(this->host().open(this->at("KELDRAMO.JNL"), OpenKind::read_only).error, ENOENT);
  EXPECT_EQ(this->host().remove(this->at("KELDRAMO.JNL")), ENOENT);
  EXPECT_EQ(this->host().remove(this->at("NOWHERE\\KELDRAMO.JNL")), ENOENT);
  EXPECT_EQ(this->place.content("KEPT.DAT"), bytes({2}));
}

// A rename gives the file its new name, replacing a file there; the old
// name is then free. A file the program alone uses is renamed while it is
// open, and its handle goes on at the new name. Nothing at the old name, or
// a directory at the new one, is refused and changes nothing.
TYPED_TEST(HostContract, RenameReplacesTheFileAtTheNewName) {
  keldramo::Host& host = this->host();
  this->place.put("KELDRAMO.JNL", bytes({1, 2, 3}));
  this->place.put("SUB\\F", bytes({4}));
  const Handle h = this->opened("KELDRAMO.JN$", OpenKind::create_read_write_no_link);
  EXPECT_EQ(host.write_at(h, bytes({5, 6}), 0).bytes, 2u);
  EXPECT_EQ(host.sync(h), 0);
  EXPECT_EQ(host.rename(this->at("KELDRAMO.JN$"), this->at("keldramo.jnl")), 0);
  EXPECT_EQ(host.sync_directory(this->place.dir()), 0);
  EXPECT_EQ(this->place.content("KELDRAMO.JN$"), std::nullopt);
  EXPECT_EQ(this->place.content("KELDRAMO.JNL"), bytes({5, 6}));
  EXPECT_EQ(host.write_at(h, bytes({7}), 2).bytes, 1u);
  EXPECT_EQ(host.close(h), 0);
  EXPECT_EQ(this->place.content("KELDRAMO.JNL"), bytes({5, 6, 7}));
  // To a name where nothing is.
  EXPECT_EQ(host.rename(this->at("KELDRAMO.JNL"), this->at("NEW.JNL")), 0);
  EXPECT_EQ(this->place.content("KELDRAMO.JNL"), std::nullopt);
  EXPECT_EQ(this->place.content("NEW.JNL"), bytes({5, 6, 7}));
  EXPECT_EQ(host.open(this->at("KELDRAMO.JNL"), OpenKind::read_only).error, ENOENT);
  const auto before = this->place.files();
  EXPECT_EQ(host.rename(this->at("KELDRAMO.JNL"), this->at("OTHER.JNL")), ENOENT);
  EXPECT_EQ(host.rename(this->at("NEW.JNL"), this->at("SUB")), EISDIR);
  EXPECT_EQ(this->place.files(), before);
  EXPECT_EQ(this->place.content("NEW.JNL"), bytes({5, 6, 7}));
}

// Two handles on one file are on the same file, whatever the name opened;
// a handle on another file is not, nor is a file put in a renamed one's
// place; a renamed file keeps its identity. A closed handle has none.
TYPED_TEST(HostContract, IdentityTellsWhetherTwoHandlesAreOnOneFile) {
  keldramo::Host& host = this->host();
  this->place.put("KELDRAMO.JNL", bytes({1}));
  this->place.put("OTHER.JNL", bytes({1}));
  const Handle first = this->opened("KELDRAMO.JNL", OpenKind::read_write_no_link);
  const Handle second = this->opened("keldramo.jnl", OpenKind::read_only_no_link);
  const Handle other = this->opened("OTHER.JNL", OpenKind::read_only);
  const keldramo::FileIdentity id = host.identity(first);
  EXPECT_EQ(id.error, 0);
  EXPECT_TRUE(keldramo::same_file(id, host.identify(this->at("KELDRAMO.JNL"))));
  EXPECT_TRUE(keldramo::same_file(id, host.identity(second)));
  EXPECT_FALSE(keldramo::same_file(id, host.identity(other)));
  EXPECT_EQ(host.close(second), 0);
  EXPECT_EQ(host.close(other), 0);
  EXPECT_EQ(host.rename(this->at("KELDRAMO.JNL"), this->at("MOVED.JNL")), 0);
  this->place.put("KELDRAMO.JNL", bytes({1}));
  const Handle moved = this->opened("MOVED.JNL", OpenKind::read_only_no_link);
  const Handle in_its_place = this->opened("KELDRAMO.JNL", OpenKind::read_only_no_link);
  EXPECT_TRUE(keldramo::same_file(id, host.identity(moved)));
  EXPECT_FALSE(keldramo::same_file(id, host.identity(in_its_place)));
  for (const Handle h : {first, moved, in_its_place}) EXPECT_EQ(host.close(h), 0);
  EXPECT_EQ(host.identity(first).error, EBADF);
  EXPECT_FALSE(keldramo::same_file(host.identity(first), host.identity(first)));
}

// The host path an open gave, made absolute, opens the same file; one
// absolute already stays as it is.
TYPED_TEST(HostContract, AnAbsolutePathNamesTheFileTheOpenGave) {
  keldramo::Host& host = this->host();
  this->place.put("DATA.DAT", bytes({1}));
  const OpenResult opened = host.open(this->at("DATA.DAT"), OpenKind::read_only);
  ASSERT_NE(opened.handle, no_handle);
  const std::string absolute = host.absolute_path(opened.host_path);
  EXPECT_EQ(host.absolute_path(absolute), absolute);
  const OpenResult again = host.open(absolute, OpenKind::read_only);
  ASSERT_NE(again.handle, no_handle) << absolute;
  EXPECT_TRUE(keldramo::same_file(host.identity(opened.handle), host.identity(again.handle)));
  EXPECT_EQ(host.close(again.handle), 0);
  EXPECT_EQ(host.close(opened.handle), 0);
}

// Told without creating anything: a file there, or one not there beside
// files that are, could be written; a directory could not.
TYPED_TEST(HostContract, WhetherAFileCouldBeWrittenIsToldWithoutCreatingIt) {
  this->place.put("SUB\\F", bytes({1}));
  this->place.put("DATA.DAT", bytes({1}));
  const auto before = this->place.files();
  EXPECT_EQ(this->host().check_writable(this->at("DATA.DAT")), 0);
  EXPECT_EQ(this->host().check_writable(this->at("REPORT.CSV")), 0);
  EXPECT_EQ(this->host().check_writable(this->at("SUB\\REPORT.CSV")), 0);
  EXPECT_EQ(this->host().check_writable(this->at("SUB")), EISDIR);
  EXPECT_EQ(this->host().check_writable(this->at("SUB\\")), EISDIR);
  EXPECT_EQ(this->place.files(), before);
}

// A file is identified as itself whatever the case its name is given in;
// one not there by where it would be made, so that two paths that would
// make one file are one, and it is told from a file made beside it or
// below another directory. Nothing is made by asking.
TYPED_TEST(HostContract, AFileIsIdentifiedAsItselfAndOneNotThereByWhereItWouldBeMade) {
  this->place.put("DATA.DAT", bytes({1}));
  this->place.put("OTHER.DAT", bytes({2}));
  this->place.put("SUB\\F", bytes({3}));
  const auto before = this->place.files();
  keldramo::Host& host = this->host();
  const auto id = [&](const std::string& file) { return host.identify(this->at(file)); };
  const keldramo::FileIdentity data = id("DATA.DAT");
  EXPECT_EQ(data.error, 0);
  EXPECT_TRUE(data.exists);
  EXPECT_TRUE(keldramo::same_file(data, id("data.dat")));
  EXPECT_FALSE(keldramo::same_file(data, id("OTHER.DAT")));
  EXPECT_FALSE(keldramo::same_file(data, id("SUB\\F")));

  const keldramo::FileIdentity missing = id("NEW.DAT");
  EXPECT_EQ(missing.error, 0);
  EXPECT_FALSE(missing.exists);
  EXPECT_TRUE(keldramo::same_file(missing, id("new.dat")));
  for (const char* other : {"NEW2.DAT", "SUB\\NEW.DAT", "DATA.DAT"})
    EXPECT_FALSE(keldramo::same_file(missing, id(other))) << other;
  EXPECT_EQ(this->place.files(), before);

  // Made under one spelling, it is what the other opens.
  const Handle made = this->opened("new.dat", OpenKind::create_read_write);
  EXPECT_EQ(host.close(made), 0);
  const keldramo::FileIdentity there = id("NEW.DAT");
  EXPECT_TRUE(there.exists);
  EXPECT_TRUE(keldramo::same_file(there, id("new.dat")));
  EXPECT_FALSE(keldramo::same_file(there, data));
}

TYPED_TEST(HostContract, ADirectoryWithFilesHasFreeSpace) {
  this->place.put("F", bytes({1}));
  EXPECT_GT(this->host().free_space(this->place.dir()), 0);
}

// A closed handle, or none, is refused by every call (EBADF), a second
// close too, and changes nothing.
TYPED_TEST(HostContract, AClosedHandleIsRefusedByEveryCall) {
  this->place.put("F", bytes({1, 2}));
  keldramo::Host& host = this->host();
  const Handle closed = this->opened("F", OpenKind::read_write);
  EXPECT_EQ(host.close(closed), 0);
  for (const Handle h : {closed, no_handle}) {
    SCOPED_TRACE(h);
    std::array<std::byte, 2> into{};
    EXPECT_EQ(host.read_at(h, into, 0).error, EBADF);
    EXPECT_EQ(host.write_at(h, bytes({9}), 0).error, EBADF);
    EXPECT_EQ(host.file_length(h), -EBADF);
    EXPECT_EQ(host.sync(h), EBADF);
    EXPECT_EQ(host.reserve(h, 8), EBADF);
    EXPECT_EQ(host.set_length(h, 0), EBADF);
    EXPECT_EQ(host.lock_region(h, 0, 1, LockKind::shared), EBADF);
    EXPECT_EQ(host.unlock_region(h, 0, 1), EBADF);
    EXPECT_EQ(host.identity(h).error, EBADF);
    EXPECT_EQ(host.close(h), EBADF);
  }
  EXPECT_EQ(this->place.content("F"), bytes({1, 2}));
}

// Blocks of any size, none too; a grown block keeps what it held.
TYPED_TEST(HostContract, HeapBlocksKeepTheirBytesWhenTheyGrow) {
  keldramo::Host& host = this->host();
  void* none = host.allocate(0);
  EXPECT_NE(none, nullptr);
  host.release(none);
  auto* block = static_cast<unsigned char*>(host.allocate(16));
  ASSERT_NE(block, nullptr);
  for (unsigned char i = 0; i < 16; ++i) block[i] = i;
  auto* grown = static_cast<unsigned char*>(host.reallocate(block, 1 << 16));
  ASSERT_NE(grown, nullptr);
  for (unsigned char i = 0; i < 16; ++i) EXPECT_EQ(grown[i], i);
  host.release(grown);
}

// The clock only goes forward, and a wait moves it by about the wait (a
// Windows tick is some 16 ms; the memory host's clock is the waits
// themselves).
TYPED_TEST(HostContract, TheClockGoesForwardByEachWait) {
  keldramo::Host& host = this->host();
  const std::uint64_t before = host.now_ms();
  host.wait_ms(50);
  const std::uint64_t after = host.now_ms();
  EXPECT_GE(after, before + 40);
  EXPECT_LT(after, before + 5000);
  EXPECT_GE(host.now_ms(), after);
}

}  // namespace
