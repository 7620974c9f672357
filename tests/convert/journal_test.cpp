// The run a sysop can trust with the only copy of the user base: the
// command line, the refusals made before anything is written, the dry run,
// the journal and --undo, all on fixture trees through the built programs
// (and, for an undo cut short, in process on a host that breaks on cue).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "support/fault_host.h"
#include "support/harness.h"
#include "support/trees.h"

namespace {

using fixture::Bytes;
using fixture::CalvexUser;
using harness::Journal;
using namespace trees;
namespace fs = std::filesystem;
using Tree = std::map<std::string, Bytes>;

// Every file of the tree, the journal among them.
Tree whole(const fs::path& dir) { return harness::read_tree(dir, Journal::kept); }

const std::string usage =
    "Use As:\n\n"
    "    KELDRAMO wildcatdir calvexdir\n\n"
    "Where:\n\n"
    "wildcatdir    is the WildCat BBS's main directory\n"
    "calvexdir     is the Calvex BBS's main directory\n\n";

// Four users into three: the trees of most cases here.
struct Journalled : ::testing::Test {
  void SetUp() override {
    users = some_users();
    c.make(wildcat_tree(users, {1}), calvex_tree(three_existing),
           calvex_tree(with_converted(three_existing, users)));
    pristine = whole(c.calvex);
  }
  harness::RunResult run(std::vector<std::string> args) { return harness::run_keldramo(args); }
  harness::RunResult convert() { return run(c.args()); }
  harness::RunResult undo() { return run({"--undo", c.calvex.string()}); }
  std::string complete_output() const {
    return harness::banner() + converted_lines(users) + index_lines + done_line(4, 1, 7) +
           some_users_decided;
  }

  Case c;
  std::vector<Pair> users;
  Tree pristine;
};

// These runs go through the built program as a process: POSIX only. The
// undo cut short below runs in the test's own process on every platform.
#ifndef _WIN32
TEST_F(Journalled, CommandLinesThatConvertNothingOpenNothing) {
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string output;  // the whole of it
  };
  const std::string w = c.wildcat.string(), v = c.calvex.string();
  const std::string options =
      "Options (anywhere before a \"--\"):\n\n"
      "  -n, --dry-run         read everything, write nothing, tell what would be done\n"
      "  --allow-duplicates    convert users whose names are already taken\n"
      "  --report FILE         write what was decided for each user to FILE, as CSV\n"
      "  --undo calvexdir      put the Calvex tree back as it was before the last run\n"
      "  -h, --help            show this text\n"
      "  -V, --version         show the name and version\n";
  const Row rows[] = {
      {{"--help"}, 0, harness::banner() + usage + options},
      {{w, "-h", v}, 0, harness::banner() + usage + options},
      {{"--version"}, 0, "keldramo " KELDRAMO_VERSION_TEXT "\n"},
      {{"-V", w, v}, 0, "keldramo " KELDRAMO_VERSION_TEXT "\n"},
      {{w, v, "--bogus"}, 1, harness::banner() + "Unknown option: --bogus\n\n" + usage + options},
      {{w}, 1, harness::banner() + usage},
      {{w, v, v}, 1, harness::banner() + usage},
      {{"--undo"}, 1, harness::banner() + usage},
      {{"--undo", w, v}, 1, harness::banner() + usage},
      // After "--" every word is a directory: three of them.
      {{"--", w, v, "--dry-run"}, 1, harness::banner() + usage},
  };
  for (const Row& row : rows) {
    std::string shown;
    for (const std::string& a : row.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const auto result = run(row.args);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.output, row.output);
    EXPECT_EQ(whole(c.calvex), pristine);
  }
}

TEST_F(Journalled, OptionsStandAnywhereBeforeTheDirectoriesEnd) {
  const auto result = run({c.wildcat.string(), "--allow-duplicates", c.calvex.string()});
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, complete_output());
  EXPECT_EQ(harness::read_tree(c.calvex), harness::read_tree(c.expected));
}

