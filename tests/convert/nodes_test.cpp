// The converter beside running BBS nodes: real peer processes lock regions
// of the Calvex files, mark denying opens and add users while the built
// program runs, and the files must come out byte for byte as they should.
//
// The trees: three existing users and four to convert; 5 conferences and 3
// file areas make a 56-byte supplementary record of a 50-byte conference
// part and a 6-byte file-area part. So the k-th converted user is record
// 3 + k, at 256 × (2 + k) in USERS.DAT and 56 × (2 + k) in USERS.SUP.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "fixture/fixture.h"
#include "support/harness.h"
#include "support/trees.h"

namespace {

using fixture::Bytes;
using fixture::CalvexUser;
using harness::Process;
using namespace trees;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr unsigned long long user_size = 256;
constexpr unsigned long long sup_size = 56;
constexpr unsigned long long conference_part = 50;
constexpr unsigned long long file_area_part = 6;

// Where the k-th converted user's bytes lie (k from 1).
unsigned long long user_at(int k) { return user_size * (2 + k); }
unsigned long long sup_at(int k) { return sup_size * (2 + k); }

std::string region(const std::string& file, unsigned long long offset, unsigned long long length) {
  return file + " " + std::to_string(offset) + " " + std::to_string(length);
}

long count_of(const std::vector<std::string>& lines, const std::string& line) {
  return std::count(lines.begin(), lines.end(), line);
}

// Index of the first line equal to `line` at or after `from`; lines.size()
// when there is none.
std::size_t find(const std::vector<std::string>& lines, const std::string& line,
                 std::size_t from = 0) {
  return static_cast<std::size_t>(
      std::find(lines.begin() + static_cast<long>(from), lines.end(), line) - lines.begin());
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Every lock the trace shows taken is let go, and none is taken while
// another is held: the run never holds more than one lock of the files
// nodes share. (The lock on its own journal, which no node touches, it
// holds from start-up until the journal is complete, on the file a new
// journal is written in where there was none.)
void expect_one_lock_at_a_time(const std::vector<std::string>& trace) {
  std::string held;
  for (const std::string& line : trace) {
    if (line.find(" KELDRAMO.JNL ") != std::string::npos ||
        line.find(" KELDRAMO.JN$ ") != std::string::npos)
      continue;
    if (starts_with(line, "lock ") && line.size() > 3 &&
        line.compare(line.size() - 3, 3, " ok") == 0) {
      EXPECT_EQ(held, "") << "took " << line << " while holding a lock";
      held = line.substr(5, line.size() - 8);
    } else if (starts_with(line, "unlock ")) {
      EXPECT_EQ(line.substr(7), held);
      held.clear();
    }
  }
  EXPECT_EQ(held, "") << "still held at the end of the run";
}

// The lines with the seam's notice put before the k-th "Converted: " line
// (k from 1), where the run printed it.
std::string with_notice_before_user(std::string lines, int k, const std::string& notice) {
  std::size_t at = 0;
  for (int seen = 0; seen < k; ++seen) at = lines.find("Converted: ", seen == 0 ? 0 : at + 1);
  return lines.insert(at, notice);
}

// USERS.DAT holding these users, in order.
Bytes user_file_of(const std::vector<CalvexUser>& users) {
  Bytes bytes;
  for (const CalvexUser& u : users) {
    const Bytes one = fixture::encode_calvex_user(u);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return bytes;
}

// A tree without USERS.DAT and USERS.SUP, which the tests look at apart.
std::map<std::string, Bytes> without_user_files(std::map<std::string, Bytes> tree) {
  tree.erase("MWORK/USERS.DAT");
  tree.erase("MWORK/USERS.SUP");
  return tree;
}

class Nodes : public ::testing::Test {
 protected:
  // The run converts `users` into three existing users.
  void make(const std::vector<Pair>& converted) {
    users = converted;
    c.make(wildcat_tree(users), calvex_tree(three_existing),
           calvex_tree(with_converted(three_existing, users)));
  }
  void SetUp() override { make(some_users()); }

  std::vector<std::string> trace_env() const { return {"KELDRAMO_TEST_TRACE=" + trace.string()}; }
  harness::RunResult run(int attempts, unsigned wait_ms) {
    return harness::run_seam(c.args(), attempts, wait_ms, trace_env());
  }
  // The seam started beside the test, pausing once it holds the lock at
  // `offset` of `file`.
  std::unique_ptr<Process> start_pausing(const std::string& file, unsigned long long offset,
                                         int attempts = 60, unsigned wait_ms = 100) {
    std::vector<std::string> env = harness::seam_policy(attempts, wait_ms);
    env.push_back(trace_env().front());
    env.push_back("KELDRAMO_TEST_PAUSE_IN_LOCK=" + file + ":" + std::to_string(offset));
    return std::make_unique<Process>(KELDRAMO_SEAM_EXE, c.args(), env);
  }
  std::string probe(const fs::path& path, unsigned long long offset, unsigned long long length) {
    Process peer(KELDRAMO_PEER_EXE,
                 {"probe", path.string(), std::to_string(offset), std::to_string(length)});
    return peer.next_line();
  }
  std::vector<std::string> traced() const { return harness::read_lines(trace); }
  void expect_converted_exactly() {
    EXPECT_EQ(harness::read_tree(c.calvex), harness::read_tree(c.expected));
  }

  Case c;
  std::vector<Pair> users;
  fs::path trace = c.dir / "trace.txt";
  fs::path users_dat = c.calvex / "MWORK" / "USERS.DAT";
  fs::path users_sup = c.calvex / "MWORK" / "USERS.SUP";
};

TEST_F(Nodes, WaitsForAPeerHoldingTheNextUserRecordForItsHoldRoundedUpToAWholeTry) {
  // The production policy: 60 tries a second apart. The node lets go
  // once the third try is refused, two seconds into the wait.
  const std::string refused = "lock " + region("USERS.DAT", user_at(1), user_size) + " refused";
  const auto start = Clock::now();
  auto peer = harness::hold_lock_until_told(users_dat, user_at(1), user_size);
  harness::LetGoAfter goes(*peer, trace, refused, 3);
  const auto result = run(60, 1000);
  const auto ended = Clock::now();
  const auto waited = ended - start;
  EXPECT_TRUE(goes.let_go());
  EXPECT_EQ(peer->next_line(), "released");
  EXPECT_EQ(result.status, 0) << result.output;
  // The third refusal comes two seconds in: the run says why it waits.
  EXPECT_EQ(result.output,
            harness::banner() +
                "Waiting: another program holds USERS.DAT; trying for up to 58 more seconds\n" +
                converted_lines(users) + index_lines + done_line(4, 0, 7) + some_users_decided);
  expect_converted_exactly();
  // Refused at about 0, 1 and 2 seconds, taken at the next try, a second
  // after the third refusal: within a second of the node letting go.
  const auto trace = traced();
  EXPECT_EQ(count_of(trace, refused), 3);
  EXPECT_GE(waited, std::chrono::milliseconds(2900));
  EXPECT_LT(ended - goes.let_go_at(), std::chrono::milliseconds(1800) + harness::start_allowance());
  RecordProperty(
      "waited_ms",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
}

TEST_F(Nodes, ALockBesideTheBytesTheRunMovesCostsNoWait) {
  // One user to convert, one try of each lock and no wait: a lock that
  // touched the bytes the run moves would fail the write.
  make({full_user()});
  struct Row {
    const char* what;
    const char* file;
    unsigned long long offset, length;
    const char* failure;  // nullptr: the run completes; the held reason follows
  };
  const Row rows[] = {
      // The record before is read at start-up (its name and keys are
      // checked), so one try of its lock fails the read.
      {"the record before", "USERS.DAT", user_at(0), user_size, "Disk read error: USERS.DAT"},
      {"the byte just past", "USERS.DAT", user_at(1) + user_size, 1, nullptr},
      {"the supplementary record before", "USERS.SUP", sup_at(0), sup_size, nullptr},
      {"the byte just past the supplementary record", "USERS.SUP", sup_at(1) + sup_size, 1,
       nullptr},
      {"the record's last byte", "USERS.DAT", user_at(1) + user_size - 1, 1,
       "Disk write error: USERS.DAT"},
      {"the file-area part's first byte", "USERS.SUP", sup_at(1) + conference_part, 1,
       "Disk write error: USERS.SUP"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fixture::write_calvex_tree(c.calvex, calvex_tree(three_existing));
    auto peer =
        harness::hold_lock_until_told(c.calvex / "MWORK" / row.file, row.offset, row.length);
    const auto result = run(1, 0);
    peer->close_input();
    EXPECT_EQ(peer->next_line(), "released");
    const auto trace = traced();
    if (row.failure) {
      EXPECT_EQ(result.status, 1);
      // A write that fails has begun the tree's change: the hint follows.
      const bool writing = std::string_view(row.failure).starts_with("Disk write");
      EXPECT_EQ(result.output,
                harness::banner() + row.failure + harness::held_reason +
                    (writing ? harness::undo_hint(c.calvex.string(), c.wildcat.string())
                             : "\n" + harness::held_hint(row.file)));
      continue;
    }
    EXPECT_EQ(result.status, 0) << result.output;
    expect_converted_exactly();
    EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                            [](const std::string& l) {
                              return l.find(" refused") != std::string::npos ||
                                     starts_with(l, "wait ");
                            }),
              0);
  }
}

TEST_F(Nodes, WaitsForTheConferencePartThenForTheFileAreaPart) {
  const std::string conferences = region("USERS.SUP", sup_at(1), conference_part);
  const std::string file_areas = region("USERS.SUP", sup_at(1) + conference_part, file_area_part);
  // Each node lets go once the run has been refused its part three times.
  auto first = harness::hold_lock_until_told(users_sup, sup_at(1), conference_part);
  auto second =
      harness::hold_lock_until_told(users_sup, sup_at(1) + conference_part, file_area_part);
  harness::LetGoAfter first_goes(*first, trace, "lock " + conferences + " refused", 3);
  harness::LetGoAfter second_goes(*second, trace, "lock " + file_areas + " refused", 3);
  const auto result = run(60, 100);
  EXPECT_TRUE(first_goes.let_go());
  EXPECT_TRUE(second_goes.let_go());
  EXPECT_EQ(first->next_line(), "released");
  EXPECT_EQ(second->next_line(), "released");
  EXPECT_EQ(result.status, 0) << result.output;
  expect_converted_exactly();
  const auto trace = traced();
  const std::size_t conferences_taken = find(trace, "lock " + conferences + " ok");
  const std::size_t conferences_written = find(trace, "unlock " + conferences);
  const std::size_t file_areas_refused = find(trace, "lock " + file_areas + " refused");
  const std::size_t file_areas_taken = find(trace, "lock " + file_areas + " ok");
  ASSERT_LT(file_areas_taken, trace.size());
  // The conference part is waited for first; the file-area part is not
  // tried until the conference part is written and let go.
  EXPECT_GE(count_of(trace, "lock " + conferences + " refused"), 3);
  EXPECT_LT(find(trace, "lock " + conferences + " refused"), conferences_taken);
  EXPECT_LT(conferences_written, file_areas_refused);
  EXPECT_GE(count_of(trace, "lock " + file_areas + " refused"), 3);
  EXPECT_LT(file_areas_refused, file_areas_taken);
  expect_one_lock_at_a_time(trace);
}

TEST_F(Nodes, StartUpWaitsForAPeerHoldingWhatItReads) {
  struct Row {
    const char* file;  // below the Calvex directory
    const char* traced_as;
    unsigned long long length;
  };
  // Three existing users: 18 bytes of each index.
  for (const Row row :
       {Row{"SYSDAT1.DAT", "SYSDAT1.DAT", 256}, Row{"MWORK/USERS.IDX", "USERS.IDX", 18},
        Row{"MWORK/ALIAS.IDX", "ALIAS.IDX", 18}}) {
    SCOPED_TRACE(row.file);
    fixture::write_calvex_tree(c.calvex, calvex_tree(three_existing));
    const std::string held = region(row.traced_as, 0, row.length);
    fs::remove(trace);  // the row before's
    auto peer = harness::hold_lock_until_told(c.calvex / row.file, 0, row.length);
    harness::LetGoAfter goes(*peer, trace, "lock " + held + " refused", 2);
    const auto result = run(60, 100);
    EXPECT_TRUE(goes.let_go());
    EXPECT_EQ(peer->next_line(), "released");
    EXPECT_EQ(result.status, 0) << result.output;
    expect_converted_exactly();
    const auto trace = traced();
    const std::size_t taken = find(trace, "lock " + held + " ok");
    EXPECT_GE(count_of(trace, "lock " + held + " refused"), 2);
    EXPECT_LT(find(trace, "lock " + held + " refused"), taken);
    EXPECT_EQ(find(trace, "read " + held), taken + 1);
    // Nothing was converted before the start-up had what it reads.
    EXPECT_LT(taken, find(trace, "write " + region("USERS.DAT", user_at(1), user_size)));
  }
}

TEST_F(Nodes, ASystemFileLockedPastEveryPassEndsTheRunAfterTenPasses) {
  auto peer = harness::hold_lock_until_told(c.calvex / "SYSDAT1.DAT", 0, 256);
  const auto before = harness::read_tree(c.calvex);
  const auto result = run(3, 10);
  peer->close_input();
  EXPECT_EQ(peer->next_line(), "released");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, harness::banner() + "Disk read error: SYSDAT1.DAT" +
                               harness::held_reason + "\n" + harness::held_hint("SYSDAT1.DAT"));
  EXPECT_EQ(harness::read_tree(c.calvex), before);
  // The judge of the tree opens the file once, to see what stands there,
  // and locks nothing. Then each pass opens the file afresh and is refused
  // three times, a wait after each refusal; nothing is ever read.
  const auto trace = traced();
  const std::string refused = "lock " + region("SYSDAT1.DAT", 0, 256) + " refused";
  EXPECT_EQ(count_of(trace, "open SYSDAT1.DAT ok"), 1 + 10);
  EXPECT_EQ(count_of(trace, "close SYSDAT1.DAT"), 1 + 10);
  EXPECT_EQ(count_of(trace, refused), 30);
  EXPECT_EQ(count_of(trace, "wait 10"), 30);
  EXPECT_EQ(find(trace, "read " + region("SYSDAT1.DAT", 0, 256)), trace.size());
  int refusals_this_pass = 0;
  int closes = 0;
  for (const std::string& line : trace) {
    if (line == refused) ++refusals_this_pass;
    if (line == "open SYSDAT1.DAT ok") {
      EXPECT_EQ(refusals_this_pass, 0);
    } else if (line == "close SYSDAT1.DAT") {
      // The judge's look first, refused nothing.
      EXPECT_EQ(refusals_this_pass, ++closes == 1 ? 0 : 3);
      refusals_this_pass = 0;
    }
  }
}

TEST_F(Nodes, ALockHeldPastEveryAttemptIsWaitedForPassByPass) {
  // Three tries a pass: the peer lets go in the third pass, once the run
  // has been refused seven times.
  const std::string held = region("USERS.DAT", user_at(1), user_size);
  auto peer = harness::hold_lock_until_told(users_dat, user_at(1), user_size);
  harness::LetGoAfter goes(*peer, trace, "lock " + held + " refused", 7);
  const auto result = run(3, 100);
  EXPECT_TRUE(goes.let_go());
  EXPECT_EQ(peer->next_line(), "released");
  EXPECT_EQ(result.status, 0) << result.output;
  expect_converted_exactly();
  const auto trace = traced();
  const std::size_t taken = find(trace, "lock " + held + " ok");
  ASSERT_LT(taken, trace.size());
  // Each failed pass: three refusals, then the file closed and opened anew.
  int passes = 1;
  int refusals_this_pass = 0;
  for (std::size_t i = find(trace, "lock " + held + " refused"); i < taken; ++i) {
    const std::string& line = trace[i];
    if (line == "lock " + held + " refused") {
      ++refusals_this_pass;
    } else if (line == "close USERS.DAT") {
      EXPECT_EQ(refusals_this_pass, 3);
      EXPECT_EQ(trace[i + 1], "open USERS.DAT ok");
      refusals_this_pass = 0;
      ++passes;
    }
  }
  EXPECT_LT(refusals_this_pass, 3);
  EXPECT_GE(passes, 2);
}

TEST_F(Nodes, APeerCannotLockWhatTheRunHoldsAndNoLockOutlivesItsTransfer) {
  struct Row {
    const char* file;
    int user;  // the converted user whose transfer is paused
    unsigned long long offset, length;
  };
  for (const Row row : {Row{"USERS.DAT", 1, user_at(1), user_size},
                        Row{"USERS.SUP", 2, sup_at(2), conference_part}}) {
    SCOPED_TRACE(row.file);
    fixture::write_calvex_tree(c.calvex, calvex_tree(three_existing));
    const fs::path held_file = c.calvex / "MWORK" / row.file;
    auto seam = start_pausing(row.file, row.offset);
    const std::string paused = "paused " + region(row.file, row.offset, row.length) + "\n";
    const std::string before = seam->lines_through("paused ");
    ASSERT_TRUE(before.size() >= paused.size() &&
                before.compare(before.size() - paused.size(), paused.size(), paused) == 0)
        << before;
    EXPECT_EQ(probe(held_file, row.offset, row.length), "held");
    EXPECT_EQ(probe(held_file, row.offset + row.length - 1, 1), "held");
    // Exactly those bytes, and nothing of the other file.
    EXPECT_EQ(probe(held_file, row.offset - 1, 1), "free");
    EXPECT_EQ(probe(held_file, row.offset + row.length, 1), "free");
    EXPECT_EQ(probe(row.file == std::string("USERS.DAT") ? users_sup : users_dat, 0, 0), "free");
    seam->send_line("");
    const std::string after = seam->rest();
    EXPECT_EQ(seam->wait(), 0) << after;
    // The seam's notice comes among the program's lines.
    EXPECT_EQ(before + after,
              with_notice_before_user(harness::banner() + converted_lines(users) + index_lines +
                                          done_line(4, 0, 7) + some_users_decided,
                                      row.user, paused));
    expect_converted_exactly();
    EXPECT_EQ(probe(users_dat, 0, 0), "free");
    EXPECT_EQ(probe(users_sup, 0, 0), "free");
    expect_one_lock_at_a_time(traced());
  }
}

TEST_F(Nodes, ANodesDenyingOpenOfTheUserFileMakesTheOpenWait) {
  // An emulator marks a deny-write open with a read lock on the byte at
  // 4 GiB, deny-read and deny-all with a write lock.
  constexpr unsigned long long mark = 0x1'0000'0000ULL;
  for (const bool read_lock : {true, false}) {
    SCOPED_TRACE(read_lock ? "deny-write" : "deny-all");
    fixture::write_calvex_tree(c.calvex, calvex_tree(three_existing));
    fs::remove(trace);  // the row before's
    auto peer = harness::hold_lock_until_told(users_dat, mark, 1, read_lock);
    harness::LetGoAfter goes(*peer, trace, "share USERS.DAT denied", 2);
    const auto result = run(60, 100);
    EXPECT_TRUE(goes.let_go());
    EXPECT_EQ(peer->next_line(), "released");
    EXPECT_EQ(result.status, 0) << result.output;
    expect_converted_exactly();
    const auto trace = traced();
    EXPECT_GE(count_of(trace, "share USERS.DAT denied"), 2);
    EXPECT_LT(find(trace, "share USERS.DAT denied"), find(trace, "share USERS.DAT ok"));
  }
}

TEST_F(Nodes, AnOpenDeniedPastEveryAttemptEndsTheRunAndEmptiesNothing) {
  auto peer = harness::hold_lock_until_told(users_dat, 0x1'0000'0000ULL, 1, true);
  const auto before = harness::read_tree(c.calvex);
  const auto result = run(3, 10);
  peer->close_input();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, harness::banner() +
                               harness::as_printed(harness::unable_to_open(
                                   c.calvex, "MWORK\\USERS.DAT", "another program holds it")) +
                               "\n" + harness::held_hint("USERS.DAT"));
  EXPECT_EQ(harness::read_tree(c.calvex), before);
  // The open was tried three times; a file that is there is never opened
  // to be created.
  EXPECT_EQ(count_of(traced(), "share USERS.DAT denied"), 3);
}

TEST_F(Nodes, EachConvertedUserLocksItsRecordThenEachSupplementaryPartInTurn) {
  const auto result = run(60, 100);
  EXPECT_EQ(result.status, 0) << result.output;
  expect_converted_exactly();
  const auto trace = traced();
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    const std::string user = region("USERS.DAT", user_at(k), user_size);
    const std::string conferences = region("USERS.SUP", sup_at(k), conference_part);
    const std::string file_areas = region("USERS.SUP", sup_at(k) + conference_part, file_area_part);
    // From the lock of the user's record to the last unlock: every call
    // the machine sees for one user.
    const std::size_t first = find(trace, "lock " + user + " ok");
    ASSERT_LT(first + 10, trace.size());
    const std::vector<std::string> one_user(trace.begin() + static_cast<long>(first),
                                            trace.begin() + static_cast<long>(first) + 10);
    EXPECT_EQ(one_user, (std::vector<std::string>{
                            "lock " + user + " ok",
                            "length USERS.DAT",
                            "write " + user,
                            "unlock " + user,
                            "lock " + conferences + " ok",
                            "write " + conferences,
                            "unlock " + conferences,
                            "lock " + file_areas + " ok",
                            "write " + file_areas,
                            "unlock " + file_areas,
                        }));
  }
  // ALLUSERS.DAT (four records of 878 bytes) is read whole in one read:
  // the block the count of live users read serves the conversion too, and
  // no user costs a read of its own.
  EXPECT_EQ(count_of(trace, "read " + region("ALLUSERS.DAT", 0, 4 * 878)), 1);
  EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                          [](const std::string& l) { return starts_with(l, "read ALLUSERS.DAT"); }),
            1);
  expect_one_lock_at_a_time(trace);
}

