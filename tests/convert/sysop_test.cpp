// What a sysop sees of a run: names in the terminal's character set, the
// reason and a hint after a message, a partial WildCat record, the summary,
// and output that follows the run through a pipe while it waits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixture/fixture.h"
#include "support/harness.h"
#include "support/trees.h"

namespace {

using fixture::Bytes;
using namespace trees;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Sysop : ::testing::Test {
  void SetUp() override {
    users = some_users();
    c.make(wildcat_tree(users), calvex_tree(three_existing),
           calvex_tree(with_converted(three_existing, users)));
  }
  Case c;
  std::vector<Pair> users;
};

TEST_F(Sysop, NamesAreShownInUtf8OnAUtf8TerminalAndEscapedOtherwise) {
  // 0x8A is e with a grave accent in code page 437.
  users[1] = plain_user(
      "LUC\x8A"
      "N DUVERNAY",
      "Luc\x8An Duvernay", "", "NOVICE", 10);
  c.make(wildcat_tree(users), calvex_tree(three_existing),
         calvex_tree(with_converted(three_existing, users)));
  const Bytes stored = fixture::read_file(c.wildcat / "DATA" / "ALLUSERS.DAT");
  struct Row {
    std::vector<std::string> env;
    std::string line;
  };
  const std::string utf8 = "Converted: Luc\xC3\xA8n Duvernay\n";
  const std::string stored_form = "Converted: Luc\\x8An Duvernay\n";
  // xx_XX is a locale no system generates: setting it fails, and its name
  // alone tells the character set, the first of the three that is set
  // winning.
  const Row rows[] = {
      {{"LC_ALL=C.UTF-8"}, utf8},
      {{"LC_ALL=C"}, stored_form},
      {{"LC_ALL=", "LC_CTYPE=", "LANG=xx_XX.UTF-8"}, utf8},
      {{"LC_ALL=", "LC_CTYPE=", "LANG=xx_XX.utf8@euro"}, utf8},
      {{"LC_ALL=", "LC_CTYPE=xx_XX.UTF-8", "LANG=xx_XX.ISO-8859-1"}, utf8},
      {{"LC_ALL=xx_XX.ISO-8859-1", "LC_CTYPE=xx_XX.UTF-8", "LANG=xx_XX.UTF-8"}, stored_form},
      {{"LC_ALL=", "LC_CTYPE=", "LANG="}, stored_form},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.env));
    fixture::write_calvex_tree(c.calvex, calvex_tree(three_existing));
    const auto result = harness::run(KELDRAMO_EXE, c.args(), row.env);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find(row.line), std::string::npos) << result.output;
    // The files hold the name as stored, whatever the terminal.
    EXPECT_EQ(harness::read_tree(c.calvex), harness::read_tree(c.expected));
  }
  EXPECT_EQ(fixture::read_file(c.wildcat / "DATA" / "ALLUSERS.DAT"), stored);
}

// A WildCat path is the directory as typed and the file's name, joined the
// way of the platform the program was built for.
#ifdef KELDRAMO_POSIX_EXE
constexpr const char* wildcat_separator = "\\";
#else
constexpr const char* wildcat_separator = "/";
#endif

// The line of a Calvex directory given as `dir` that holds no SYSDAT1.DAT.
std::string no_system_file(const std::string& dir) {
  return harness::unable_to_open(dir, "SYSDAT1.DAT", "not there") + "\n";
}