TEST_F(Journalled, ACompleteRunLeavesACompleteJournalAndASecondRunIsRefused) {
  ASSERT_EQ(convert().output, complete_output());
  const Tree converted = whole(c.calvex);
  const Bytes& journal = converted.at(harness::journal_name);
  ASSERT_GE(journal.size(), 70u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(journal.data()), 8), "KELDRAMO");
  EXPECT_EQ(journal[10], std::byte{'C'});  // "CO": complete
  EXPECT_EQ(journal[11], std::byte{'O'});

  const auto again = convert();
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.output,
            harness::banner() +
                "This ALLUSERS.DAT has already been converted into this Calvex tree, so nothing "
                "was changed: " +
                (c.wildcat / "DATA" / "ALLUSERS.DAT").string() + "\n");
  EXPECT_EQ(whole(c.calvex), converted);
}

TEST_F(Journalled, UndoPutsTheTreeBackByteForByteAndThenHasNothingToUndo) {
  ASSERT_EQ(convert().status, 0);
  const auto undone = undo();
  EXPECT_EQ(undone.status, 0) << undone.output;
  EXPECT_EQ(undone.output,
            harness::banner() +
                "Undone: 4 converted users taken out of USERS.DAT; USERS.SUP, USERS.IDX and "
                "ALIAS.IDX are as they were before the conversion.\n");
  EXPECT_EQ(whole(c.calvex), pristine);
  const auto again = undo();
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.output, harness::banner() +
                              "Nothing to undo: MWORK\\KELDRAMO.JNL holds no conversion of this "
                              "Calvex tree\n");
  EXPECT_EQ(whole(c.calvex), pristine);
  // And the same conversion goes through again.
  EXPECT_EQ(convert().output, complete_output());
  EXPECT_EQ(harness::read_tree(c.calvex), harness::read_tree(c.expected));
}

// What the run created because it was missing goes again, and the tails a
// new record covered come back: a USERS.DAT ending in part of a record, a
// USERS.SUP longer than its records.
TEST(Undo, RemovesWhatTheRunCreatedAndPutsBackTheBytesItsRecordsCovered) {
  Case c;
  const std::vector<Pair> users = some_users();
  // Without the system's own alias index, ALIAS.IDX may be missing.
  c.make(wildcat_tree(users), calvex_tree(three_existing, 0),
         calvex_tree(with_converted(three_existing, users), 0));
  const fs::path mwork = c.calvex / "MWORK";
  fs::remove(mwork / "MCONF.DAT");
  fs::remove(mwork / "ALIAS.IDX");
  Bytes users_dat = fixture::read_file(mwork / "USERS.DAT");
  for (int i = 0; i < 100; ++i) users_dat.push_back(std::byte{0x5A});
  fixture::write_file(mwork / "USERS.DAT", users_dat);
  Bytes sup = fixture::read_file(mwork / "USERS.SUP");
  for (int i = 0; i < 70; ++i) sup.push_back(std::byte{0xA5});
  fixture::write_file(mwork / "USERS.SUP", sup);
  const Tree before = whole(c.calvex);

  const auto converted = harness::run_keldramo(c.args());
  ASSERT_EQ(converted.status, 0) << converted.output;
  ASSERT_TRUE(fs::exists(mwork / "MCONF.DAT"));
  const auto undone = harness::run_keldramo({"--undo", c.calvex.string()});
  EXPECT_EQ(undone.status, 0) << undone.output;
  EXPECT_EQ(whole(c.calvex), before);
}

