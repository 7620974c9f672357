// The in-memory host of the fuzz targets behaves as the real one does where
// the program depends on it.
#include "host/memory_host.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <optional>
#include <ostream>
#include <string>

#include "support/byte_list.h"

namespace {

using harness::bytes;
using keldramo::LockKind;
using keldramo::MemoryHost;
using keldramo::OpenKind;

// A file is found under another case and with forward slashes, and opening a missing one fails
// with ENOENT unless the kind creates. The find after the refused open shows that the failure left
// no empty file behind.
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
  // The three are the read-only handle from the first open, which is not closed, then created and
  // again. The refused open adds none.
  EXPECT_EQ(host.open_handles(), 3u);
  host.clear();
  EXPECT_EQ(host.open_handles(), 0u);
  // Clearing the host drops its handles too, so a number kept from before is refused instead of
  // reaching some later file.
  EXPECT_EQ(host.close(again.handle), EBADF);
}

// The host here holds one file and was told of no directory, so C:\BBS and C:\BBS\MWORK count as
// directories because that file's path runs through them.
TEST(MemoryHost, AnyPathButADirectoryOfFilesCouldBeWritten) {
  MemoryHost host;
  host.put("C:\\BBS\\MWORK\\USERS.DAT", bytes({1}));
  EXPECT_EQ(host.check_writable("C:\\BBS\\MWORK\\USERS.DAT"), 0);
  EXPECT_EQ(host.check_writable("c:/bbs/report.csv"), 0);
  EXPECT_EQ(host.check_writable("C:\\BBS\\MWORK"), EISDIR);
  EXPECT_EQ(host.check_writable("c:/bbs/"), EISDIR);
  EXPECT_EQ(host.check_writable("C:\\BBS\\MWOR"), 0);  // only a prefix of the directory
  // The question alone must not leave a file behind, even where the answer was that it could be
  // written.
  EXPECT_EQ(host.find("c:/bbs/report.csv"), nullptr);
}

TEST(MemoryHost, TransfersAndLengthsActLikeAFile) {
  MemoryHost host;
  host.put("F", bytes({1, 2, 3}));
  const auto file = host.open("F", OpenKind::read_write).handle;
  std::array<std::byte, 4> got{};
  // Four bytes are asked for from offset 1 of a 3-byte file, so 2 come back. A caller has to look
  // at the count, since the rest of the buffer is not file data.
  EXPECT_EQ(host.read_at(file, got, 1).bytes, 2u);  // short at the end
  EXPECT_EQ(host.read_at(file, got, 9).bytes, 0u);  // past the end
  const auto two = bytes({8, 9});
  EXPECT_EQ(host.write_at(file, two, 5).bytes, 2u);  // the gap reads as zeros
  // The file had 3 bytes and the write began at 5, so offsets 3 and 4 are filled with zeros and
  // the length becomes 5 + 2 = 7.
  EXPECT_EQ(*host.find("F"), bytes({1, 2, 3, 0, 0, 8, 9}));
  EXPECT_EQ(host.reserve(file, 9), 0);  // room only: the length stays
  EXPECT_EQ(host.file_length(file), 7);
  EXPECT_EQ(host.reserve(file, MemoryHost::largest_file + 1), EFBIG);
  EXPECT_EQ(host.set_length(file, 2), 0);
  EXPECT_EQ(*host.find("F"), bytes({1, 2}));
  // The limit applies to where a write would end: starting at largest_file, these two bytes would
  // finish 2 past it.
  EXPECT_EQ(host.write_at(file, two, MemoryHost::largest_file).error, EFBIG);
  // a 0-byte lock is never asked for
  EXPECT_EQ(host.lock_region(file, 0, 0, LockKind::exclusive), EINVAL);
  EXPECT_EQ(host.lock_region(file, 0, 6, LockKind::exclusive), 0);
  // The same handle already holds these bytes exclusively, and its own lock does not stand in its
  // way.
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
  // Released first, so that the refusal of the exclusive lock below comes from how the file was
  // opened and not from a lock still held.
  EXPECT_EQ(host.unlock_region(file, 0, 3), 0);
  EXPECT_EQ(host.lock_region(file, 0, 3, LockKind::exclusive), EBADF);
  EXPECT_EQ(host.write_at(file, bytes({9}), 0).error, EBADF);
  EXPECT_EQ(host.set_length(file, 1), EBADF);
  EXPECT_EQ(host.reserve(file, 8), EBADF);
  // The refused write, truncation and reservation must also have changed nothing.
  EXPECT_EQ(*host.find("F"), bytes({1, 2, 3}));
}

}  // namespace