TEST_F(Sysop, DirectoriesGivenWronglyGetTheReasonAndAHint) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string output;  // after the banner
  };
  const std::string mwork = (c.calvex / "MWORK").string();
  const Row rows[] = {
      {"MWORK for the Calvex main directory",
       {c.wildcat.string(), mwork},
       no_system_file(mwork) + "Give the Calvex main directory, not MWORK.\n"},
      {"DATA for the WildCat main directory",
       {(c.wildcat / "DATA").string(), c.calvex.string()},
       "Unable to open: " + (c.wildcat / "DATA").string() + wildcat_separator +
           "MAKEWILD.DAT (not there)\nGive the WildCat main directory, not DATA.\n"},
      {"the two directories swapped",
       {c.calvex.string(), c.wildcat.string()},
       no_system_file(c.wildcat.string()) +
           "The directories seem swapped: give the WildCat main directory first, then the\n"
           "Calvex main directory.\n"},
      // A resume looks at the journal first: one it cannot open is no
      // "nothing to resume".
      {"the two directories swapped, to resume",
       {"--resume", c.calvex.string(), c.wildcat.string()},
       no_system_file(c.wildcat.string()) +
           "The directories seem swapped: give the WildCat main directory first, then the\n"
           "Calvex main directory.\n"},
      {"a Calvex directory that is not there",
       {c.wildcat.string(), (c.dir / "nowhere").string()},
       "Unable to open the Calvex main directory: " + (c.dir / "nowhere").string() +
           " (not there)\n"
           "Give the Calvex BBS's main directory, the one that holds SYSDAT1.DAT and MWORK.\n"},
      // Swapping two directories of one kind would not help.
      {"the WildCat directory twice",
       {c.wildcat.string(), c.wildcat.string()},
       no_system_file(c.wildcat.string()) +
           "Both directories are WildCat main directories: give the WildCat main directory\n"
           "first, then the Calvex main directory.\n"},
      {"the Calvex directory twice",
       {c.calvex.string(), c.calvex.string()},
       "Unable to open: " + c.calvex.string() + wildcat_separator +
           "MAKEWILD.DAT (not there)\n"
           "Both directories are Calvex main directories: give the WildCat main directory\n"
           "first, then the Calvex main directory.\n"},
  };
  const auto before = harness::read_tree(c.base, harness::Journal::kept);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto result = harness::run_keldramo(row.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, harness::banner() + harness::as_printed(row.output));
    EXPECT_EQ(harness::read_tree(c.base, harness::Journal::kept), before);
  }
}

// Every command that takes a Calvex directory (a run, its dry run, a
// resume, an undo, the check) answers MWORK, a WildCat directory or a file
// given for it as the conversion does, a journal there or not.
TEST_F(Sysop, EveryCommandAnswersAWrongCalvexDirectoryAlike) {
  ASSERT_EQ(c.run().status, 0);
  const std::string w = c.wildcat.string();
  const std::string mwork = (c.calvex / "MWORK").string();
  const std::string file = (c.calvex / "SYSDAT1.DAT").string();
  const std::string not_mwork =
      no_system_file(mwork) + "Give the Calvex main directory, not MWORK.\n";
  const std::string main_dir =
      "Give the Calvex BBS's main directory, the one that holds "
      "SYSDAT1.DAT and MWORK.\n";
  const std::string a_file = "Unable to open the Calvex main directory: " + file +
                             " (a file, not a directory)\n" + main_dir;
  const std::string both_wildcat =
      no_system_file(w) +
      "Both directories are WildCat main directories: give the WildCat main directory\n"
      "first, then the Calvex main directory.\n";
  const std::string a_wildcat =
      no_system_file(w) + "That is a WildCat main directory: " +
      std::string(
          "give the Calvex BBS's main directory, the one\nthat holds SYSDAT1.DAT and "
          "MWORK.\n");
  struct Row {
    std::vector<std::string> args;
    std::string output;  // after the banner
  };
  const Row rows[] = {
      {{w, mwork}, not_mwork},
      {{"-n", w, mwork}, not_mwork},
      {{"--resume", w, mwork}, not_mwork},
      {{"--undo", mwork}, not_mwork},
      {{w, w}, both_wildcat},
      {{"--resume", w, w}, both_wildcat},
      {{"--undo", w}, a_wildcat},
      {{w, file}, a_file},
      {{"--resume", w, file}, a_file},
      {{"--undo", file}, a_file},
  };
  // A journal where an undo given MWORK would look for one.
  fs::create_directory(c.calvex / "MWORK" / "MWORK");
  fs::copy_file(c.calvex / "MWORK" / "KELDRAMO.JNL", c.calvex / "MWORK" / "MWORK" / "KELDRAMO.JNL");
  const auto before = harness::read_tree(c.base, harness::Journal::kept);
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const auto result = harness::run_keldramo(row.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, harness::banner() + harness::as_printed(row.output));
    EXPECT_EQ(harness::read_tree(c.base, harness::Journal::kept), before);
  }
  // The check names them the same way.
  struct CheckRow {
    std::string directory;
    std::string output;
  };
  const CheckRow checks[] = {{mwork, not_mwork}, {w, a_wildcat}, {file, a_file}};
  for (const CheckRow& row : checks) {
    SCOPED_TRACE(row.directory);
    const auto result = harness::run(KELDRAMO_CHECK_EXE, {row.directory});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, harness::as_printed(row.output));
  }
}