const std::string users_added =
    "Another program added users to USERS.DAT during the conversion: "
    "stop all nodes\nbefore converting";

// The user a node adds while the conversion runs.
CalvexUser node_user() {
  CalvexUser n = existing("Nora Node", "nora");
  n.security_level = 30;
  return n;
}

TEST_F(Nodes, ANodeAddingAUserMidRunStopsTheRunBeforeAnythingOfItIsLost) {
  const fs::path record = c.dir / "node-user.dat";
  fixture::write_file(record, fixture::encode_calvex_user(node_user()));
  struct Row {
    const char* when;
    int converted;  // users the run writes; the node adds its user while
                    // the run holds this lock of the last one's USERS.SUP record
    unsigned long long at, length;
    const char* sorting;  // the line of the users index's sort, begun before the save
  };
  const Row rows[] = {
      // Seen under the lock of the next user record, which is not written.
      {"between two users", 2, sup_at(2), conference_part, ""},
      // Seen before the indexes are saved, which are not.
      {"after the last user", 4, sup_at(4) + conference_part, file_area_part,
       "Sorting New User Index File\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.when);
    fixture::write_calvex_tree(c.calvex, calvex_tree(three_existing));
    const auto before = harness::read_tree(c.calvex);
    Process node(KELDRAMO_PEER_EXE, {"append", users_dat.string(), record.string()});
    ASSERT_EQ(node.next_line(), "ready");
    auto seam = start_pausing("USERS.SUP", row.at);
    std::string output = seam->lines_through("paused ");
    node.send_line("go");
    EXPECT_EQ(node.next_line(), "appended " + std::to_string(4 + row.converted));
    seam->send_line("");
    output += seam->rest();
    EXPECT_EQ(seam->wait(), 1);
    const std::vector<Pair> written(users.begin(), users.begin() + row.converted);
    EXPECT_EQ(output,
              with_notice_before_user(harness::banner() + converted_lines(written), row.converted,
                                      "paused " + region("USERS.SUP", row.at, row.length) + "\n") +
                  row.sorting + users_added + harness::undo_hint(c.calvex.string()));
    // The users written so far, then the node's, untouched; the indexes
    // and everything else as they were.
    const auto after = harness::read_tree(c.calvex);
    std::vector<CalvexUser> expected_users = with_converted(three_existing, written);
    expected_users.push_back(node_user());
    EXPECT_EQ(after.at("MWORK/USERS.DAT"), user_file_of(expected_users));
    EXPECT_EQ(after.at("MWORK/USERS.SUP"), Bytes(sup_size * (3 + row.converted)));
    EXPECT_EQ(without_user_files(after), without_user_files(before));
    // Under the lock of the record the node took: the length looked at,
    // nothing written.
    const auto trace = traced();
    const std::string next = region("USERS.DAT", user_at(row.converted + 1), user_size);
    EXPECT_EQ(count_of(trace, "write " + next), 0);
    if (row.converted < 4) {
      const std::size_t locked = find(trace, "lock " + next + " ok");
      ASSERT_LT(locked + 2, trace.size());
      EXPECT_EQ(trace[locked + 1], "length USERS.DAT");
      EXPECT_EQ(trace[locked + 2], "unlock " + next);
    }
    // The indexes were opened only at start-up (their loads and the
    // journal's copy), never once a user was written.
    const std::size_t first_write =
        find(trace, "write " + region("USERS.DAT", user_at(1), user_size));
    for (std::size_t i = first_write; i < trace.size(); ++i)
      EXPECT_TRUE(trace[i] != "open USERS.IDX ok" && trace[i] != "open ALIAS.IDX ok") << trace[i];
  }
}

TEST_F(Nodes, ANodeAddingAUserWhileTheRunWaitsForALockStopsTheRun) {
  // No seam: the run waits for a lock another node holds on the third
  // user's supplementary record, and meanwhile a node adds a user the way
  // nodes do, behind the third user's record.
  const fs::path record = c.dir / "node-user.dat";
  fixture::write_file(record, fixture::encode_calvex_user(node_user()));
  auto holder = harness::hold_lock_until_told(users_sup, sup_at(3), conference_part);
  Process node(KELDRAMO_PEER_EXE,
               {"append", users_dat.string(), record.string(), std::to_string(user_at(4))});
  ASSERT_EQ(node.next_line(), "ready");
  const auto before = harness::read_tree(c.calvex);
  Process run(KELDRAMO_SEAM_EXE, c.args(), harness::seam_policy(60, 100));
  EXPECT_EQ(node.next_line(), "appended 7");
  holder->close_input();
  EXPECT_EQ(holder->next_line(), "released");
  const std::string output = run.rest();
  EXPECT_EQ(run.wait(), 1);
  const std::vector<Pair> written(users.begin(), users.begin() + 3);
  EXPECT_EQ(output, harness::banner() + converted_lines(written) + users_added +
                        harness::undo_hint(c.calvex.string()));
  std::vector<CalvexUser> expected_users = with_converted(three_existing, written);
  expected_users.push_back(node_user());
  const auto after = harness::read_tree(c.calvex);
  EXPECT_EQ(after.at("MWORK/USERS.DAT"), user_file_of(expected_users));
  EXPECT_EQ(after.at("MWORK/USERS.IDX"), before.at("MWORK/USERS.IDX"));
  EXPECT_EQ(after.at("MWORK/ALIAS.IDX"), before.at("MWORK/ALIAS.IDX"));
}

TEST_F(Nodes, ANodeHoldingTheUserItAddedPastAWholePassStopsTheRunAndKeepsItsUser) {
  // The node adds its user where the third converted user would go and
  // keeps that record locked (a caller slow through the new-user form) for
  // longer than one pass of tries. The failed pass wrote nothing, so it
  // must cut nothing: the node's record is not the run's to take back.
  const fs::path record = c.dir / "node-user.dat";
  fixture::write_file(record, fixture::encode_calvex_user(node_user()));
  const auto before = harness::read_tree(c.calvex);
  Process node(KELDRAMO_PEER_EXE,
               {"append", users_dat.string(), record.string(), "input", "input"});
  ASSERT_EQ(node.next_line(), "ready");
  // Two tries a pass, 200 ms apart: the ten passes leave seconds to spare
  // between the end of the first pass and the node letting go.
  constexpr int attempts = 2;
  auto seam = start_pausing("USERS.SUP", sup_at(2), attempts, 200);
  std::string output = seam->lines_through("paused ");
  node.send_line("go");
  ASSERT_EQ(node.next_line(), "appended 6");
  seam->send_line("");
  // Let go once the second pass has been refused too: the first pass has
  // ended, with nothing written, and whatever it cuts is cut.
  const std::string refused = "lock " + region("USERS.DAT", user_at(3), user_size) + " refused";
  ASSERT_TRUE(harness::wait_for_lines(trace, refused, attempts + 1, std::chrono::seconds(20)));
  node.send_line("");
  EXPECT_EQ(node.next_line(), "released");
  bool ended = false;
  output += seam->rest_within(std::chrono::seconds(60), ended);
  ASSERT_TRUE(ended) << output;
  EXPECT_EQ(seam->wait(), 1);
  const std::vector<Pair> written(users.begin(), users.begin() + 2);
  EXPECT_EQ(output, with_notice_before_user(
                        harness::banner() + converted_lines(written), 2,
                        "paused " + region("USERS.SUP", sup_at(2), conference_part) + "\n") +
                        users_added + harness::undo_hint(c.calvex.string()));
  // The two users written, then the node's byte for byte; the indexes and
  // everything else as they were.
  const auto after = harness::read_tree(c.calvex);
  std::vector<CalvexUser> expected_users = with_converted(three_existing, written);
  expected_users.push_back(node_user());
  EXPECT_EQ(after.at("MWORK/USERS.DAT"), user_file_of(expected_users));
  EXPECT_EQ(after.at("MWORK/USERS.SUP"), Bytes(sup_size * 5));
  EXPECT_EQ(without_user_files(after), without_user_files(before));
  const auto lines = traced();
  EXPECT_GE(count_of(lines, refused), attempts + 1);
  EXPECT_EQ(count_of(lines, "write " + region("USERS.DAT", user_at(3), user_size)), 0);
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](const std::string& l) { return starts_with(l, "set_length USERS.DAT"); }),
      0);
}

