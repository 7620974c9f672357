// DOS path texts turned into host paths on a case-sensitive file system.
#include "host/posix_host.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>

#include "fixture/fixture.h"
#include "support/harness.h"

namespace keldramo {
namespace {

namespace fs = std::filesystem;

class Paths : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "bbs" / "mwork");
    fs::create_directories(root / "Twin");
    fs::create_directories(root / "twin");
    fixture::write_file(root / "bbs" / "mwork" / "users.dat", {});
    fixture::write_file(root / "bbs" / "SYSDAT1.DAT", {});
    fixture::write_file(root / "Twin" / "A.DAT", {});
  }
  std::string at(const std::string& rest) const { return (root.path().string()) + rest; }
  harness::ScratchDir root;
};

TEST_F(Paths, ComponentsMatchExactlyOrIgnoringCase) {
  struct Row {
    std::string dos;
    std::string host;
    bool complete;
  };
  const std::vector<Row> rows{
      {"\\bbs\\SYSDAT1.DAT", "/bbs/SYSDAT1.DAT", true},
      {"\\BBS\\MWORK\\USERS.DAT", "/bbs/mwork/users.dat", true},
      {"/bbs/MWork/Users.Dat", "/bbs/mwork/users.dat", true},
      {"\\bbs\\\\mwork\\\\users.dat", "/bbs/mwork/users.dat", true},
      // Missing: the found part, then the rest as written.
      {"\\bbs\\MWORK\\USERS.SUP", "/bbs/mwork/USERS.SUP", false},
      {"\\BBS\\NOPE\\X.DAT", "/bbs/NOPE/X.DAT", false},
      // An exact match wins over a differently-cased twin.
      {"\\twin", "/twin", true},
      {"\\Twin\\a.dat", "/Twin/A.DAT", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dos);
    const ResolvedPath resolved = resolve_dos_path(at(row.dos));
    EXPECT_EQ(resolved.host_path, at(row.host));
    EXPECT_EQ(resolved.complete, row.complete);
  }
}

TEST_F(Paths, ATwinWithoutExactMatchResolvesTheSameWayEveryTime) {
  // TWIN matches both Twin and twin; the smaller in byte order is taken.
  EXPECT_EQ(resolve_dos_path(at("\\TWIN")).host_path, at("/Twin"));
}

TEST_F(Paths, TheTypedDirectoryIsUsedAsTyped) {
  PosixHost host;
  // The program upper-cases the WildCat directory; the binding keeps the
  // user's own spelling, so /twin is used and not its twin /Twin.
  const std::string typed = at("/twin");
  std::string dos = typed;
  for (char& c : dos) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  dos += '\\';
  host.bind_directory(dos, typed);
  EXPECT_EQ(host.host_path_of(dos + "A.DAT").host_path, at("/twin/A.DAT"));
}

TEST_F(Paths, ACreatedFileGetsTheProgramsSpelling) {
  PosixHost host;
  const OpenResult opened = host.open(at("\\BBS\\MWORK\\USERS.SUP"), OpenKind::create_read_write);
  ASSERT_NE(opened.handle, no_handle);
  host.close(opened.handle);
  EXPECT_TRUE(fs::exists(root / "bbs" / "mwork" / "USERS.SUP"));
}

// A file open read-only reads under a shared lock: it cannot take an
// exclusive one, it takes its shared one beside a node's read lock, and a
// node's write lock over any of its bytes refuses it (the caller waits).
TEST_F(Paths, AFileOpenReadOnlyLocksSharedAndANodesWriteLockRefusesIt) {
  const fs::path file = root / "bbs" / "mwork" / "users.dat";
  fixture::write_file(file, fixture::Bytes(512, std::byte{1}));
  PosixHost host;
  const OpenResult opened = host.open(at("\\bbs\\mwork\\USERS.DAT"), OpenKind::read_only);
  ASSERT_NE(opened.handle, no_handle);
  const Handle h = opened.handle;
  EXPECT_EQ(host.lock_region(h, 0, 256, LockKind::exclusive), EBADF);
  EXPECT_EQ(host.lock_region(h, 0, 256, LockKind::shared), 0);
  EXPECT_EQ(host.unlock_region(h, 0, 256), 0);
  {
    auto reader = harness::hold_lock_until_told(file, 256, 256, true);
    EXPECT_EQ(host.lock_region(h, 256, 256, LockKind::shared), 0);
    EXPECT_EQ(host.unlock_region(h, 256, 256), 0);
  }
  {
    auto writer = harness::hold_lock_until_told(file, 300, 1);
    const int refused = host.lock_region(h, 256, 256, LockKind::shared);
    EXPECT_TRUE(refused == EAGAIN || refused == EACCES) << refused;
    EXPECT_EQ(host.lock_region(h, 0, 256, LockKind::shared), 0);  // bytes it does not hold
    EXPECT_EQ(host.unlock_region(h, 0, 256), 0);
  }
  host.close(h);
}