TEST_F(Journalled, AnUnfinishedRunIsRefusedUntilUndoneAndUndoRestoresIt) {
  // The second user's supplementary record cannot be written: the run ends
  // with one user converted and its journal running.
  auto peer = harness::hold_lock_until_told(c.calvex / "MWORK" / "USERS.SUP", 56 * 4, 50);
  const auto failed = harness::run_seam(c.args(), 1, 0);
  peer->close_input();
  ASSERT_EQ(failed.status, 1);
  EXPECT_EQ(failed.output, harness::banner() + converted_lines({users[0]}) +
                               "Disk write error: USERS.SUP" +
                               harness::undo_hint(c.calvex.string()));
  const Tree half = whole(c.calvex);
  ASSERT_NE(half, pristine);

  const auto refused = convert();
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output,
            harness::banner() +
                "An earlier conversion into this Calvex tree did not finish, so nothing was "
                "changed.\nTo put the tree back as it was before that run: keldramo --undo " +
                c.calvex.string() + "\n");
  EXPECT_EQ(whole(c.calvex), half);

  const auto undone = undo();
  EXPECT_EQ(undone.status, 0) << undone.output;
  EXPECT_EQ(whole(c.calvex), pristine);
  EXPECT_EQ(convert().output, complete_output());
  EXPECT_EQ(harness::read_tree(c.calvex), harness::read_tree(c.expected));
}

TEST_F(Journalled, UndoRefusesWhenANodeAddedAUserAfterTheRunOrTheJournalIsDamaged) {
  ASSERT_EQ(convert().status, 0);
  const fs::path mwork = c.calvex / "MWORK";
  const Tree converted = whole(c.calvex);
  const std::string added_after =
      "USERS.DAT holds users that were added after the conversion, so nothing was undone\n"
      "To keep the tree as it is, with indexes that name every user in it: keldramo-check "
      "--repair " +
      c.calvex.string() + "\n";
  struct Row {
    const char* what;
    void (*damage)(const fs::path& mwork);
    std::string message;
  };
  const Row rows[] = {
      {"a node added a user",
       [](const fs::path& m) {
         Bytes users = fixture::read_file(m / "USERS.DAT");
         const Bytes one = fixture::encode_calvex_user(existing("Nia Node", "nia"));
         users.insert(users.end(), one.begin(), one.end());
         fixture::write_file(m / "USERS.DAT", users);
       },
       added_after},
      {"a node put another user where a converted one was",
       [](const fs::path& m) {
         Bytes users = fixture::read_file(m / "USERS.DAT");
         const Bytes one = fixture::encode_calvex_user(existing("Nia Node", "nia"));
         std::copy(one.begin(), one.end(), users.begin() + 5 * 256);
         fixture::write_file(m / "USERS.DAT", users);
       },
       added_after},
      {"a byte of the journal flipped",
       [](const fs::path& m) {
         Bytes journal = fixture::read_file(m / "KELDRAMO.JNL");
         journal[20] ^= std::byte{0x40};
         fixture::write_file(m / "KELDRAMO.JNL", journal);
       },
       "The journal MWORK\\KELDRAMO.JNL is damaged (its checksum does not match), so nothing "
       "was changed\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (const auto& [name, bytes] : converted) fixture::write_file(c.calvex / name, bytes);
    row.damage(mwork);
    const Tree damaged = whole(c.calvex);
    const auto undone = undo();
    EXPECT_EQ(undone.status, 1);
    EXPECT_EQ(undone.output, harness::banner() + row.message);
    EXPECT_EQ(whole(c.calvex), damaged);
  }
}

// A converted user who has logged in since (their record changed, not
// their name) is still the run's: the undo takes the tree back all the same.
TEST_F(Journalled, UndoTakesBackConvertedUsersWhoseRecordsChangedSince) {
  ASSERT_EQ(convert().status, 0);
  const fs::path users_dat = c.calvex / "MWORK" / "USERS.DAT";
  Bytes users_bytes = fixture::read_file(users_dat);
  users_bytes[5 * 256 + 133] ^= std::byte{1};  // the fifth user's level
  fixture::write_file(users_dat, users_bytes);
  const auto undone = undo();
  EXPECT_EQ(undone.status, 0) << undone.output;
  EXPECT_EQ(whole(c.calvex), pristine);
}

TEST_F(Journalled, NamesAlreadyTakenAreRefusedAndListedUnlessAllowed) {
  // "zed ALPHA" is the first user there, whatever the case; "John Smith"
  // comes twice among the new users.
  std::vector<Pair> clashing = users;
  clashing.push_back(plain_user("zed ALPHA", "Zed Alpha", "", "NOVICE", 10));
  clashing.push_back(clashing.front());
  fixture::write_wildcat_tree(c.wildcat, wildcat_tree(clashing));
  const Tree before = whole(c.calvex);
  const auto refused = convert();
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output,
            harness::banner() +
                "Names already taken, so nothing was changed (--allow-duplicates converts them "
                "anyway):\n"
                "  \"Zed Alpha\" (ALLUSERS.DAT record 5) is taken by USERS.DAT record 1 \"Zed "
                "Alpha\"\n"
                "  \"John Smith\" (ALLUSERS.DAT record 6) is taken by ALLUSERS.DAT record 1 "
                "\"John Smith\"\n");
  EXPECT_EQ(whole(c.calvex), before);

  const auto allowed = run({"--allow-duplicates", c.wildcat.string(), c.calvex.string()});
  EXPECT_EQ(allowed.status, 0) << allowed.output;
  EXPECT_EQ(fs::file_size(c.calvex / "MWORK" / "USERS.DAT"), (3 + clashing.size()) * 256);
}