namespace {

using keldramo::Handle;

// What a power cut keeps of one file, C:\D\F, after a few steps: the
// content a reboot finds (none: the file is not there) and the content the
// run itself sees.
struct DurabilityCase {
  // Also becomes the last part of the GoogleTest name, so it has to be unique in the table and
  // made of letters, digits or underscores.
  const char* name;
  bool there_before;  // put in place as {1, 2, 3}, as a file from before the run
  // A plain function pointer, so the lambdas in the table cannot capture anything. Steps may leave
  // handles open, as the images are taken without closing them.
  void (*steps)(MemoryHost& host);
  // No value means that the file is absent, which differs from an empty content: there, with 0
  // bytes.
  std::optional<MemoryHost::Content> durable;
  std::optional<MemoryHost::Content> current;
};

// GoogleTest finds this overload through the type's namespace and prints the case's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const DurabilityCase& c, std::ostream* os) { *os << c.name; }

const char* const f = "C:\\D\\F";

// The creating kind does not empty an existing file, so this one helper serves the cases with F
// there before and those without.
Handle open_f(MemoryHost& host) { return host.open(f, OpenKind::create_read_write).handle; }

// Overwrites one byte and leaves the length alone where there was content: {1, 2, 3} becomes {9,
// 2, 3}, and a new file becomes {9}. Syncing is left to the caller.
void write_9(MemoryHost& host, Handle file) {
  const auto nine = bytes({9});
  EXPECT_EQ(host.write_at(file, nine, 0).bytes, 1u);
}

// A new file G beside F, holding 7, synced (its name not yet durable).
void synced_7_beside(MemoryHost& host) {
  const Handle file = host.open("C:\\D\\G", OpenKind::create_read_write).handle;
  const auto seven = bytes({7});
  EXPECT_EQ(host.write_at(file, seven, 0).bytes, 1u);
  EXPECT_EQ(host.sync(file), 0);
  EXPECT_EQ(host.close(file), 0);
}

// F opened, 9 written at its start, and synced.
Handle synced_9(MemoryHost& host) {
  const Handle file = open_f(host);
  write_9(host, file);
  EXPECT_EQ(host.sync(file), 0);
  // Still open, so that a case can go on changing the file after the sync.
  return file;
}

// Two things become durable separately: a file's bytes by syncing its handle, and its name,
// whether created, removed or renamed, by syncing the directory it is in. The cases take one
// without the other, both, and both in the wrong order. In each row the durable content comes
// before the current one.
const DurabilityCase durability_cases[] = {
    {"UnsyncedWriteIsLost", true, [](MemoryHost& h) { write_9(h, open_f(h)); }, bytes({1, 2, 3}),
     bytes({9, 2, 3})},
    {"SyncedWriteIsKept", true, [](MemoryHost& h) { synced_9(h); }, bytes({9, 2, 3}),
     bytes({9, 2, 3})},
    {"WriteAfterTheSyncIsLost", true,
     [](MemoryHost& h) {
       const Handle file = open_f(h);
       EXPECT_EQ(h.set_length(file, 2), 0);
       EXPECT_EQ(h.sync(file), 0);
       // The sync caught {1, 2}, so the 9 written over the first byte is seen by the run but not
       // after the power cut.
       write_9(h, file);
     },
     bytes({1, 2}), bytes({9, 2})},
    {"SyncOfAnotherFileKeepsNothingOfThisOne", true,
     [](MemoryHost& h) {
       write_9(h, open_f(h));
       EXPECT_EQ(h.sync(h.open("C:\\D\\OTHER", OpenKind::create_read_write).handle), 0);
     },
     bytes({1, 2, 3}), bytes({9, 2, 3})},
    {"UnsyncedTruncationIsLost", true,
     [](MemoryHost& h) { EXPECT_EQ(h.set_length(open_f(h), 1), 0); }, bytes({1, 2, 3}), bytes({1})},
    {"TruncationAfterASyncIsLost", true,
     [](MemoryHost& h) {
       const Handle file = synced_9(h);
       EXPECT_EQ(h.set_length(file, 1), 0);
     },
     bytes({9, 2, 3}), bytes({9})},
    {"SyncedTruncationIsKept", true,
     [](MemoryHost& h) {
       const Handle file = open_f(h);
       EXPECT_EQ(h.set_length(file, 1), 0);
       EXPECT_EQ(h.sync(file), 0);
     },
     bytes({1}), bytes({1})},
    {"CreatedFileWithoutADirectorySyncVanishes", false, [](MemoryHost& h) { synced_9(h); },
     std::nullopt, bytes({9})},
    {"CreatedFileWithADirectorySyncStays", false,
     [](MemoryHost& h) {
       synced_9(h);
       EXPECT_EQ(h.sync_directory("C:\\D\\"), 0);
     },
     bytes({9}), bytes({9})},
    {"DirectoryIsTheSameTextWithoutTheBackslashInAnyCase", false,
     [](MemoryHost& h) {
       write_9(h, open_f(h));
       EXPECT_EQ(h.sync_directory("c:/d"), 0);
     },
     bytes({}), bytes({9})},  // there, but none of its bytes synced
    {"DirectorySyncBeforeTheCreationKeepsNothing", false,
     [](MemoryHost& h) {
       // A directory sync covers the names present when it is made; F comes later, so syncing its
       // bytes afterwards does not save its name.
       EXPECT_EQ(h.sync_directory("C:\\D\\"), 0);
       synced_9(h);
     },
     std::nullopt, bytes({9})},
    {"SyncOfTheDirectoryAboveKeepsNothing", false,
     [](MemoryHost& h) {
       EXPECT_EQ(h.sync(open_f(h)), 0);
       EXPECT_EQ(h.sync_directory("C:\\"), 0);
     },
     std::nullopt, bytes({})},
    {"SyncOfADirectoryBelowKeepsNothing", false,
     [](MemoryHost& h) {
       EXPECT_EQ(h.sync(open_f(h)), 0);
       // F's own path taken as a directory: the name F is an entry of C:\D, not of anything below
       // it.
       EXPECT_EQ(h.sync_directory("C:\\D\\F\\"), 0);
     },
     std::nullopt, bytes({})},
    {"SyncOfANamesakeDirectoryKeepsNothing", false,
     [](MemoryHost& h) {
       EXPECT_EQ(h.sync(open_f(h)), 0);
       // C:\DD begins with the text C:\D, so a comparison of bare prefixes without the separator
       // would confuse the two.
       EXPECT_EQ(h.sync_directory("C:\\DD\\"), 0);
     },
     std::nullopt, bytes({})},
    {"RemovalWithoutADirectorySyncComesBack", true,
     [](MemoryHost& h) { EXPECT_EQ(h.remove(f), 0); }, bytes({1, 2, 3}), std::nullopt},
    {"RemovalWithADirectorySyncIsGone", true,
     [](MemoryHost& h) {
       EXPECT_EQ(h.remove(f), 0);
       EXPECT_EQ(h.sync_directory("C:\\D"), 0);
     },
     std::nullopt, std::nullopt},
    {"RemovedFileComesBackWithItsDurableBytes", true,
     [](MemoryHost& h) {
       const Handle file = synced_9(h);
       // Neither this truncation nor the removal is synced, so the name returns with the bytes of
       // the last sync, {9, 2, 3}, and not empty.
       EXPECT_EQ(h.set_length(file, 0), 0);
       EXPECT_EQ(h.close(file), 0);
       EXPECT_EQ(h.remove(f), 0);
     },
     bytes({9, 2, 3}), std::nullopt},
    {"RecreatedAfterAnUnsyncedRemovalTheOldFileComesBack", true,
     [](MemoryHost& h) {
       EXPECT_EQ(h.remove(f), 0);
       const Handle file = open_f(h);
       // The new F starts empty and is a different file from the removed one, though they share a
       // name. Syncing it therefore does not touch the old bytes that the durable name still leads
       // to.
       EXPECT_EQ(h.file_length(file), 0);
       write_9(h, file);
       EXPECT_EQ(h.sync(file), 0);
     },
     bytes({1, 2, 3}), bytes({9})},
    {"RecreatedAndTheDirectorySyncedTheNewFileStays", true,
     [](MemoryHost& h) {
       EXPECT_EQ(h.remove(f), 0);
       synced_9(h);
       EXPECT_EQ(h.sync_directory("C:\\D"), 0);
     },
     bytes({9}), bytes({9})},
    {"RenameOverWithoutADirectorySyncKeepsTheOldFile", true,
     [](MemoryHost& h) {
       synced_7_beside(h);
       // G's bytes are durable, but the switch of names is not: after a power cut F still leads to
       // {1, 2, 3}.
       EXPECT_EQ(h.rename("C:\\D\\G", f), 0);
     },
     bytes({1, 2, 3}), bytes({7})},
    {"RenameOverWithADirectorySyncKeepsTheNewFile", true,
     [](MemoryHost& h) {
       synced_7_beside(h);
       // Written in the other spelling on purpose: the result must still appear in the images
       // under C:\D\F.
       EXPECT_EQ(h.rename("c:/d/g", "c:/d/f"), 0);
       EXPECT_EQ(h.sync_directory("C:\\D"), 0);
     },
     bytes({7}), bytes({7})},
    {"RenameAwayWithoutADirectorySyncComesBack", true,
     [](MemoryHost& h) { EXPECT_EQ(h.rename(f, "C:\\D\\G"), 0); }, bytes({1, 2, 3}), std::nullopt},
    {"RenameAwayWithADirectorySyncIsGone", true,
     [](MemoryHost& h) {
       EXPECT_EQ(h.rename(f, "C:\\D\\G"), 0);
       EXPECT_EQ(h.sync_directory("C:\\D"), 0);
     },
     std::nullopt, std::nullopt},
    {"RenamedHereFromANewFileVanishesWithoutADirectorySync", false,
     [](MemoryHost& h) {
       synced_7_beside(h);
       EXPECT_EQ(h.rename("C:\\D\\G", f), 0);
     },
     std::nullopt, bytes({7})},
};

// Holds no state; each case builds its own host in the test body.
class Durability : public testing::TestWithParam<DurabilityCase> {};

TEST_P(Durability, APowerCutKeepsWhatWasSynced) {
  const DurabilityCase& c = GetParam();
  MemoryHost host;
  // A put file is durable at once, so these bytes are what a power cut falls back to if the steps
  // sync nothing.
  if (c.there_before) host.put(f, bytes({1, 2, 3}));
  c.steps(host);
  const MemoryHost::Image durable = host.durable_image();
  const MemoryHost::Image current = host.current_image();
  // The images are plain maps looked up by exact key, unlike the host's find, so this must be the
  // spelling under which the host stores the name.
  const auto durable_f = durable.find("C:\\D\\F");
  const auto current_f = current.find("C:\\D\\F");
  if (c.durable) {
    // Has to be an ASSERT: going on would dereference the end iterator.
    ASSERT_NE(durable_f, durable.end());
    EXPECT_EQ(durable_f->second, *c.durable);
  } else {
    EXPECT_EQ(durable_f, durable.end());
  }
  if (c.current) {
    ASSERT_NE(current_f, current.end());
    EXPECT_EQ(current_f->second, *c.current);
    EXPECT_EQ(*host.find("c:/d/f"), *c.current);  // what every read sees
  } else {
    EXPECT_EQ(current_f, current.end());
    EXPECT_EQ(host.find(f), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(MemoryHost, Durability, testing::ValuesIn(durability_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The image replaces the bytes of KEPT, lacks OLD and NEW, and adds an empty file in another
// directory, so replacing, removing and adding are all covered.
TEST(MemoryHost, RestoreGivesExactlyTheImageWithEveryHandleClosed) {
  MemoryHost host;
  host.put("C:\\D\\OLD", bytes({1}));
  host.put("C:\\D\\KEPT", bytes({2}));
  const Handle old = host.open("C:\\D\\OLD", OpenKind::read_write).handle;
  const Handle created = host.open("C:\\D\\NEW", OpenKind::create_read_write).handle;
  write_9(host, created);
  ASSERT_EQ(host.open_handles(), 2u);

  const MemoryHost::Image image{{"C:\\D\\KEPT", bytes({7, 7})}, {"C:\\E\\ADDED", bytes({})}};
  host.restore(image);
  EXPECT_EQ(host.open_handles(), 0u);
  for (const Handle handle : {old, created}) {
    // A handle from before the restore must not write into the restored tree, whether its file had
    // been put or created.
    EXPECT_EQ(host.write_at(handle, bytes({5}), 0).error, EBADF);
    EXPECT_EQ(host.sync(handle), EBADF);
  }
  // Whole maps are compared, so a leftover file fails this as surely as a missing one.
  EXPECT_EQ(host.current_image(), image);
  // A restored tree is the disk after a reboot: all of it durable.
  EXPECT_EQ(host.durable_image(), image);
  EXPECT_EQ(host.find("C:\\D\\OLD"), nullptr);
  EXPECT_EQ(host.open("C:\\D\\NEW", OpenKind::read_only).error, ENOENT);
}

TEST(MemoryHost, PutFilesAreDurableAndHandlesSeeTheNewBytes) {
  MemoryHost host;
  host.put("C:\\D\\F", bytes({1}));
  const Handle file = host.open("C:\\D\\F", OpenKind::read_write).handle;
  // Replaces the content while the handle is open. The handle follows to the new 2 bytes, and the
  // other spelling makes no second entry: the image below has the one key.
  host.put("c:\\d\\f", bytes({4, 5}));
  EXPECT_EQ(host.file_length(file), 2);
  EXPECT_EQ(host.durable_image(), (MemoryHost::Image{{"C:\\D\\F", bytes({4, 5})}}));
  host.clear();
  // Clearing forgets the durable side as well, so nothing from an earlier run returns in a later
  // image.
  EXPECT_TRUE(host.durable_image().empty());
}

}  // namespace