// A descriptor that cannot seek (a pipe) has the length 0 that fstat gives
// it, not a failure of the file. The host's own open refuses a pipe named
// as a file (see APipeOrADeviceIsRefusedAtOnceInEveryOpenKind), so the
// descriptor is a pipe's made here.
TEST_F(Paths, APipeNamedAsAFileHasNoLength) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  PosixHost host;
  EXPECT_EQ(host.file_length(ends[0]), 0);
  ::close(ends[0]);
  ::close(ends[1]);
  // Named as a file, it is not opened at all.
  const fs::path pipe = root / "bbs" / "ALLUSERS.DAT";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const OpenResult opened = host.open(at("\\bbs\\ALLUSERS.DAT"), OpenKind::read_write);
  EXPECT_EQ(opened.handle, no_handle);
  EXPECT_EQ(opened.error, ENODEV);
}

TEST_F(Paths, WhetherAFileCouldBeWrittenIsToldWithoutCreatingIt) {
  PosixHost host;
  struct Row {
    std::string dos;
    int error;
  };
  const std::vector<Row> rows{
      {"\\bbs\\SYSDAT1.DAT", 0},
      {"\\BBS\\MWORK\\REPORT.CSV", 0},  // not there, in a directory that is
      {"\\bbs\\mwork", EISDIR},
      {"\\bbs\\NOPE\\REPORT.CSV", ENOENT},
      {"\\bbs\\SYSDAT1.DAT\\REPORT.CSV", ENOTDIR},
  };
  const auto before = harness::read_tree(root.path());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dos);
    EXPECT_EQ(host.check_writable(at(row.dos)), row.error);
  }
  // A bare name is a file of the working directory.
  EXPECT_EQ(host.check_writable("keldramo-no-such-report.csv"), 0);
  EXPECT_FALSE(fs::exists("keldramo-no-such-report.csv"));
  EXPECT_EQ(harness::read_tree(root.path()), before);
  EXPECT_FALSE(fs::exists(root / "bbs" / "mwork" / "REPORT.CSV"));
  EXPECT_FALSE(fs::exists(root / "bbs" / "NOPE"));
}

// A file is identified through every path to it: another spelling, a way
// round through its parent, a link, a second name. One not there by the
// directory it would be made in and its name, a link that leads nowhere
// among them; one whose directory is not there, or is a file, is found as
// nothing at all.
TEST_F(Paths, AFileIsIdentifiedThroughEveryPathToIt) {
  fs::create_symlink(root / "bbs" / "mwork" / "users.dat", root / "link.dat");
  fs::create_hard_link(root / "bbs" / "mwork" / "users.dat", root / "second.dat");
  fs::create_symlink(root / "nowhere", root / "bbs" / "mwork" / "dangling.dat");
  PosixHost host;
  const FileIdentity users = host.identify(at("\\bbs\\mwork\\users.dat"));
  ASSERT_TRUE(users.exists);
  for (const char* dos : {"\\BBS\\MWORK\\USERS.DAT", "\\bbs\\mwork\\..\\mwork\\users.dat",
                          "\\link.dat", "\\second.dat"})
    EXPECT_TRUE(same_file(host.identify(at(dos)), users)) << dos;
  EXPECT_FALSE(same_file(host.identify(at("\\bbs\\SYSDAT1.DAT")), users));

  const FileIdentity dangling = host.identify(at("\\bbs\\mwork\\DANGLING.DAT"));
  EXPECT_EQ(dangling.error, 0);
  EXPECT_FALSE(dangling.exists);
  EXPECT_TRUE(same_file(dangling, host.identify(at("\\bbs\\mwork\\..\\MWORK\\dangling.dat"))));
  EXPECT_EQ(host.identify(at("\\bbs\\NOPE\\X.DAT")).error, ENOENT);
  EXPECT_EQ(host.identify(at("\\bbs\\SYSDAT1.DAT\\X.DAT")).error, ENOTDIR);
}