TEST_F(Sysop, APartialLastWildcatRecordIsNamedAndTheWholeOnesConvert) {
  const fs::path allusers = c.wildcat / "DATA" / "ALLUSERS.DAT";
  const Bytes whole = fixture::read_file(allusers);
  struct Row {
    std::size_t extra;
    std::string warning;
  };
  const Row rows[] = {
      {100,
       "Warning: ALLUSERS.DAT ends in 100 bytes that are not a whole record; they are\n"
       "left unconverted\n"},
      {1,
       "Warning: ALLUSERS.DAT ends in 1 byte that is not a whole record; it is left\n"
       "unconverted\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.extra);
    fixture::write_calvex_tree(c.calvex, calvex_tree(three_existing));
    Bytes bytes = whole;
    bytes.resize(bytes.size() + row.extra, std::byte{0x41});
    fixture::write_file(allusers, bytes);
    const auto result = c.run();
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, harness::banner() + row.warning + converted_lines(users) +
                                 index_lines + done_line(4, 0, 7) + some_users_decided);
    EXPECT_EQ(harness::read_tree(c.calvex), harness::read_tree(c.expected));
  }
}

// The real program, its output a pipe it fully buffers: what it printed
// before a long wait reaches the reader during the wait, with the line that
// says what it waits for. An undo waits for a node as the run does.
TEST_F(Sysop, OutputFollowsTheRunAndTheUndoThroughAPipeWhileTheyWait) {
  struct Row {
    const char* what;
    bool undo;
    std::string early;  // up to the line that tells the wait
    std::string rest;
  };
  const std::string waiting =
      "Waiting: another program holds USERS.DAT; trying for up to 58 more seconds\n";
  const Row rows[] = {
      {"a run", false, harness::banner() + converted_lines({users[0]}) + waiting,
       converted_lines({users.begin() + 1, users.end()}) + index_lines + done_line(4, 0, 7) +
           some_users_decided},
      {"an undo", true, harness::banner() + waiting, undone_line(4)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fixture::write_calvex_tree(c.calvex, calvex_tree(three_existing));
    const auto before = harness::read_tree(c.calvex);
    std::vector<std::string> args = c.args();
    if (row.undo) {
      ASSERT_EQ(harness::run(KELDRAMO_EXE, args).status, 0);
      args = {"--undo", c.calvex.string()};
    }
    // A node on the second converted user's record, which lets go once the
    // test has read the waiting line.
    auto peer = harness::hold_lock_until_told(c.calvex / "MWORK" / "USERS.DAT", 256 * 4, 256);
    const auto start = Clock::now();
    harness::Process run(KELDRAMO_EXE, args);
    const std::string early = run.lines_through("Waiting: ");
    const auto seen = Clock::now() - start;
    peer->close_input();
    EXPECT_EQ(early, row.early);
    // Two seconds into the wait, while the node holds the record.
    EXPECT_LT(seen, std::chrono::milliseconds(4000) + harness::start_allowance());
    EXPECT_GE(seen, std::chrono::milliseconds(1900));
    const std::string rest = run.rest();
    EXPECT_EQ(run.wait(), 0);
    EXPECT_EQ(peer->next_line(), "released");
    EXPECT_EQ(rest, row.rest);
    EXPECT_EQ(harness::read_tree(c.calvex), row.undo ? before : harness::read_tree(c.expected));
  }
}

// Output the disk cannot take: the run's own work is done first (the users
// converted, both indexes saved), then standard error says the output was
// lost and the status is 1, so that a script never takes the lost report
// for a good one, and what the tree became all the same. A disk that takes
// the output changes nothing.
TEST_F(Sysop, OutputThatCannotBeWrittenEndsWithAMessageOnStandardErrorAndStatusOne) {
  if (const std::string why = harness::why_not_a_full_disk("/dev/full"); !why.empty())
    GTEST_SKIP() << "no full disk to write to: " << why;
  const std::string lost = "keldramo: the output could not be written: disk full\n";
  const auto converted = harness::run_writing_to(KELDRAMO_EXE, c.args(), "/dev/full");
  EXPECT_EQ(converted.status, 1);
  EXPECT_EQ(converted.output, lost +
                                  "keldramo: the conversion completed all the same: 4 users "
                                  "converted; USERS.DAT now holds 7 users\n");
  EXPECT_EQ(harness::read_tree(c.calvex), harness::read_tree(c.expected));
  const auto undone =
      harness::run_writing_to(KELDRAMO_EXE, {"--undo", c.calvex.string()}, "/dev/full");
  EXPECT_EQ(undone.status, 1);
  EXPECT_EQ(undone.output,
            lost + "keldramo: the undo completed all the same: 4 users taken out of USERS.DAT\n");
  fixture::write_calvex_tree(c.calvex, calvex_tree(three_existing));

  struct Row {
    std::vector<std::string> args;
    std::string after;  // the line after `lost`
  };
  const std::string nothing = "keldramo: the conversion did not begin: nothing was written\n";
  const Row rows[] = {
      {{"--help"}, ""},
      {{"--version"}, ""},
      {{c.wildcat.string()}, ""},
      {{"-n", c.wildcat.string(), c.calvex.string()}, "keldramo: the dry run wrote nothing\n"},
      // A failure's own message is output too.
      {{c.wildcat.string(), (c.dir / "nowhere").string()}, nothing},
      {{"--undo", c.calvex.string()}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const auto result = harness::run_writing_to(KELDRAMO_EXE, row.args, "/dev/full");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, lost + row.after);
  }

  // A run stopped midway (Ctrl-C while a node holds the second user's
  // record): how many users it wrote, and where the ways on are told.
  {
    auto peer = harness::hold_lock_until_told(c.calvex / "MWORK" / "USERS.DAT", 4 * 256, 256);
    harness::Process run("/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>&1 >/dev/full", KELDRAMO_EXE,
                                     c.wildcat.string(), c.calvex.string()});
    const auto start = Clock::now();
    while (fs::file_size(c.calvex / "MWORK" / "USERS.DAT") < 4 * 256) {
      ASSERT_LT(Clock::now() - start, std::chrono::seconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run.signal(SIGINT);
    const std::string output = run.rest();
    EXPECT_EQ(run.wait(), 1);
    peer->close_input();
    EXPECT_EQ(output, lost +
                          "keldramo: the conversion did not complete: 1 user converted before "
                          "it stopped; keldramo-check " +
                          c.calvex.string() + " tells the ways on\n");
  }

  fixture::write_calvex_tree(c.calvex, calvex_tree(three_existing));
  const fs::path log = c.dir / "log";
  const auto written = harness::run_writing_to(KELDRAMO_EXE, c.args(), log);
  EXPECT_EQ(written.status, 0);
  EXPECT_EQ(written.output, "");
  EXPECT_EQ(harness::read_text(log), harness::banner() + converted_lines(users) + index_lines +
                                         done_line(4, 0, 7) + some_users_decided);
}

// Makes every file and directory below `dir` unwritable for everyone, and
// every one readable (and each directory searchable) for everyone.
void make_read_only_copy(const fs::path& dir) {
  using fs::perms;
  const perms readable = perms::owner_read | perms::group_read | perms::others_read;
  const perms searchable = perms::owner_exec | perms::group_exec | perms::others_exec;
  std::vector<fs::path> all{dir};
  for (const auto& entry : fs::recursive_directory_iterator(dir)) all.push_back(entry.path());
  for (const fs::path& path : all)
    fs::permissions(path, fs::is_directory(path) ? readable | searchable : readable);
}

// A dry run only reads: every file open read-only, every lock a shared
// one. It previews a copy of both trees that nobody may write, run as a
// user who owns none of it, and ends with the count of users a real run
// would convert.
TEST_F(Sysop, ADryRunPreviewsAReadOnlyCopyAsAnUnprivilegedUser) {
  std::vector<std::string> command;  // what runs the program as such a user
  if (::geteuid() == 0) {
    // Root writes whatever the permissions say: the run goes through
    // setpriv as nobody, who must reach the scratch directory.
    const char* setpriv = "/usr/bin/setpriv";
    if (::access(setpriv, X_OK) != 0)
      GTEST_SKIP() << "run as root, and no " << setpriv << " to run the program as another user";
    command = {"--reuid=65534", "--regid=65534", "--clear-groups", KELDRAMO_EXE};
    const auto probe =
        harness::run(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/true"});
    if (probe.status != 0)
      GTEST_SKIP() << "run as root, and setpriv cannot become uid 65534 here: " << probe.output;
    fs::permissions(c.dir.path(), fs::perms::others_exec | fs::perms::group_exec,
                    fs::perm_options::add);
  }
  make_read_only_copy(c.base);
  const auto before = harness::read_tree(c.base, harness::Journal::kept);
  const std::vector<std::string> args = {"-n", c.wildcat.string(), c.calvex.string()};
  std::vector<std::string> full = command;
  full.insert(full.end(), args.begin(), args.end());
  const auto result =
      command.empty() ? harness::run(KELDRAMO_EXE, args) : harness::run("/usr/bin/setpriv", full);
  EXPECT_EQ(result.status, 0) << result.output;
  std::string would;
  for (const Pair& user : users) would += "Would convert: " + user.calvex.name + "\n";
  const std::string head = harness::banner() + would + some_users_would_be_decided +
                           "Space the conversion needs in MWORK: ";
  ASSERT_TRUE(result.output.starts_with(head)) << result.output;
  // The space line's figures are the file system's; the lines after it are
  // fixed.
  const std::size_t space_end = result.output.find('\n', head.size());
  ASSERT_NE(space_end, std::string::npos);
  EXPECT_EQ(result.output.substr(space_end + 1),
            "Would convert 4 users\nNothing was written; a conversion would go ahead.\n");
  EXPECT_EQ(harness::read_tree(c.base, harness::Journal::kept), before);
  EXPECT_FALSE(fs::exists(c.calvex / "MWORK" / "KELDRAMO.JNL"));
}

// Shared locks only: a node reading every byte of the user files and the
// journal's lock byte under read locks does not hold the dry run up, while
// its write lock on one record does.
TEST_F(Sysop, ADryRunTakesOnlySharedLocks) {
  const fs::path mwork = c.calvex / "MWORK";
  fixture::write_file(mwork / "KELDRAMO.JNL", {});
  {
    auto users_dat = harness::hold_lock_until_told(mwork / "USERS.DAT", 0, 1 << 20, true);
    auto sup = harness::hold_lock_until_told(mwork / "USERS.SUP", 0, 1 << 20, true);
    auto index = harness::hold_lock_until_told(mwork / "USERS.IDX", 0, 1 << 20, true);
    auto journal = harness::hold_lock_until_told(mwork / "KELDRAMO.JNL", 0, 1ULL << 31, true);
    const auto result =
        harness::run_seam({"--dry-run", c.wildcat.string(), c.calvex.string()}, 1, 0);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(result.output.ends_with(
        "Would convert 4 users\nNothing was written; a conversion would go ahead.\n"))
        << result.output;
  }
  auto writer = harness::hold_lock_until_told(mwork / "USERS.DAT", 0, 256);
  const auto held = harness::run_seam({"--dry-run", c.wildcat.string(), c.calvex.string()}, 1, 0);
  EXPECT_EQ(held.status, 1) << held.output;
  std::string would;
  for (const Pair& user : users) would += "Would convert: " + user.calvex.name + "\n";
  EXPECT_EQ(held.output, harness::banner() + would + "Disk read error: USERS.DAT" +
                             harness::held_reason + "\n" + harness::held_hint("USERS.DAT"));
}

// The real program waits a second between tries of a lock: Ctrl-C in the
// middle of such a wait ends the wait there and then, not at its end.
TEST_F(Sysop, CtrlCDuringAWaitIsAnsweredAtOnce) {
  const fs::path users_dat = c.calvex / "MWORK" / "USERS.DAT";
  auto peer = harness::hold_lock_until_told(users_dat, 4 * 256, 256);
  const auto start = Clock::now();
  harness::Process run(KELDRAMO_EXE, c.args());
  while (fs::file_size(users_dat) < 4 * 256) {
    ASSERT_LT(Clock::now() - start, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Well inside the first one-second wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto signalled = Clock::now();
  run.signal(SIGINT);
  const std::string output = run.rest();
  const auto answered = Clock::now() - signalled;
  EXPECT_EQ(run.wait(), 1);
  peer->close_input();
  EXPECT_LT(answered, std::chrono::milliseconds(500) + harness::start_allowance());
  EXPECT_EQ(output,
            harness::banner() + converted_lines({users[0]}) +
                harness::wrapped_at_80("Stopping: no more waiting for USERS.DAT; nothing of " +
                                       users[1].calvex.name + " has been written") +
                "\n"
                "Interrupted: the users converted so far stand in USERS.DAT and "
                "USERS.SUP; the\nindexes are unchanged" +
                harness::undo_hint(c.calvex.string(), c.wildcat.string()));
}

// Ctrl-C during a wait before anything is written (here for SYSDAT1.DAT,
// which a node holds at start-up) ends the run there and says so: nothing
// changed, no journal left behind, a dry run alike.
TEST_F(Sysop, CtrlCBeforeTheFirstWriteSaysNothingHasBeenWritten) {
  const auto before = harness::read_tree(c.base, harness::Journal::kept);
  struct Row {
    const char* what;
    std::vector<std::string> args;
  };
  const Row rows[] = {{"a run", c.args()},
                      {"a dry run", {"-n", c.wildcat.string(), c.calvex.string()}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto peer = harness::hold_lock_until_told(c.calvex / "SYSDAT1.DAT", 0, 256);
    harness::Process run(KELDRAMO_EXE, row.args);
    std::this_thread::sleep_for(std::chrono::milliseconds(300) + harness::start_allowance());
    run.signal(SIGINT);
    const std::string output = run.rest();
    EXPECT_EQ(run.wait(), 1);
    peer->close_input();
    EXPECT_EQ(output, harness::banner() + "Stopping: nothing has been written\n");
    EXPECT_EQ(harness::read_tree(c.base, harness::Journal::kept), before);
  }
}

// Each Calvex file the run makes because it is missing is told, by the
// dry run as what it would make; the check then finds the tree whole.
TEST_F(Sysop, EveryFileTheRunMakesIsTold) {
  fs::remove_all(c.calvex);
  fixture::write_calvex_tree(c.calvex, calvex_tree({}));
  for (const char* file : {"MCONF.DAT", "FAREA.DAT", "USERS.SUP", "USERS.IDX", "ALIAS.IDX"})
    fs::remove(c.calvex / "MWORK" / file);
  std::string would;
  for (const Pair& user : users) would += "Would convert: " + user.calvex.name + "\n";
  const auto dry = harness::run_keldramo({"-n", c.wildcat.string(), c.calvex.string()});
  EXPECT_EQ(dry.status, 0) << dry.output;
  const std::string made[] = {"MCONF.DAT", "FAREA.DAT", "USERS.SUP", "USERS.IDX", "ALIAS.IDX"};
  std::string would_create;
  for (const std::string& file : made)
    would_create += "Would create: " + file + " in MWORK, which is not there\n";
  EXPECT_TRUE(dry.output.starts_with(harness::banner() + would + would_create)) << dry.output;
  const auto run = c.run();
  EXPECT_EQ(run.status, 0) << run.output;
  std::string data_created, indexes_created;
  for (const std::string& file : made)
    (file.ends_with(".IDX") ? indexes_created : data_created) +=
        "Created: " + file + " in MWORK, which was not there\n";
  EXPECT_TRUE(run.output.starts_with(harness::banner() + data_created + converted_lines(users) +
                                     index_lines + indexes_created + done_line(4, 0, 4)))
      << run.output;
  const auto checked = harness::run(KELDRAMO_CHECK_EXE, {c.calvex.string()});
  EXPECT_EQ(checked.status, 0) << checked.output;
}

// A conversion into a tree without indexes that stopped before it saved
// them leaves them to the resume, which makes them and says so; its dry
// run says it would.
TEST_F(Sysop, AResumeTellsTheIndexesItMakes) {
  fs::remove_all(c.calvex);
  fixture::write_calvex_tree(c.calvex, calvex_tree({}));
  for (const char* file : {"USERS.IDX", "ALIAS.IDX"}) fs::remove(c.calvex / "MWORK" / file);
  {
    // A node holds the third user's record past every try: two are written.
    auto peer = harness::hold_lock_until_told(c.calvex / "MWORK" / "USERS.DAT", 2 * 256, 256);
    const auto stopped = harness::run_seam(c.args(), 1, 0);
    peer->close_input();
    ASSERT_EQ(stopped.status, 1) << stopped.output;
  }
  ASSERT_FALSE(fs::exists(c.calvex / "MWORK" / "USERS.IDX"));
  const std::string indexes[] = {"USERS.IDX", "ALIAS.IDX"};
  std::string would_create, created;
  for (const std::string& file : indexes) {
    would_create += "Would create: " + file + " in MWORK, which is not there\n";
    created += "Created: " + file + " in MWORK, which was not there\n";
  }
  const auto dry = harness::run_keldramo({"-n", "--resume", c.wildcat.string(), c.calvex.string()});
  EXPECT_EQ(dry.status, 0) << dry.output;
  EXPECT_NE(dry.output.find("\n" + would_create), std::string::npos) << dry.output;
  const auto resumed = harness::run_keldramo({"--resume", c.wildcat.string(), c.calvex.string()});
  EXPECT_EQ(resumed.status, 0) << resumed.output;
  EXPECT_NE(resumed.output.find(index_lines + created + done_line(2, 0, 4)), std::string::npos)
      << resumed.output;
  const auto checked = harness::run(KELDRAMO_CHECK_EXE, {c.calvex.string()});
  EXPECT_EQ(checked.status, 0) << checked.output;
}

}  // namespace