// Undo beside running nodes. A node holds a converted user's record (a
// caller logged in) while the undo waits for the lock of its cut, and
// meanwhile another node signs a new user up the way nodes do, after the
// last record: under the lock it waited for, the undo sees that user, which
// is not the run's, and cuts nothing.
TEST_F(Nodes, AUserANodeAddsWhileTheUndoWaitsIsKeptAndTheUndoRefuses) {
  ASSERT_EQ(harness::run_keldramo(c.args()).status, 0);
  const auto converted = harness::read_tree(c.calvex, harness::Journal::kept);
  const fs::path record = c.dir / "node-user.dat";
  fixture::write_file(record, fixture::encode_calvex_user(node_user()));
  auto caller = harness::hold_lock_until_told(users_dat, user_at(2), user_size);
  Process node(KELDRAMO_PEER_EXE, {"append", users_dat.string(), record.string()});
  ASSERT_EQ(node.next_line(), "ready");
  std::vector<std::string> env = harness::seam_policy(100, 100);
  env.push_back(trace_env().front());
  Process undo(KELDRAMO_SEAM_EXE, {"--undo", c.calvex.string()}, env);
  // The undo's cut waits for the caller's record.
  const std::string cut = region("USERS.DAT", user_at(1), 32768 * user_size - user_at(1));
  ASSERT_TRUE(
      harness::wait_for_lines(trace, "lock " + cut + " refused", 1, std::chrono::seconds(20)));
  node.send_line("go");
  EXPECT_EQ(node.next_line(), "appended 8");
  caller->close_input();
  EXPECT_EQ(caller->next_line(), "released");
  std::string output = undo.rest();
  EXPECT_EQ(undo.wait(), 1);
  // A busy machine may have the wait last long enough to be told.
  const std::string waited =
      "Waiting: another program holds USERS.DAT; trying for up to 8 more seconds\n";
  if (const auto at = output.find(waited); at != std::string::npos) output.erase(at, waited.size());
  EXPECT_EQ(output,
            harness::banner() +
                "USERS.DAT holds users that were added after the conversion, so nothing was\n"
                "undone\nTo take the conversion back: stop the nodes, then put back a copy of "
                "MWORK made\nbefore it.\nTo keep the tree as it is, with indexes that name every "
                "user in it:\n    keldramo-check --repair " +
                c.calvex.string() + "\n");
  // The node's user stands after the converted ones; nothing else changed,
  // the journal neither.
  auto expected = converted;
  const Bytes added = fixture::encode_calvex_user(node_user());
  Bytes& users_file = expected.at("MWORK/USERS.DAT");
  users_file.insert(users_file.end(), added.begin(), added.end());
  EXPECT_EQ(
      harness::tree_differences(harness::read_tree(c.calvex, harness::Journal::kept), expected),
      "");
}