// Only regular files are opened, and none waits: a FIFO opened to be read
// without O_NONBLOCK would block until a writer came, and this test with it.
TEST_F(Paths, APipeOrADeviceIsRefusedAtOnceInEveryOpenKind) {
  const fs::path fifo = root / "bbs" / "mwork" / "users.idx";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_symlink("/dev/null", root / "bbs" / "mwork" / "alias.idx");
  PosixHost host;
  for (const char* dos : {"\\bbs\\mwork\\USERS.IDX", "\\bbs\\mwork\\ALIAS.IDX"}) {
    for (const OpenKind kind : {OpenKind::read_only, OpenKind::read_write,
                                OpenKind::create_read_write, OpenKind::read_only_no_link}) {
      SCOPED_TRACE(std::string(dos) + " " + std::to_string(static_cast<int>(kind)));
      const OpenResult opened = host.open(at(dos), kind);
      EXPECT_EQ(opened.handle, no_handle);
      // The link to the device refuses a kind that follows no link sooner.
      const bool link = std::string(dos).ends_with("ALIAS.IDX") && refuses_links(kind);
      EXPECT_EQ(opened.error, link ? ELOOP : ENODEV);
    }
  }
  EXPECT_EQ(host.check_writable(at("\\bbs\\mwork\\USERS.IDX")), ENODEV);
  // A regular file opened so is a plain one afterwards: a read of its end
  // gives no bytes rather than EAGAIN.
  const OpenResult file = host.open(at("\\bbs\\mwork\\USERS.DAT"), OpenKind::read_only);
  ASSERT_NE(file.handle, no_handle);
  std::array<std::byte, 4> bytes{};
  const IoResult got = host.read_at(file.handle, bytes, 0);
  EXPECT_EQ(got.bytes, 0u);
  EXPECT_EQ(got.error, 0);
  host.close(file.handle);
}

// A file the program makes is made new: a link that leads nowhere is not
// followed to make a file where it points. One the sysop made to a file
// that is there is followed, and that file is neither emptied nor made.
TEST_F(Paths, AFileIsCreatedNewAndNeverThroughALinkThatLeadsNowhere) {
  const harness::ScratchDir elsewhere;
  const fs::path target = elsewhere / "USERS.SUP";
  const fs::path link = root / "bbs" / "mwork" / "USERS.SUP";
  fs::create_symlink(target, link);
  PosixHost host;
  const std::string dos = at("\\bbs\\mwork\\USERS.SUP");
  for (const OpenKind kind : {OpenKind::create_read_write, OpenKind::create_read_write_no_link}) {
    const OpenResult opened = host.open(dos, kind);
    EXPECT_EQ(opened.handle, no_handle);
    EXPECT_EQ(opened.error, ELOOP);
  }
  EXPECT_EQ(host.check_writable(dos), ELOOP);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_symlink(link));

  // The target there: followed, kept as it is.
  const fixture::Bytes held(22, std::byte{7});
  fixture::write_file(target, held);
  const OpenResult followed = host.open(dos, OpenKind::create_read_write);
  ASSERT_NE(followed.handle, no_handle);
  EXPECT_EQ(host.file_length(followed.handle), 22);
  host.close(followed.handle);
  EXPECT_EQ(fixture::read_file(target), held);
  EXPECT_EQ(host.check_writable(dos), 0);
}

// The journal's kinds follow no link at all, to a file that is there or
// not; on a plain file they open as the plain kinds do.
TEST_F(Paths, TheKindsThatRefuseLinksRefuseEveryLink) {
  const harness::ScratchDir elsewhere;
  fixture::write_file(elsewhere / "KELDRAMO.JNL", {});
  fs::create_symlink(elsewhere / "KELDRAMO.JNL", root / "bbs" / "mwork" / "KELDRAMO.JNL");
  PosixHost host;
  for (const OpenKind kind : {OpenKind::read_only_no_link, OpenKind::read_write_no_link,
                              OpenKind::create_read_write_no_link}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const OpenResult linked = host.open(at("\\bbs\\mwork\\KELDRAMO.JNL"), kind);
    EXPECT_EQ(linked.handle, no_handle);
    EXPECT_EQ(linked.error, ELOOP);
    const OpenResult plain = host.open(at("\\bbs\\SYSDAT1.DAT"), kind);
    ASSERT_NE(plain.handle, no_handle);
    host.close(plain.handle);
  }
  // Made new where nothing is, and read-only stays read-only.
  const OpenResult made =
      host.open(at("\\bbs\\mwork\\NEW.JNL"), OpenKind::create_read_write_no_link);
  ASSERT_NE(made.handle, no_handle);
  host.close(made.handle);
  EXPECT_TRUE(fs::is_regular_file(root / "bbs" / "mwork" / "NEW.JNL"));
  const OpenResult reader = host.open(at("\\bbs\\SYSDAT1.DAT"), OpenKind::read_only_no_link);
  ASSERT_NE(reader.handle, no_handle);
  EXPECT_EQ(host.lock_region(reader.handle, 0, 1, LockKind::exclusive), EBADF);
  host.close(reader.handle);
  EXPECT_EQ(fixture::read_file(elsewhere / "KELDRAMO.JNL").size(), 0u);
}

