// The converter as a sysop runs it: the built program on whole trees,
// compared byte for byte with trees the fixture builder makes of the users
// as they must come out.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <thread>

#include "fixture/fixture.h"
#include "support/harness.h"
#include "support/trees.h"

namespace {

using fixture::CalvexTree;
using fixture::CalvexUser;
using fixture::WildcatTree;
using fixture::WildcatUser;
using harness::ScratchDir;
using namespace trees;
namespace fs = std::filesystem;

TEST(Run, WithoutArgumentsPrintsTheUsageAndFails) {
  const std::string usage =
      "Use As:\n\n    KELDRAMO wildcatdir calvexdir\n\nWhere:\n\n"
      "wildcatdir    is the WildCat BBS's main directory\n"
      "calvexdir     is the Calvex BBS's main directory\n\n";
  const auto bare = harness::run_keldramo({});
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(bare.output, harness::banner() + usage);
  // One directory: which one is missing, and where the options are told.
  const auto one = harness::run_keldramo({"only-one"});
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(one.output, harness::banner() +
                            "Missing: calvexdir, the Calvex BBS's main directory, after the "
                            "WildCat one\nFor every option: keldramo --help\n\n" +
                            usage);
}

struct Scenario {
  const char* name;
  std::vector<CalvexUser> existing_users;
  std::uint16_t alias_flag;
  std::vector<std::size_t> free_before;
  friend void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }
};

class Conversion : public ::testing::TestWithParam<Scenario> {};