// While the undo holds the lock of its cut, it covers every place a node
// could append a user, the end of the largest USERS.DAT included: a node
// that signs a user up then waits, and its user is the first after the
// users there before the run once the undo is done.
TEST_F(Nodes, ANodeSigningUpWhileTheUndoCutsWaitsAndItsUserStandsAfterIt) {
  const auto before = harness::read_tree(c.calvex);
  ASSERT_EQ(harness::run_keldramo(c.args()).status, 0);
  const fs::path record = c.dir / "node-user.dat";
  fixture::write_file(record, fixture::encode_calvex_user(node_user()));
  std::vector<std::string> env = harness::seam_policy(60, 100);
  env.push_back(trace_env().front());
  env.push_back("KELDRAMO_TEST_PAUSE_IN_LOCK=USERS.DAT:" + std::to_string(user_at(1)));
  Process undo(KELDRAMO_SEAM_EXE, {"--undo", c.calvex.string()}, env);
  std::string output = undo.lines_through("paused ");
  EXPECT_EQ(output, harness::banner() + "paused " +
                        region("USERS.DAT", user_at(1), 32768 * user_size - user_at(1)) + "\n");
  for (const unsigned long long at : {user_at(5), user_at(6), 32767 * user_size})
    EXPECT_EQ(probe(users_dat, at, user_size), "held") << "a node could append at " << at;
  Process node(KELDRAMO_PEER_EXE, {"append", users_dat.string(), record.string()});
  ASSERT_EQ(node.next_line(), "ready");
  node.send_line("go");
  undo.send_line("");
  output += undo.rest();
  EXPECT_EQ(undo.wait(), 0) << output;
  EXPECT_EQ(node.next_line(), "appended 4");
  EXPECT_NE(output.find("Undone: 4 converted users taken out of USERS.DAT"), std::string::npos)
      << output;
  // The tree from before the run, with the node's user after its users.
  auto expected = before;
  const Bytes added = fixture::encode_calvex_user(node_user());
  expected.at("MWORK/USERS.DAT") = user_file_of(three_existing);
  expected.at("MWORK/USERS.DAT")
      .insert(expected.at("MWORK/USERS.DAT").end(), added.begin(), added.end());
  EXPECT_EQ(
      harness::tree_differences(harness::read_tree(c.calvex, harness::Journal::kept), expected),
      "");
}