TEST_F(Journalled, AListOfManyTakenNamesStopsAtTwentyAndCountsTheRest) {
  std::vector<Pair> clashing;
  for (int i = 0; i < 26; ++i) clashing.push_back(users[1]);  // 25 of them taken
  fixture::write_wildcat_tree(c.wildcat, wildcat_tree(clashing));
  const auto refused = convert();
  EXPECT_EQ(refused.status, 1);
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t next; (next = refused.output.find('\n', at)) != std::string::npos; at = next + 1)
    lines.push_back(refused.output.substr(at, next - at));
  ASSERT_EQ(lines.size(), 3u + 1 + 20 + 1) << refused.output;
  EXPECT_EQ(lines[4], "  \"" + users[1].calvex.name + "\" (ALLUSERS.DAT record 2) is taken by "
                      "ALLUSERS.DAT record 1 \"" + users[1].calvex.name + "\"");
  EXPECT_EQ(lines.back(), "  and 5 more");
  EXPECT_EQ(whole(c.calvex), pristine);
}

TEST_F(Journalled, AnIndexThatDoesNotNameEveryUserOnceIsRefusedBeforeAnythingIsWritten) {
  struct Row {
    const char* what;
    const char* file;
    std::size_t byte;  // flipped in the file
  };
  const Row rows[] = {
      {"a wrong key", "USERS.IDX", 0},
      {"a record named twice", "USERS.IDX", 4 + 6},
      {"a wrong alias key", "ALIAS.IDX", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fixture::write_calvex_tree(c.calvex, calvex_tree(three_existing));
    const fs::path file = c.calvex / "MWORK" / row.file;
    Bytes bytes = fixture::read_file(file);
    if (std::string(row.what) == "a record named twice")
      bytes[row.byte] = bytes[4];  // the second entry names the first's record
    else
      bytes[row.byte] ^= std::byte{1};
    fixture::write_file(file, bytes);
    const Tree before = whole(c.calvex);
    const auto refused = convert();
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output,
              harness::banner() +
                  "An index does not name every user of USERS.DAT once, so nothing was changed: " +
                  row.file + ". To rebuild it first: keldramo-check --repair " +
                  c.calvex.string() + "\n");
    EXPECT_EQ(whole(c.calvex), before);
  }
}

