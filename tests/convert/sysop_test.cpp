// What a sysop sees of a run: names in the terminal's character set, the
// reason and a hint after a message, a partial WildCat record, the summary,
// and output that follows the run through a pipe while it waits.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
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
  users[1] = plain_user("LUC\x8A" "N DUVERNAY", "Luc\x8An Duvernay", "", "NOVICE", 10);
  c.make(wildcat_tree(users), calvex_tree(three_existing),
         calvex_tree(with_converted(three_existing, users)));
  const Bytes stored = fixture::read_file(c.wildcat / "DATA" / "ALLUSERS.DAT");
  struct Row {
    const char* locale;
    std::string line;
  };
  const Row rows[] = {{"C.UTF-8", "Converted: Luc\xC3\xA8n Duvernay\n"},
                      {"C", "Converted: Luc\\x8An Duvernay\n"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.locale);
    fixture::write_calvex_tree(c.calvex, calvex_tree(three_existing));
    const auto result = harness::run(KELDRAMO_EXE, c.args(), {std::string("LC_ALL=") + row.locale});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find(row.line), std::string::npos) << result.output;
    // The files hold the name as stored, whatever the terminal.
    EXPECT_EQ(harness::read_tree(c.calvex), harness::read_tree(c.expected));
  }
  EXPECT_EQ(fixture::read_file(c.wildcat / "DATA" / "ALLUSERS.DAT"), stored);
}

TEST_F(Sysop, DirectoriesGivenWronglyGetTheReasonAndAHint) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string output;  // after the banner
  };
  const std::string mwork = (c.calvex / "MWORK").string();
  const Row rows[] = {
      {"MWORK for the Calvex main directory", {c.wildcat.string(), mwork},
       "Unable to open: SYSDAT1.DAT (not there)\n"
       "Give the Calvex main directory, not MWORK.\n"},
      {"the two directories swapped", {c.calvex.string(), c.wildcat.string()},
       "Unable to open: SYSDAT1.DAT (not there)\n"
       "The directories seem swapped: give the WildCat main directory first, then the Calvex "
       "main directory.\n"},
      {"a Calvex directory that is not there", {c.wildcat.string(), (c.dir / "nowhere").string()},
       "Unable to open: SYSDAT1.DAT (not there)\n"},
  };
  const auto before = harness::read_tree(c.base, harness::Journal::kept);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto result = harness::run_keldramo(row.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, harness::banner() + row.output);
    EXPECT_EQ(harness::read_tree(c.base, harness::Journal::kept), before);
  }
}

TEST_F(Sysop, APartialLastWildcatRecordIsNamedAndTheWholeOnesConvert) {
  const fs::path allusers = c.wildcat / "DATA" / "ALLUSERS.DAT";
  Bytes bytes = fixture::read_file(allusers);
  bytes.resize(bytes.size() + 100, std::byte{0x41});
  fixture::write_file(allusers, bytes);
  const auto result = c.run();
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output,
            harness::banner() +
                "Warning: ALLUSERS.DAT ends in 100 bytes that are not a whole record; they are "
                "left unconverted\n" +
                converted_lines(users) + index_lines + done_line(4, 0, 7) + some_users_decided);
  EXPECT_EQ(harness::read_tree(c.calvex), harness::read_tree(c.expected));
}

// The real program, its output a pipe it fully buffers: what it printed
// before a long wait reaches the reader during the wait, with the line that
// says what it waits for.
TEST_F(Sysop, OutputFollowsTheRunThroughAPipeWhileItWaits) {
  auto peer = harness::hold_lock(c.calvex / "MWORK" / "USERS.DAT", 256 * 4, 256, 4500);
  const auto start = Clock::now();
  harness::Process run(KELDRAMO_EXE, c.args());
  const std::string early = run.lines_through("Waiting: ");
  const auto seen = Clock::now() - start;
  EXPECT_EQ(early, harness::banner() + converted_lines({users[0]}) +
                       "Waiting: another program holds USERS.DAT; trying for up to 58 more "
                       "seconds\n");
  // Two seconds into the wait, well before the node lets go.
  EXPECT_LT(seen, std::chrono::milliseconds(4000));
  EXPECT_GE(seen, std::chrono::milliseconds(1900));
  const std::string rest = run.rest();
  EXPECT_EQ(run.wait(), 0);
  EXPECT_EQ(peer->next_line(), "released");
  EXPECT_EQ(rest, converted_lines({users.begin() + 1, users.end()}) + index_lines +
                      done_line(4, 0, 7) + some_users_decided);
}

}  // namespace