// An undo that must wait for a node says so, as the run does, once the
// wait has lasted two seconds, and then takes every converted user out.
TEST_F(Nodes, AnUndoWaitingForANodeSaysWhatItWaitsFor) {
  const auto before = harness::read_tree(c.calvex);
  ASSERT_EQ(harness::run_keldramo(c.args()).status, 0);
  // A caller logged in on a converted user's record, until the undo has
  // waited for it three times, two seconds into the wait.
  auto caller = harness::hold_lock_until_told(users_dat, user_at(2), user_size);
  harness::LetGoAfter goes(*caller, trace, "wait 1000", 3);
  const harness::RunResult undone =
      harness::run_seam({"--undo", c.calvex.string()}, 60, 1000, trace_env());
  EXPECT_TRUE(goes.let_go());
  EXPECT_EQ(caller->next_line(), "released");
  EXPECT_EQ(undone.status, 0) << undone.output;
  EXPECT_EQ(undone.output,
            harness::banner() +
                "Waiting: another program holds USERS.DAT; trying for up to 58 more seconds\n" +
                trees::undone_line(4));
  EXPECT_EQ(harness::tree_differences(harness::read_tree(c.calvex), before), "");
}

// The node stand-in itself: a wait that never ends must end it, with its
// reason and status 1, so a fault fails a node test instead of hanging it.
TEST(Peer, EveryWaitEndsWithItsReasonOnceTheLimitHasPassed) {
  harness::ScratchDir dir;
  const fs::path file = dir / "USERS.DAT";
  const fs::path record = dir / "node-user.dat";
  fixture::write_file(file, Bytes(2 * user_size));
  fixture::write_file(record, fixture::encode_calvex_user(node_user()));
  const std::string limit = "within 300 ms";
  struct Row {
    const char* what;
    std::vector<std::string> args;
    bool go;             // a line is sent once it is ready
    std::string output;  // all it prints
  };
  const std::string path = file.string();
  const Row rows[] = {
      {"a length never reached",
       {"append", path, record.string(), "100000"},
       false,
       "ready\nfailed: " + path + " did not reach 100000 bytes " + limit + "\n"},
      {"a word to append that never comes",
       {"append", path, record.string()},
       false,
       "ready\nfailed: no word to append " + limit + "\n"},
      {"a word to let go of the new record that never comes",
       {"append", path, record.string(), "input", "input"},
       true,
       "ready\nappended 3\nfailed: no word to let go of the new record " + limit + "\n"},
      {"a word to let go of a lock that never comes",
       {"lock", path, "0", "256", "input"},
       false,
       "locked\nfailed: no word to let go of the lock " + limit + "\n"},
      {"a lock another process keeps",
       {"lock", path, "1000", "10", "0"},
       false,
       "failed: no lock on 10 bytes at 1000 " + limit + "\n"},
  };
  auto holder = harness::hold_lock_until_told(file, 1000, 10);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto start = Clock::now();
    Process peer(KELDRAMO_PEER_EXE, row.args, {"KELDRAMO_PEER_WAIT_LIMIT_MS=300"});
    std::string output;
    if (row.go) {
      output = peer.next_line() + "\n";
      peer.send_line("go");
    }
    bool ended = false;
    output += peer.rest_within(std::chrono::seconds(10), ended);
    EXPECT_TRUE(ended) << "still waiting after 10 s";
    EXPECT_EQ(peer.wait(), 1);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(output, row.output);
  }
  holder->close_input();
  EXPECT_EQ(holder->next_line(), "released");
}

}  // namespace