// In a child process, so the test program keeps its own signal handling.
// A relative host path is made absolute against the working directory,
// whatever names it; an absolute one stays as it is.
TEST(PosixHostPaths, ARelativePathIsMadeAbsoluteAgainstTheWorkingDirectory) {
  PosixHost host;
  const std::string here = fs::current_path().string();
  EXPECT_EQ(host.absolute_path("wc/DATA/ALLUSERS.DAT"), here + "/wc/DATA/ALLUSERS.DAT");
  EXPECT_EQ(host.absolute_path("./wc/DATA/ALLUSERS.DAT"), here + "/wc/DATA/ALLUSERS.DAT");
  EXPECT_EQ(host.absolute_path("/srv/wc/DATA/ALLUSERS.DAT"), "/srv/wc/DATA/ALLUSERS.DAT");
}

// A hard link is no symbolic link, yet its bytes are a file's outside the
// tree: the journal's kinds refuse a file with a second name, the plain
// kinds open it, and nothing is written through it.
TEST_F(Paths, TheKindsThatRefuseLinksRefuseAFileWithASecondName) {
  const harness::ScratchDir elsewhere;
  fixture::write_file(elsewhere / "OUTSIDE.DAT", {std::byte{7}});
  fs::create_hard_link(elsewhere / "OUTSIDE.DAT", root / "bbs" / "mwork" / "KELDRAMO.JNL");
  PosixHost host;
  for (const OpenKind kind : {OpenKind::read_only_no_link, OpenKind::read_write_no_link,
                              OpenKind::create_read_write_no_link}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const OpenResult linked = host.open(at("\\bbs\\mwork\\KELDRAMO.JNL"), kind);
    EXPECT_EQ(linked.handle, no_handle);
    EXPECT_EQ(linked.error, ELOOP);
    const OpenResult plain = host.open(at("\\bbs\\mwork\\KELDRAMO.JNL"), base_kind(kind));
    ASSERT_NE(plain.handle, no_handle);
    host.close(plain.handle);
  }
  EXPECT_EQ(fixture::read_file(elsewhere / "OUTSIDE.DAT"), fixture::Bytes{std::byte{7}});
}

TEST(Interrupts, AreNotedInsteadOfEndingTheProcess) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    EXPECT_EXIT(
        {
          PosixHost machine;
          machine.catch_interrupts();
          if (machine.interrupt_pending()) std::exit(2);  // nothing has come yet
          std::raise(signal);
          std::exit(machine.interrupt_pending() ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// A wait sleeps through any other signal, but an interrupt request ends
// it, so that the run can say at once what it does about it.
TEST(Interrupts, WaitsSleepThroughOtherSignalsAndEndAtAnInterruptRequest) {
  EXPECT_EXIT(
      {
        PosixHost machine;
        machine.catch_interrupts();
        struct sigaction quiet {};
        quiet.sa_handler = [](int) {};
        sigemptyset(&quiet.sa_mask);
        ::sigaction(SIGUSR1, &quiet, nullptr);
        const pid_t self = ::getpid();
        const pid_t child = ::fork();
        if (child == 0) {
          ::usleep(50'000);
          ::kill(self, SIGUSR1);
          ::usleep(150'000);
          ::kill(self, SIGINT);
          ::_exit(0);
        }
        const auto start = std::chrono::steady_clock::now();
        machine.wait_ms(2000);
        const auto slept = std::chrono::steady_clock::now() - start;
        std::exit(machine.interrupt_pending() && slept >= std::chrono::milliseconds(190) &&
                          slept < std::chrono::milliseconds(1500)
                      ? 0
                      : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace keldramo