TEST_P(Conversion, AppendsEveryLiveUserAndRewritesBothIndexes) {
  const Scenario& s = GetParam();
  const auto users = some_users();
  Case c;
  c.make(wildcat_tree(users, s.free_before), calvex_tree(s.existing_users, s.alias_flag),
         calvex_tree(with_converted(s.existing_users, users), s.alias_flag));
  const auto result = c.run();
  EXPECT_EQ(result.status, 0) << result.output;
  const long total = static_cast<long>(s.existing_users.size() + users.size());
  EXPECT_EQ(result.output, harness::banner() + converted_lines(users) + index_lines +
                               done_line(static_cast<long>(users.size()),
                                         static_cast<long>(s.free_before.size()), total) +
                               some_users_decided);
  EXPECT_EQ(harness::read_tree(c.calvex), harness::read_tree(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Trees, Conversion,
    ::testing::Values(
        Scenario{"NoExistingUsers", {}, 1, {}}, Scenario{"ExistingUsers", three_existing, 1, {}},
        Scenario{"FreeSlotsUseNoRecordNumber", three_existing, 1, {0, 2, 3}},
        Scenario{"AliasFlagOffNoExistingUsers", {}, 0, {1}},
        // ALIAS.IDX still names every user: the existing ones
        // keyed from their records' alias fields.
        Scenario{"AliasFlagOffWithExistingUsers", three_existing, 0, {}},
        // Keyed from texts that fill their fields to the last
        // byte, as another program may have written them.
        Scenario{"AliasFlagOffWithTextsFillingTheirFields", three_existing_filling_fields, 0, {}},
        Scenario{"ExistingTextsFillingTheirFields", three_existing_filling_fields, 1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The bundled samples, converted as a sysop would try them, must give the
// committed converted tree byte for byte; their cases (a live user whose
// slot marker is FF FF FF 00, free slots, unknown and case-only levels,
// blanks and upper-half letters in names) thus all reach a real run.
TEST(Run, ConvertsTheBundledSamplesIntoTheCommittedConvertedTree) {
  const fs::path samples = fs::path(KELDRAMO_SOURCE_DIR) / "samples";
  ScratchDir dir;
  const fs::path calvex = dir / "calvex";
  fs::copy(samples / "calvex", calvex, fs::copy_options::recursive);
  const auto wildcat_before = harness::read_tree(samples / "wildcat");
  const auto result = harness::run_keldramo({(samples / "wildcat").string(), calvex.string()});
  EXPECT_EQ(result.status, 0) << result.output;
  const CalvexTree converted =
      fixture::parse_calvex_source(harness::read_text(samples / "converted.txt"));
  const std::size_t existing =
      fixture::parse_calvex_source(harness::read_text(samples / "calvex.txt")).users.size();
  std::string lines;
  for (std::size_t i = existing; i < converted.users.size(); ++i)
    lines += "Converted: " + harness::shown_in_c_locale(converted.users[i].name) + "\n";
  EXPECT_EQ(converted.users.size() - existing, 12u);
  // VISITOR is not in SECLEVEL.DAT; three passwords are longer than 12.
  EXPECT_EQ(result.output, harness::banner() + lines + index_lines +
                               done_line(12, 2, static_cast<long>(converted.users.size())) +
                               "Unknown security level \"VISITOR\": 1 user got level 1\n"
                               "Text cut to fit its field: password of 3 users\n");
  EXPECT_EQ(harness::read_tree(calvex), harness::read_tree(samples / "converted"));
  EXPECT_EQ(harness::read_tree(samples / "wildcat"), wildcat_before);
}

TEST(Run, OnlyASlotMarkerOfFourFFBytesIsAFreeSlot) {
  // One byte short of a free slot's marker, at each place in turn, and
  // all zeros: every one is a live user. Real free slots stand between.
  const std::uint32_t live_markers[] = {0x00FF'FFFF, 0xFF00'FFFF, 0xFFFF'00FF, 0xFFFF'FF00, 0};
  std::vector<Pair> users;
  for (const std::uint32_t marker : live_markers) {
    const std::string number = std::to_string(users.size() + 1);
    users.push_back(plain_user("MARKER " + number, "Marker " + number, "", "NOVICE", 10));
    users.back().wildcat.marker = marker;
  }
  Case c;
  c.make(wildcat_tree(users, {0, 2, 4}), calvex_tree(three_existing),
         calvex_tree(with_converted(three_existing, users)));
  const auto result = c.run();
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output,
            harness::banner() + converted_lines(users) + index_lines + done_line(5, 3, 8));
  EXPECT_EQ(harness::read_tree(c.calvex), harness::read_tree(c.expected));
}

TEST(Run, AliasFlagOffIgnoresAStaleAliasIndexFile) {
  const auto users = some_users();
  Case c;
  CalvexTree before = calvex_tree(three_existing, 0);
  c.make(wildcat_tree(users), before, calvex_tree(with_converted(three_existing, users), 0));
  fixture::write_file(c.calvex / "MWORK" / "ALIAS.IDX", fixture::Bytes(6, std::byte{0x55}));
  const auto result = c.run();
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(harness::read_tree(c.calvex), harness::read_tree(c.expected));
}

TEST(Run, OnlyFreeSlotsConvertNothingButStillSaveTheIndexes) {
  Case c;
  WildcatTree w = wildcat_tree({});
  w.users = {free_slot(), free_slot()};
  c.make(w, calvex_tree(three_existing), calvex_tree(three_existing));
  // Indexes out of order on disk come back sorted.
  auto idx = fixture::index_of(three_existing, false);
  std::reverse(idx.begin(), idx.end());
  fixture::write_file(c.calvex / "MWORK" / "USERS.IDX", fixture::encode_index(idx));
  const auto result = c.run();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, harness::banner() + index_lines + done_line(0, 2, 3) +
                               "Nothing was converted: ALLUSERS.DAT holds no live user\n");
  EXPECT_EQ(harness::read_tree(c.calvex), harness::read_tree(c.expected));
}

TEST(Run, PartialLastUserRecordIsWrittenOver) {
  const auto users = some_users();
  Case c;
  c.make(wildcat_tree(users), calvex_tree(three_existing),
         calvex_tree(with_converted(three_existing, users)));
  const fs::path users_dat = c.calvex / "MWORK" / "USERS.DAT";
  auto bytes = fixture::read_file(users_dat);
  bytes.resize(bytes.size() + 232, std::byte{0x5A});
  fixture::write_file(users_dat, bytes);
  const auto result = c.run();
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(harness::read_tree(c.calvex), harness::read_tree(c.expected));
}

TEST(Run, MissingConferenceAndFileAreaFilesAreCreatedEmpty) {
  const auto users = some_users();
  Case c;
  CalvexTree before = calvex_tree({});
  before.conferences = before.file_areas = 0;
  c.make(wildcat_tree(users), before, [&] {
    CalvexTree after = before;
    after.users = with_converted({}, users);
    return after;
  }());
  fs::remove(c.calvex / "MWORK" / "MCONF.DAT");
  fs::remove(c.calvex / "MWORK" / "FAREA.DAT");
  fs::remove(c.calvex / "MWORK" / "USERS.DAT");
  fs::remove(c.calvex / "MWORK" / "USERS.SUP");
  const auto result = c.run();
  EXPECT_EQ(result.status, 0) << result.output;
  const auto tree = harness::read_tree(c.calvex);
  EXPECT_EQ(tree, harness::read_tree(c.expected));
  // No conferences and no file areas: the supplementary file never grows.
  EXPECT_TRUE(tree.at("MWORK/USERS.SUP").empty());
  EXPECT_TRUE(tree.at("MWORK/MCONF.DAT").empty());
}

TEST(Run, LowerCaseNamesOnDiskAreFound) {
  const auto users = some_users();
  Case c;
  WildcatTree w = wildcat_tree(users);
  w.lower_case_names = true;
  CalvexTree before = calvex_tree(three_existing);
  before.lower_case_names = true;
  CalvexTree after = calvex_tree(with_converted(three_existing, users));
  after.lower_case_names = true;
  c.make(w, before, after);
  const auto result = c.run();
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(harness::read_tree(c.calvex), harness::read_tree(c.expected));
}

TEST(Run, DirectoriesLongerThanTheOldPathBuffersWork) {
  const auto users = some_users();
  Case c(std::string(100, 'd') + "/" + std::string(100, 'e'));
  c.make(wildcat_tree(users), calvex_tree(three_existing),
         calvex_tree(with_converted(three_existing, users)));
  ASSERT_GT(c.calvex.string().size(), 200u);
  const auto result = c.run();
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(harness::read_tree(c.calvex), harness::read_tree(c.expected));
}

TEST(Run, MissingWildcatFilesAreNamedByTheirHostPath) {
  struct Missing {
    const char* file;  // below the WildCat directory
  };
  for (const Missing m :
       {Missing{"MAKEWILD.DAT"}, Missing{"SECLEVEL.DAT"}, Missing{"DATA/ALLUSERS.DAT"}}) {
    SCOPED_TRACE(m.file);
    const auto users = some_users();
    Case c;
    c.make(wildcat_tree(users), calvex_tree(three_existing), calvex_tree(three_existing));
    fs::remove(c.wildcat / m.file);
    const auto before = harness::read_tree(c.calvex);
    const auto result = c.run();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, harness::banner() + "Unable to open: " +
                                 (c.wildcat / m.file).string() + " (not there)\n");
    EXPECT_EQ(harness::read_tree(c.calvex), before);
  }
}

TEST(Run, UserIndexShorterThanTheUserFileEndsTheRun) {
  const auto users = some_users();
  Case c;
  c.make(wildcat_tree(users), calvex_tree(three_existing), calvex_tree(three_existing));
  const fs::path idx = c.calvex / "MWORK" / "USERS.IDX";
  auto bytes = fixture::read_file(idx);
  bytes.resize(12);  // two entries for three users
  fixture::write_file(idx, bytes);
  const auto before = harness::read_tree(c.calvex);
  const auto result = c.run();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, harness::banner() +
                               "Disk read error: USERS.IDX (fewer entries than USERS.DAT has "
                               "users)\nTo rebuild it from USERS.DAT:\n"
                               "    keldramo-check --repair " +
                               c.calvex.string() + "\n");
  EXPECT_EQ(harness::read_tree(c.calvex), before);
}

TEST(Run, MissingSystemFileEndsTheRunBeforeAnythingIsCreated) {
  Case c;
  c.make(wildcat_tree(some_users()), calvex_tree({}), calvex_tree({}));
  fs::remove(c.calvex / "SYSDAT1.DAT");
  fs::remove_all(c.calvex / "MWORK");
  fs::create_directory(c.calvex / "MWORK");
  const auto result = c.run();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output,
            harness::banner() +
                harness::as_printed(harness::unable_to_open(c.calvex, "SYSDAT1.DAT", "not there")) +
                "\n");
  EXPECT_TRUE(fs::is_empty(c.calvex / "MWORK"));
}