TEST_F(Journalled, ADryRunReadsEverythingWritesNothingAndTellsWhatWouldHappen) {
  // MCONF.DAT is missing: a real run would create it, a dry run does not.
  fs::remove(c.calvex / "MWORK" / "MCONF.DAT");
  const Tree before = whole(c.calvex);
  const auto dry = run({"--dry-run", c.wildcat.string(), c.calvex.string()});
  EXPECT_EQ(dry.status, 0) << dry.output;
  std::string would;
  for (const Pair& p : users) would += "Would convert: " + p.calvex.name + "\n";
  ASSERT_EQ(dry.output.rfind(harness::banner() + would, 0), 0u) << dry.output;
  EXPECT_NE(dry.output.find("Space the conversion needs in MWORK: "), std::string::npos);
  EXPECT_TRUE(dry.output.ends_with("Nothing was written; a conversion would go ahead.\n"))
      << dry.output;
  EXPECT_EQ(whole(c.calvex), before);

  // One the real run would refuse: a name already taken.
  std::vector<Pair> clashing = users;
  clashing.push_back(plain_user("ANN BETA", "Ann Beta", "", "NOVICE", 10));
  fixture::write_wildcat_tree(c.wildcat, wildcat_tree(clashing));
  const auto refused = run({"-n", c.wildcat.string(), c.calvex.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("Names already taken"), std::string::npos) << refused.output;
  EXPECT_TRUE(refused.output.ends_with("Nothing was written; a conversion would be refused.\n"));
  EXPECT_EQ(whole(c.calvex), before);
}

#endif  // _WIN32

// An undo that stops at any call, once or for good, can be run again and
// finishes the job.
TEST_F(Journalled, AnUndoCutShortAtAnyCallFinishesWhenRunAgain) {
  harness::FaultHost converting;
  ASSERT_EQ(harness::run_in_process(converting, c.args()).status, 0);
  const Tree converted = whole(c.calvex);
  const std::vector<std::string> undo_args{"--undo", c.calvex.string()};
  harness::FaultHost counting;
  ASSERT_EQ(harness::run_in_process(counting, undo_args).status, 0);
  const std::size_t calls = counting.trace().size();
  ASSERT_EQ(whole(c.calvex), pristine);
  for (std::size_t k = 1; k <= calls; ++k) {
    for (const bool for_good : {false, true}) {
      SCOPED_TRACE("call " + std::to_string(k) + (for_good ? " failing for good" : " failing once"));
      fs::remove_all(c.calvex);
      for (const auto& [name, bytes] : converted) fixture::write_file(c.calvex / name, bytes);
      harness::FaultHost breaking({std::nullopt, k, for_good});
      const auto cut_short = harness::run_in_process(breaking, undo_args);
      if (cut_short.status == 0) {
        EXPECT_EQ(whole(c.calvex), pristine);
        continue;
      }
      harness::FaultHost clean;
      const auto finished = harness::run_in_process(clean, undo_args);
      EXPECT_TRUE(finished.status == 0 ||
                  finished.output.find("Nothing to undo") != std::string::npos)
          << cut_short.output << "\n--\n" << finished.output;
      EXPECT_EQ(whole(c.calvex), pristine) << cut_short.output;
      if (HasFailure()) return;
    }
  }
}

}  // namespace

#ifndef _WIN32
namespace {

// Another conversion, undo or repair holds the journal's lock (the peer
// takes it as one would): a run, an undo and a repair each refuse at once,
// changing nothing.
TEST_F(Journalled, OneConversionUndoOrRepairAtATime) {
  const fs::path journal = c.calvex / "MWORK" / "KELDRAMO.JNL";
  fixture::write_file(journal, {});
  const Tree before = whole(c.calvex);
  auto holder = harness::hold_lock_until_told(journal, 0x4000'0000, 1);
  const std::string busy = "Another conversion or repair is running on this Calvex tree\n";
  const auto run = convert();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, harness::banner() + busy);
  const auto undone = undo();
  EXPECT_EQ(undone.status, 1);
  EXPECT_EQ(undone.output, harness::banner() + busy);
  const auto repair = harness::run(KELDRAMO_CHECK_EXE, {"--repair", c.calvex.string()});
  EXPECT_EQ(repair.status, 2);
  EXPECT_EQ(repair.output, busy);
  EXPECT_EQ(whole(c.calvex), before);
  holder->close_input();
  EXPECT_EQ(holder->next_line(), "released");
  EXPECT_EQ(convert().output, complete_output());
}

}  // namespace
#endif  // _WIN32
