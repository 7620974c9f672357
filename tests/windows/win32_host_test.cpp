// The Windows host against the real Win32 file system where it is a host
// of its own (what every host does is checked in host/host_contract_test.cpp),
// and the shared-access layer on it beside a second process that holds
// LockFileEx locks and deny-mode opens the way a node does.
#include "host/win32_host.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "calvex/record_file.h"

namespace keldramo {
namespace {

namespace fs = std::filesystem;

// A fresh directory under the temporary directory, removed when it goes.
class Scratch {
 public:
  Scratch() {
    const fs::path base = fs::temp_directory_path();
    for (unsigned n = ::GetCurrentProcessId();; ++n) {
      path_ = base / ("keldramo-win-" + std::to_string(n));
      if (fs::create_directory(path_)) break;
    }
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // The DOS path text of `name` in it.
  std::string dos(const std::string& name) const { return (path_ / name).string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::vector<std::byte> bytes_of(const std::string& text) {
  std::vector<std::byte> bytes;
  for (const char c : text) bytes.push_back(static_cast<std::byte>(c));
  return bytes;
}

void write_file(const std::string& path, const std::string& content) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  std::fwrite(content.data(), 1, content.size(), file);
  std::fclose(file);
}

std::string read_file(const std::string& path) {
  std::string content;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, got);
    std::fclose(file);
  }
  return content;
}

TEST(Win32Errors, EachWin32FailureBecomesTheErrnoValueItsCallersClassify) {
  struct Case {
    unsigned long win32;
    int expected;
  };
  const std::array cases{
      Case{ERROR_SHARING_VIOLATION, EAGAIN},  // a node's denying open: wait
      Case{ERROR_LOCK_VIOLATION, EAGAIN},     // a node's region lock: wait
      Case{ERROR_DISK_FULL, ENOSPC},
      Case{ERROR_HANDLE_DISK_FULL, ENOSPC},
      Case{ERROR_WRITE_PROTECT, EROFS},    // lasting
      Case{ERROR_FILE_NOT_FOUND, ENOENT},  // missing: create it
      Case{ERROR_PATH_NOT_FOUND, ENOENT},
      Case{ERROR_ACCESS_DENIED, EACCES},  // lasting
      Case{ERROR_TOO_MANY_OPEN_FILES, EMFILE},
      Case{ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
      Case{ERROR_NOT_SUPPORTED, EOPNOTSUPP},  // no reservation then
      Case{ERROR_CALL_NOT_IMPLEMENTED, ENOSYS},
      Case{ERROR_NOT_READY, EIO},  // may pass
  };
  for (const Case& c : cases)
    EXPECT_EQ(errno_of_win32_error(c.win32), c.expected) << "Win32 error " << c.win32;
}

TEST(Win32Host, OpenFailuresAreTheErrnoValuesThePosixHostGives) {
  Scratch scratch;
  fs::create_directory(scratch.path() / "SUB");
  write_file(scratch.dos("OLD.DAT"), "keep");
  Win32Host host;
  struct Case {
    std::string path;
    OpenKind kind;
    int error;
  };
  const std::vector<Case> cases{
      {scratch.dos("NONE.DAT"), OpenKind::read_only, ENOENT},
      {scratch.dos("NONE.DAT"), OpenKind::read_write, ENOENT},
      {scratch.dos("NODIR\\X.DAT"), OpenKind::create_read_write, ENOENT},
      {scratch.dos("SUB"), OpenKind::read_only, EISDIR},
      {scratch.dos("SUB"), OpenKind::read_write, EISDIR},
  };
  for (const Case& c : cases) {
    const OpenResult opened = host.open(c.path, c.kind);
    EXPECT_EQ(opened.handle, no_handle) << c.path;
    EXPECT_EQ(opened.error, c.error) << c.path;
  }
  // Creation opens an existing file without emptying it.
  const OpenResult old = host.open(scratch.dos("OLD.DAT"), OpenKind::create_read_write);
  ASSERT_NE(old.handle, no_handle);
  EXPECT_EQ(host.file_length(old.handle), 4);
  host.close(old.handle);
}

// Only a file on a disk is opened: a device (NUL here) would read as
// nothing or never end, and is refused as the POSIX host refuses a pipe.
TEST(Win32Host, ADeviceIsRefusedAsNoFile) {
  Win32Host host;
  for (const OpenKind kind :
       {OpenKind::read_only, OpenKind::read_write, OpenKind::read_only_no_link}) {
    const OpenResult opened = host.open("\\\\.\\NUL", kind);
    EXPECT_EQ(opened.handle, no_handle) << static_cast<int>(kind);
    EXPECT_EQ(opened.error, ENODEV) << static_cast<int>(kind);
  }
}

TEST(Win32Host, PathsLongerThanWin32sLimitAndBoundDirectoriesOpen) {
  Scratch scratch;
  Win32Host host;
  // A directory chain well past 260 characters, made with the host's own
  // path form.
  std::string typed = scratch.dos("");
  for (int level = 0; level < 8; ++level) {
    typed += std::string(40, static_cast<char>('A' + level)) + "\\";
    ASSERT_TRUE(::CreateDirectoryW(host.win32_path_of(typed).c_str(), nullptr)) << typed;
  }
  ASSERT_GT(typed.size(), 300u);
  // The typed directory is what the program's DOS directory text stands for.
  host.bind_directory("C:\\CALVEX\\", typed);
  const OpenResult opened = host.open("C:\\CALVEX\\USERS.DAT", OpenKind::create_read_write);
  ASSERT_NE(opened.handle, no_handle) << opened.error;
  EXPECT_EQ(opened.host_path, typed + "USERS.DAT");
  EXPECT_EQ(host.write_at(opened.handle, bytes_of("long"), 0).bytes, 4u);
  host.close(opened.handle);
  EXPECT_EQ(::GetFileAttributesW(host.win32_path_of(typed + "USERS.DAT").c_str()) &
                FILE_ATTRIBUTE_DIRECTORY,
            0u);
}

TEST(Win32Host, RegionLocksExcludeEveryOtherHandleOverTheirBytesOnly) {
  Scratch scratch;
  write_file(scratch.dos("USERS.DAT"), std::string(64, 'x'));
  Win32Host host;
  const Handle mine = host.open(scratch.dos("USERS.DAT"), OpenKind::read_write).handle;
  const Handle other = host.open(scratch.dos("USERS.DAT"), OpenKind::read_write).handle;
  ASSERT_NE(mine, no_handle);
  ASSERT_NE(other, no_handle);
  EXPECT_NE(mine, other);
  ASSERT_EQ(host.lock_region(mine, 16, 16, LockKind::exclusive), 0);
  EXPECT_EQ(host.lock_region(other, 31, 4, LockKind::exclusive), EAGAIN);  // overlaps the last byte
  EXPECT_EQ(host.lock_region(other, 31, 4, LockKind::shared), EAGAIN);
  EXPECT_EQ(host.lock_region(other, 32, 4, LockKind::exclusive), 0);     // just past it
  EXPECT_EQ(host.lock_region(mine, 0, 0, LockKind::exclusive), EINVAL);  // no lock of no bytes
  EXPECT_EQ(host.unlock_region(mine, 16, 16), 0);
  EXPECT_EQ(host.lock_region(other, 16, 16, LockKind::exclusive), 0);
  host.close(mine);
  host.close(other);
}

TEST(Win32Host, SharedLocksShareWithEachOtherAndAReadOnlyFileHoldsNoExclusiveOne) {
  Scratch scratch;
  write_file(scratch.dos("USERS.DAT"), std::string(64, 'x'));
  Win32Host host;
  const Handle reader = host.open(scratch.dos("USERS.DAT"), OpenKind::read_only).handle;
  const Handle other = host.open(scratch.dos("USERS.DAT"), OpenKind::read_only).handle;
  const Handle writer = host.open(scratch.dos("USERS.DAT"), OpenKind::read_write).handle;
  ASSERT_NE(reader, no_handle);
  ASSERT_NE(other, no_handle);
  ASSERT_NE(writer, no_handle);
  // A reader cannot hold a write lock, as a POSIX descriptor open read-only
  // cannot.
  EXPECT_EQ(host.lock_region(reader, 0, 16, LockKind::exclusive), EBADF);
  ASSERT_EQ(host.lock_region(reader, 0, 16, LockKind::shared), 0);
  EXPECT_EQ(host.lock_region(other, 8, 16, LockKind::shared), 0);
  EXPECT_EQ(host.lock_region(writer, 15, 1, LockKind::exclusive), EAGAIN);
  EXPECT_EQ(host.unlock_region(reader, 0, 16), 0);
  EXPECT_EQ(host.unlock_region(other, 8, 16), 0);
  EXPECT_EQ(host.lock_region(writer, 15, 1, LockKind::exclusive), 0);
  host.close(reader);
  host.close(other);
  host.close(writer);
}

// A file with a second name (a hard link) is refused by the journal's
// kinds, as a reparse point is, and opened by the plain ones.
TEST(Win32Host, TheKindsThatRefuseLinksRefuseAFileWithASecondName) {
  Scratch scratch;
  write_file(scratch.dos("OUTSIDE.DAT"), "outside");
  fs::create_hard_link(scratch.path() / "OUTSIDE.DAT", scratch.path() / "KELDRAMO.JNL");
  Win32Host host;
  for (const OpenKind kind : {OpenKind::read_only_no_link, OpenKind::read_write_no_link,
                              OpenKind::create_read_write_no_link}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const OpenResult linked = host.open(scratch.dos("KELDRAMO.JNL"), kind);
    EXPECT_EQ(linked.handle, no_handle);
    EXPECT_EQ(linked.error, ELOOP);
    const OpenResult plain = host.open(scratch.dos("KELDRAMO.JNL"), keldramo::base_kind(kind));
    ASSERT_NE(plain.handle, no_handle);
    host.close(plain.handle);
  }
}

TEST(Win32Host, RemoveTakesTheFileAwayAndNamesWhatIsNotThere) {
  Scratch scratch;
  write_file(scratch.dos("KELDRAMO.JNL"), "journal");
  Win32Host host;
  EXPECT_EQ(host.remove(scratch.dos("KELDRAMO.JNL")), 0);
  EXPECT_FALSE(fs::exists(scratch.path() / "KELDRAMO.JNL"));
  EXPECT_EQ(host.remove(scratch.dos("KELDRAMO.JNL")), ENOENT);
  EXPECT_EQ(host.remove(scratch.dos("NOWHERE\\KELDRAMO.JNL")), ENOENT);
  // A directory that is there syncs (or is taken as durable where Windows
  // cannot sync one); one that is not is named.
  EXPECT_EQ(host.sync_directory(scratch.dos("")), 0);
  EXPECT_EQ(host.sync_directory(scratch.dos("NOWHERE")), ENOENT);
}

// A file is the same through a second name, a way round through a
// directory, and a name the system trims (trailing dots and blanks); one
// not there by its directory and its name in either case; one whose
// directory is not there is found as nothing.
TEST(Win32Host, AFileIsIdentifiedThroughEveryPathToIt) {
  Scratch scratch;
  fs::create_directory(scratch.path() / "SUB");
  write_file(scratch.dos("USERS.DAT"), "users");
  ASSERT_TRUE(::CreateHardLinkA(scratch.dos("SECOND.DAT").c_str(), scratch.dos("USERS.DAT").c_str(),
                                nullptr));
  Win32Host host;
  const FileIdentity users = host.identify(scratch.dos("USERS.DAT"));
  ASSERT_TRUE(users.exists);
  for (const char* other : {"users.dat", "SECOND.DAT", "SUB\\..\\USERS.DAT", "USERS.DAT."})
    EXPECT_TRUE(same_file(host.identify(scratch.dos(other)), users)) << other;
  const FileIdentity missing = host.identify(scratch.dos("NEW.IDX"));
  EXPECT_EQ(missing.error, 0);
  EXPECT_FALSE(missing.exists);
  EXPECT_TRUE(same_file(missing, host.identify(scratch.dos("SUB\\..\\new.idx"))));
  EXPECT_FALSE(same_file(missing, host.identify(scratch.dos("SUB\\NEW.IDX"))));
  EXPECT_EQ(host.identify(scratch.dos("NOWHERE\\NEW.IDX")).error, ENOENT);
}

// keldramo-win-peer, which the build puts beside this test program.
std::string peer_command(const std::string& arguments) {
  char self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
  const fs::path peer = fs::path(std::string(self, length)).parent_path() / "keldramo-win-peer.exe";
  // cmd /c takes the outer quotes away.
  return "\"\"" + peer.string() + "\" " + arguments + "\"";
}

// The peer running beside the test, read line by line.
class Peer {
 public:
  explicit Peer(const std::string& arguments)
      : pipe_(_popen(peer_command(arguments).c_str(), "r")) {}
  ~Peer() {
    if (pipe_) _pclose(pipe_);
  }
  std::string next_line() {
    char line[128];
    if (!pipe_ || !std::fgets(line, sizeof line, pipe_)) return {};
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

 private:
  std::FILE* pipe_;
};

class SharedFileOnWindows : public ::testing::Test {
 protected:
  void SetUp() override { write_file(scratch_.dos("USERS.DAT"), std::string(512, 'o')); }
  // USERS.DAT opened deny-none through `access` while a node holds a lock
  // over [offset, offset + length) until let go of.
  calvex::StreamPtr open_beside_node_lock(const calvex::SharedAccess& access, unsigned offset,
                                          unsigned length) {
    node_ = std::make_unique<Peer>("lock " + users() + " " + std::to_string(offset) + " " +
                                   std::to_string(length) + " " + go());
    if (node_->next_line() != "locked") return nullptr;
    return access.share_open(users(), OpenKind::read_write).stream;
  }
  std::string users() const { return scratch_.dos("USERS.DAT"); }
  // The file whose making lets the node go, and its making.
  std::string go() const { return scratch_.dos("GO"); }
  void let_go() { write_file(go(), ""); }
  // The policy of `attempts` tries `wait_ms` apart that lets the node go at
  // its third wait, and counts its waits in `waits`.
  calvex::RetryPolicy letting_go_at_the_third_wait(int attempts, unsigned wait_ms, int& waits) {
    return {attempts, wait_ms, [this, &waits](const calvex::WaitNotice&) {
              if (++waits == 3) let_go();
              return true;
            }};
  }

  Scratch scratch_;
  Win32Host host_;
  std::unique_ptr<Peer> node_;
};

TEST_F(SharedFileOnWindows, ANodesLockMakesTheLockedWriteWaitUntilItIsReleased) {
  int waits = 0;
  const calvex::SharedAccess access(host_, letting_go_at_the_third_wait(200, 20, waits));
  calvex::StreamPtr stream = open_beside_node_lock(access, 256, 256);
  ASSERT_TRUE(stream);
  stream->position = 256;
  const auto record = bytes_of(std::string(256, 'N'));
  EXPECT_EQ(access.locked_write(record.data(), record.size(), 1, *stream).items, 1u);
  EXPECT_GE(waits, 3);
  let_go();  // where the waits did not
  EXPECT_EQ(node_->next_line(), "released");
  stream.reset();
  EXPECT_EQ(read_file(users()), std::string(256, 'o') + std::string(256, 'N'));
}

TEST_F(SharedFileOnWindows, ALockHeldPastTheRetriesMovesNothing) {
  const calvex::SharedAccess access(host_, {3, 10});
  calvex::StreamPtr stream = open_beside_node_lock(access, 0, 256);
  ASSERT_TRUE(stream);
  const auto record = bytes_of(std::string(256, 'N'));
  EXPECT_EQ(access.locked_write(record.data(), record.size(), 1, *stream).items, 0u);
  std::array<std::byte, 16> back{};
  EXPECT_EQ(access.locked_read(back.data(), back.size(), 1, *stream).items, 0u);
  let_go();
  EXPECT_EQ(node_->next_line(), "released");
  stream.reset();
  EXPECT_EQ(read_file(users()), std::string(512, 'o'));
}

TEST_F(SharedFileOnWindows, ANodesDenyWriteOpenMakesTheOpenWaitUntilItCloses) {
  const std::string path = scratch_.dos("USERS.DAT");
  {
    Peer node("deny-write " + path + " " + go());
    ASSERT_EQ(node.next_line(), "opened");
    const calvex::SharedAccess briefly(host_, {3, 10});
    EXPECT_FALSE(briefly.share_open(path, OpenKind::read_write).stream);
    let_go();
    EXPECT_EQ(node.next_line(), "closed");
  }
  fs::remove(go());
  Peer node("deny-write " + path + " " + go());
  ASSERT_EQ(node.next_line(), "opened");
  int waits = 0;
  const calvex::SharedAccess patiently(host_, letting_go_at_the_third_wait(200, 20, waits));
  EXPECT_TRUE(patiently.share_open(path, OpenKind::read_write).stream);
  EXPECT_GE(waits, 3);
  let_go();  // where the waits did not
  EXPECT_EQ(node.next_line(), "closed");
}

TEST(Win32Interrupts, CtrlCIsNotedOnlyOnceCaught) {
  // A console of its own, so that the Ctrl-C reaches this program alone
  // (and so that there is one at all when the test runs without any).
  ::FreeConsole();
  ASSERT_TRUE(::AllocConsole());
  Win32Host host;
  host.catch_interrupts();
  EXPECT_FALSE(host.interrupt_pending());
  ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  // The handler runs on a thread of its own.
  for (int tries = 0; tries < 200 && !host.interrupt_pending(); ++tries) ::Sleep(10);
  EXPECT_TRUE(host.interrupt_pending());
}

}  // namespace
}  // namespace keldramo