TEST(Run, AlreadyFullUserFileIsRefusedBeforeAnyUserIsWritten) {
  Case c;
  c.make(wildcat_tree(some_users()), calvex_tree({}), calvex_tree({}));
  // 32,766 records: room for one more user, not for four.
  fs::resize_file(c.calvex / "MWORK" / "USERS.DAT", 32'766ULL * 256);
  fixture::write_file(c.calvex / "MWORK" / "USERS.IDX", fixture::Bytes(32'766 * 6));
  fixture::write_file(c.calvex / "MWORK" / "ALIAS.IDX", fixture::Bytes(32'766 * 6));
  const auto before = harness::read_tree(c.calvex);
  const auto result = c.run();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, harness::banner() +
                               "Too many users: USERS.DAT would pass its 32,767 records, so "
                               "nothing was changed:\n"
                               "  USERS.DAT holds 32,766 users, room for 1 more\n"
                               "  ALLUSERS.DAT has at least 2 users to convert\n");
  EXPECT_EQ(harness::read_tree(c.calvex), before);
}

TEST(Run, UsersUpToTheLastRecordNumberConvertAndOneMoreIsRefused) {
  // Three live users among free slots, in records widened by extension
  // bytes: the count of live users must step over both.
  auto users = some_users();
  users.resize(3);
  const WildcatTree w = wildcat_tree(users, {0, 1});
  ASSERT_NE(w.user_extension_count, 0);
  struct Row {
    const char* what;
    long existing;
    bool converts;
  };
  for (const Row row :
       {Row{"exactly 32,767 users", 32'764, true}, Row{"one user past 32,767", 32'765, false}}) {
    SCOPED_TRACE(row.what);
    std::vector<CalvexUser> existing_users;
    for (long i = 1; i <= row.existing; ++i) {
      const std::string number = std::to_string(100'000 + i).substr(1);
      existing_users.push_back(existing("User " + number, "u" + number));
    }
    Case c;
    const CalvexTree before = calvex_tree(existing_users);
    c.make(w, before, row.converts ? calvex_tree(with_converted(existing_users, users)) : before);
    const auto result = c.run();
    if (row.converts) {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.output, harness::banner() + converted_lines(users) + index_lines +
                                   done_line(3, 2, 32'767) + some_users_decided);
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.output, harness::banner() +
                                   "Too many users: USERS.DAT would pass its 32,767 records, so "
                                   "nothing was changed:\n"
                                   "  USERS.DAT holds 32,765 users, room for 2 more\n"
                                   "  ALLUSERS.DAT has at least 3 users to convert\n");
    }
    EXPECT_TRUE(harness::read_tree(c.calvex) == harness::read_tree(c.expected));
  }
}

struct Interrupt {
  const char* name;
  int signal;
  std::size_t wildcat_users;  // the second is the one held up
  // Which of the second user's records a node holds: its USERS.DAT record
  // (nothing of the user written yet) or its USERS.SUP one (its USERS.DAT
  // record written).
  bool supplementary;
  friend void PrintTo(const Interrupt& i, std::ostream* os) { *os << i.name; }
};

class Interrupted : public ::testing::TestWithParam<Interrupt> {};

// The signal comes while the run waits for a node's lock on one of the
// second new user's records. It is told at once. Held at its USERS.DAT
// record, nothing of that user is written yet: the wait is given up and
// the run stops with one user converted. Held at its USERS.SUP record, the
// user is finished first, once the node lets go, and the run stops before
// the third user (or, when the second is the last, before the index saves).
// Every index file stays as it was.
TEST_P(Interrupted, IsToldAtOnceAndStopsWithEveryUserWhole) {
  const Interrupt& i = GetParam();
  auto users = some_users();
  users.resize(i.wildcat_users);
  const std::vector<Pair> written(users.begin(), users.begin() + (i.supplementary ? 2 : 1));
  Case c;
  c.make(wildcat_tree(users), calvex_tree(three_existing),
         calvex_tree(with_converted(three_existing, written)));
  const fs::path users_dat = c.calvex / "MWORK" / "USERS.DAT";
  const auto before = harness::read_tree(c.calvex);

  const auto start = std::chrono::steady_clock::now();
  // Record 5 of either file: USERS.SUP records are 56 bytes here. The node
  // holds it until the test lets go (below).
  auto peer = i.supplementary
                  ? harness::hold_lock_until_told(c.calvex / "MWORK" / "USERS.SUP", 4 * 56, 56)
                  : harness::hold_lock_until_told(users_dat, 4 * 256, 256);
  harness::Process run(KELDRAMO_SEAM_EXE, {c.wildcat.string(), c.calvex.string()},
                       harness::seam_policy(1000, 20));
  // Record 4 is written once the first user is through (record 5 of
  // USERS.DAT too, where USERS.SUP is held); the run then blocks within
  // microseconds, and the margin below is generous.
  const std::uintmax_t reached = (i.supplementary ? 5 : 4) * 256;
  while (fs::file_size(users_dat) < reached) {
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto signalled = std::chrono::steady_clock::now();
  run.signal(i.signal);
  const std::string told = run.lines_through("Stopping: ");
  const auto answered = std::chrono::steady_clock::now() - signalled;

  // Held at USERS.SUP, the node lets go once the run has said, two seconds
  // into its wait, that it waits; held at USERS.DAT, only once the run has
  // ended, which it must do without the node.
  const std::string waiting = i.supplementary ? run.lines_through("Waiting: ") : "";
  if (i.supplementary) peer->close_input();
  const std::string output = told + waiting + run.rest();
  EXPECT_EQ(run.wait(), 1);
  const auto waited = std::chrono::steady_clock::now() - start;
  peer->close_input();
  EXPECT_EQ(peer->next_line(), "released");
  // Told within a wait of the policy's, not once the node lets go.
  EXPECT_LT(answered, std::chrono::milliseconds(1000));
  const std::string interrupted =
      "Interrupted: the users converted so far stand in USERS.DAT and USERS.SUP; the\nindexes "
      "are unchanged" +
      harness::undo_hint(c.calvex.string(), c.wildcat.string());
  if (i.supplementary) {
    EXPECT_GE(waited, std::chrono::milliseconds(1900));  // it waited for the lock
    EXPECT_EQ(output, harness::banner() + converted_lines({written[0]}) +
                          harness::wrapped_at_80("Stopping: once " + written[1].calvex.name +
                                                 " is written whole; waiting for another program "
                                                 "to let go of USERS.SUP") +
                          "\n" +
                          "Waiting: another program holds USERS.SUP; trying for up to 18 more "
                          "seconds\n" +
                          converted_lines({written[1]}) +
                          // Where that user is the last, the users index's sort has begun.
                          (written.size() == users.size() ? "Sorting New User Index File\n" : "") +
                          interrupted);
  } else {
    // It did not wait for the node, which holds on for 20 seconds.
    EXPECT_LT(waited, std::chrono::milliseconds(2400) + harness::start_allowance());
    EXPECT_EQ(output, harness::banner() + converted_lines({written[0]}) +
                          harness::wrapped_at_80("Stopping: no more waiting for USERS.DAT; "
                                                 "nothing of " +
                                                 users[1].calvex.name + " has been written") +
                          "\n" + interrupted);
  }
  auto expected = harness::read_tree(c.expected);
  expected["MWORK/USERS.IDX"] = before.at("MWORK/USERS.IDX");
  expected["MWORK/ALIAS.IDX"] = before.at("MWORK/ALIAS.IDX");
  EXPECT_EQ(harness::read_tree(c.calvex), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Interrupted,
    ::testing::Values(Interrupt{"SIGINT", SIGINT, 4, false},
                      Interrupt{"SIGTERM", SIGTERM, 4, false},
                      Interrupt{"SIGHUP", SIGHUP, 4, false},
                      Interrupt{"SIGINTDuringTheLastUser", SIGINT, 2, false},
                      Interrupt{"SIGINTWhileTheUserIsHalfWritten", SIGINT, 4, true},
                      Interrupt{"SIGINTWhileTheLastUserIsHalfWritten", SIGINT, 2, true}),
    [](const auto& info) { return std::string(info.param.name); });

// True while the process sits in a write to its standard output, as the
// kernel shows it (the system call's number and first argument); nullopt
// when this kernel does not show it.
std::optional<bool> writing_to_standard_output(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string number, fd;
  if (!(in >> number)) return std::nullopt;
  in >> fd;
  return number == std::to_string(SYS_write) && fd == "0x1";
}

// A Ctrl-C while standard output is a pipe nobody empties for a while (a
// pager the sysop is reading, a stalled terminal): the run is blocked in
// the write of its buffered lines when the signal comes. That write must
// carry on once the reader goes on, so every user written to USERS.DAT has
// its one whole "Converted: " line and nothing is lost or cut.
TEST(Run, AnInterruptWhileStandardOutputIsAFullPipeLosesNoLine) {
  // Far more lines than a pipe and the output buffer hold.
  std::vector<Pair> users;
  for (int i = 0; i < 5'000; ++i) {
    const std::string number = std::to_string(10'000 + i);
    users.push_back(
        plain_user("STALLED READER " + number, "Stalled Reader " + number, "", "NOVICE", 10));
  }
  Case c;
  c.make(wildcat_tree(users), calvex_tree(three_existing), calvex_tree(three_existing));
  const fs::path users_dat = c.calvex / "MWORK" / "USERS.DAT";
  const auto before = harness::read_tree(c.calvex);

  // The real program, whose standard output into a pipe is fully buffered.
  harness::Process run(KELDRAMO_EXE, c.args());
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const std::optional<bool> writing = writing_to_standard_output(run.pid());
    if (!writing) GTEST_SKIP() << "this kernel does not show a process's system call";
    if (*writing) {
      // Still in it a moment later: blocked on the full pipe.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (writing_to_standard_output(run.pid()).value_or(false)) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20))
        << "the run never blocked on its standard output";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.signal(SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  bool ended = false;
  const std::string output = run.rest_within(std::chrono::seconds(60), ended);
  ASSERT_TRUE(ended);
  EXPECT_EQ(run.wait(), 1);

  const auto written =
      static_cast<std::size_t>(fs::file_size(users_dat) / 256) - three_existing.size();
  ASSERT_GT(written, 0u);
  ASSERT_LT(written, users.size()) << "the interrupt came too late to test anything";
  const std::vector<Pair> converted(users.begin(), users.begin() + static_cast<long>(written));
  EXPECT_TRUE(output == harness::banner() + converted_lines(converted) +
                            "Interrupted: the users converted so far stand in USERS.DAT and "
                            "USERS.SUP; the\nindexes are unchanged" +
                            harness::undo_hint(c.calvex.string(), c.wildcat.string()))
      << written << " users written; the output's last 300 bytes: "
      << output.substr(output.size() > 300 ? output.size() - 300 : 0);
  // The users written stand whole, and the indexes are as they were.
  fixture::write_calvex_tree(c.expected, calvex_tree(with_converted(three_existing, converted)));
  auto expected = harness::read_tree(c.expected);
  expected["MWORK/USERS.IDX"] = before.at("MWORK/USERS.IDX");
  expected["MWORK/ALIAS.IDX"] = before.at("MWORK/ALIAS.IDX");
  EXPECT_TRUE(harness::read_tree(c.calvex) == expected);

  // The interrupt recorded how far the run got ("PK", then the users
  // written), and --resume converts the rest: the uninterrupted run's tree.
  const fixture::Bytes journal = fixture::read_file(c.calvex / "MWORK" / "KELDRAMO.JNL");
  ASSERT_GE(journal.size(), 30u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(journal.data()) + 10, 4),
            std::string("RUPK"));
  std::uint32_t recorded = 0;
  for (int i = 3; i >= 0; --i)
    recorded = recorded << 8 | static_cast<std::uint32_t>(journal[14 + i]);
  EXPECT_EQ(recorded, written);
  const auto finished = harness::run_keldramo({"--resume", c.wildcat.string(), c.calvex.string()});
  EXPECT_EQ(finished.status, 0) << finished.output.substr(0, 300);
  EXPECT_TRUE(
      finished.output.starts_with(harness::banner() + "Resuming: " + std::to_string(written) +
                                  " of 5000 users were converted before; converting the other " +
                                  std::to_string(users.size() - written) + "\n"));
  fixture::write_calvex_tree(c.expected, calvex_tree(with_converted(three_existing, users)));
  EXPECT_TRUE(harness::read_tree(c.calvex) == harness::read_tree(c.expected));
}

TEST(Run, StandardOutputThatNobodyReadsDoesNotStopTheConversion) {
  // Enough users that their lines pass the output buffer in mid-run.
  std::vector<Pair> users;
  for (int i = 0; i < 400; ++i) {
    const std::string number = std::to_string(1000 + i);
    users.push_back(plain_user("USER " + number, "User " + number, "", "NOVICE", 10));
  }
  Case c;
  c.make(wildcat_tree(users), calvex_tree(three_existing),
         calvex_tree(with_converted(three_existing, users)));
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]);  // the reader is gone before the run starts
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::execl(KELDRAMO_EXE, KELDRAMO_EXE, c.wildcat.c_str(), c.calvex.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(harness::read_tree(c.calvex), harness::read_tree(c.expected));
}

}  // namespace
