// The run a sysop can trust with the only copy of the user base: the
// command line, the refusals made before anything is written, the dry run,
// the journal and --undo, all on fixture trees through the built programs
// (and, for an undo cut short, in process on a host that breaks on cue).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <string>
#include <vector>

#include "calvex/journal.h"
#include "calvex/layout.h"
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
  // --undo takes all four converted users out and leaves the tree as it was.
  void expect_undone_to_pristine() {
    const auto undone = undo();
    EXPECT_EQ(undone.status, 0) << undone.output;
    EXPECT_EQ(undone.output, harness::banner() + undone_line(4));
    EXPECT_EQ(whole(c.calvex), pristine);
  }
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
      "  --report[=]FILE       write what was decided for each user to FILE, as CSV\n"
      "  --undo calvexdir      put the Calvex tree back as it was before the last run\n"
      "  --resume wildcatdir calvexdir\n"
      "                        finish a conversion that stopped before its end\n"
      "  -h, --help            show this text\n"
      "  -V, --version         show the name and version\n";
  // The example is a path of the system the program was built for.
#ifdef KELDRAMO_POSIX_EXE
  const std::string quote_hint =
      "A path that holds spaces must be quoted, as in \"C:\\MY BBS\\WILDCAT\"\n";
#else
  const std::string quote_hint =
      "A path that holds spaces must be quoted, as in \"/srv/my bbs/wildcat\"\n";
#endif
  const std::string report = (c.dir / "report.csv").string();
  const std::string help_pointer = "For every option: keldramo --help\n";
  const Row rows[] = {
      {{"--help"}, 0, harness::banner() + usage + options},
      {{w, "-h", v}, 0, harness::banner() + usage + options},
      {{"--version"}, 0, "keldramo " KELDRAMO_VERSION "\n"},
      {{"-V", w, v}, 0, "keldramo " KELDRAMO_VERSION "\n"},
      {{w, v, "--bogus"}, 1, harness::banner() + "Unknown option: --bogus\n\n" + usage + options},
      // No word at all asks for the usage alone.
      {{}, 1, harness::banner() + usage},
      {{w},
       1,
       harness::banner() +
           "Missing: calvexdir, the Calvex BBS's main directory, after the "
           "WildCat one\n" +
           help_pointer + "\n" + usage},
      {{"-n"},
       1,
       harness::banner() +
           "Missing: wildcatdir and calvexdir, the WildCat and the Calvex BBS's "
           "main directories\n" +
           help_pointer + "\n" + usage},
      {{w, v, v}, 1, harness::banner() + "One directory too many: " + v + "\n\n" + usage},
      {{w, v, v, w},
       1,
       harness::banner() + "2 directories too many: " + v + " " + w + "\n\n" + usage},
      // A path with a space left unquoted: its pieces hold no separator.
      {{w, "My", "BBS"},
       1,
       harness::banner() + "One directory too many: BBS\n" + quote_hint + "\n" + usage},
      // A word is shown as paths are: no terminal sequence gets through.
      {{w, v, "\x1B[2J"},
       1,
       harness::banner() + "One directory too many: \\x1B[2J\n" + quote_hint + "\n" + usage},
      {{"--undo"},
       1,
       harness::banner() + "Missing after --undo: calvexdir, the Calvex BBS's main directory\n" +
           help_pointer + "\n" + usage},
      {{"--undo", w, v}, 1, harness::banner() + "One directory too many: " + v + "\n\n" + usage},
      // After "--" every word is a directory: three of them.
      {{"--", w, v, "--dry-run"},
       1,
       harness::banner() + "One directory too many: --dry-run\n" + quote_hint + "\n" + usage},
      // An undo decides nothing a report could list.
      {{"--undo", "--report", report, v},
       1,
       harness::banner() + "--undo and --report cannot be given together\n\n" + usage + options},
      {{"--report=" + report, "--undo", v},
       1,
       harness::banner() + "--report and --undo cannot be given together\n\n" + usage + options},
      // Nor does an undo preview, finish or let duplicates in: each of those
      // with it is named, in the order typed, the directories given or not.
      {{"--undo", "--resume", w, v},
       1,
       harness::banner() + "--undo and --resume cannot be given together\n\n" + usage + options},
      {{"--resume", "--undo", v},
       1,
       harness::banner() + "--resume and --undo cannot be given together\n\n" + usage + options},
      {{"-n", "--undo", v},
       1,
       harness::banner() + "-n and --undo cannot be given together\n\n" + usage + options},
      {{"--undo", v, "--dry-run"},
       1,
       harness::banner() + "--undo and --dry-run cannot be given together\n\n" + usage + options},
      {{"--undo", "--allow-duplicates"},
       1,
       harness::banner() + "--undo and --allow-duplicates cannot be given together\n\n" + usage +
           options},
      // Two reports: which one was meant cannot be told.
      {{"--report", report, w, v, "--report=" + report + "2"},
       1,
       harness::banner() + "--report can be given only once\n\n" + usage + options},
      {{w, v, "--report="},
       1,
       harness::banner() + "Option --report needs a value\n\n" + usage + options},
  };
  for (const Row& row : rows) {
    std::string shown;
    for (const std::string& a : row.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const auto result = run(row.args);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.output, row.output);
    EXPECT_EQ(whole(c.calvex), pristine);
    EXPECT_FALSE(fs::exists(report));
    EXPECT_FALSE(fs::exists(report + "2"));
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
                "This ALLUSERS.DAT has already been converted into this Calvex tree, so nothing\n"
                "was changed: " +
                (c.wildcat / "DATA" / "ALLUSERS.DAT").string() + "\n");
  EXPECT_EQ(whole(c.calvex), converted);
}

TEST_F(Journalled, UndoPutsTheTreeBackByteForByteAndThenHasNothingToUndo) {
  ASSERT_EQ(convert().status, 0);
  expect_undone_to_pristine();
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
  ASSERT_TRUE(fs::exists(mwork / "ALIAS.IDX"));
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
                               "Disk write error: USERS.SUP" + harness::held_reason +
                               harness::undo_hint(c.calvex.string(), c.wildcat.string()));
  const Tree half = whole(c.calvex);
  ASSERT_NE(half, pristine);

  const std::string unfinished =
      harness::banner() +
      "An earlier conversion into this Calvex tree did not finish, so nothing was\n"
      "changed.\nTo put the tree back as it was before that run:\n"
      "    keldramo --undo " +
      c.calvex.string() + "\nTo finish it:\n    keldramo --resume " + c.wildcat.string() + " " +
      c.calvex.string() +
      "\nTo keep its users, with indexes that name them:\n"
      "    keldramo-check --repair " +
      c.calvex.string() + "\n";
  const auto refused = convert();
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output, unfinished);
  EXPECT_EQ(whole(c.calvex), half);
  // The dry run says what the run says: the indexes of a tree a run half
  // wrote lack its users, and are no reason of their own.
  const auto dry = run({"-n", c.wildcat.string(), c.calvex.string()});
  EXPECT_EQ(dry.status, 1);
  EXPECT_EQ(dry.output, unfinished);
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
  // Both ways on: the copy made before the run, or the repair.
  const std::string added_after =
      "USERS.DAT holds users that were added after the conversion, so nothing was\nundone\n"
      "To take the conversion back: stop the nodes, then put back a copy of MWORK made\n"
      "before it.\nTo keep the tree as it is, with indexes that name every user in it:\n"
      "    keldramo-check --repair " +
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
         journal[40] ^= std::byte{0x40};
         fixture::write_file(m / "KELDRAMO.JNL", journal);
       },
       "The journal MWORK\\KELDRAMO.JNL is damaged (its checksum does not match), so\nnothing "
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
                "Names already taken, so nothing was changed (--allow-duplicates converts them\n"
                "anyway):\n"
                "  \"Zed Alpha\" (ALLUSERS.DAT record 5) is taken by USERS.DAT record 1 \"Zed "
                "Alpha\"\n"
                "  \"John Smith\" (ALLUSERS.DAT record 6) is taken by ALLUSERS.DAT record 1 "
                "\"John Smith\"\n");
  EXPECT_EQ(whole(c.calvex), before);

  // Allowed, each duplicate the run makes is told, by the dry run alike,
  // with where it stands and the record whose name it repeats; and the
  // report has a row for each.
  const std::string kept =
      "Duplicate name kept: \"Zed Alpha\" (ALLUSERS.DAT record 5, USERS.DAT record 8) repeats "
      "USERS.DAT record 1 \"Zed Alpha\"\n"
      "Duplicate name kept: \"John Smith\" (ALLUSERS.DAT record 6, USERS.DAT record 9) repeats "
      "USERS.DAT record 4 \"John Smith\"\n";
  const std::string decided =
      "Unknown security level \"Guest\": 1 user got level 1\n"
      "Text cut to fit its field: password of 2 users\n" +
      kept;
  const fs::path report = c.dir / "report.csv";
  const auto dry = run({"-n", "--allow-duplicates", "--report", report.string(), c.wildcat.string(),
                        c.calvex.string()});
  EXPECT_EQ(dry.status, 0) << dry.output;
  std::string would;
  for (const Pair& user : clashing) would += "Would convert: " + user.calvex.name + "\n";
  const std::string space = "Space the conversion needs in MWORK: ";
  ASSERT_TRUE(dry.output.starts_with(harness::banner() + would + decided + space)) << dry.output;
  EXPECT_TRUE(dry.output.ends_with(
      "\nWould convert 6 users\nNothing was written; a conversion would go ahead.\n"))
      << dry.output;
  EXPECT_EQ(harness::read_text(report),
            "record,name,decision,before,after\r\n"
            "1,John Smith,password cut,16,12\r\n"
            "3,Pat  Lee ,unknown security level,Guest,1\r\n"
            "5,Zed Alpha,duplicate name kept,USERS.DAT record 1,USERS.DAT record 8\r\n"
            "6,John Smith,password cut,16,12\r\n"
            "6,John Smith,duplicate name kept,USERS.DAT record 4,USERS.DAT record 9\r\n");
  EXPECT_EQ(whole(c.calvex), before);

  const auto allowed = run({"--allow-duplicates", c.wildcat.string(), c.calvex.string()});
  EXPECT_EQ(allowed.status, 0) << allowed.output;
  EXPECT_EQ(allowed.output, harness::banner() + converted_lines(clashing) + index_lines +
                                done_line(6, 0, 9) + decided);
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
  ASSERT_EQ(lines.size(), 3u + 2 + 20 + 1) << refused.output;
  EXPECT_EQ(lines[5], "  \"" + users[1].calvex.name +
                          "\" (ALLUSERS.DAT record 2) is taken by "
                          "ALLUSERS.DAT record 1 \"" +
                          users[1].calvex.name + "\"");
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
      // The second entry made a copy of the first, key and all: every entry
      // has its record's key, and one record is named by none.
      {"an entry copied over the next", "USERS.IDX", 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fixture::write_calvex_tree(c.calvex, calvex_tree(three_existing));
    const fs::path file = c.calvex / "MWORK" / row.file;
    Bytes bytes = fixture::read_file(file);
    if (std::string(row.what) == "a record named twice")
      bytes[row.byte] = bytes[4];  // the second entry names the first's record
    else if (std::string(row.what) == "an entry copied over the next")
      std::copy_n(bytes.begin(), 6, bytes.begin() + static_cast<long>(row.byte));
    else
      bytes[row.byte] ^= std::byte{1};
    fixture::write_file(file, bytes);
    const Tree before = whole(c.calvex);
    const auto refused = convert();
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output,
              harness::banner() +
                  "An index does not name every user of USERS.DAT once, so nothing was changed:\n" +
                  row.file + "\nTo rebuild it first:\n    keldramo-check --repair " +
                  c.calvex.string() + "\n");
    EXPECT_EQ(whole(c.calvex), before);
  }
}

TEST_F(Journalled, ADryRunReadsEverythingWritesNothingAndTellsWhatWouldHappen) {
  // MCONF.DAT is missing while USERS.SUP holds the conference parts it
  // sized: a run would make it empty and write its users' records, of file
  // areas alone, over those of the users there. Both refuse.
  fs::remove(c.calvex / "MWORK" / "MCONF.DAT");
  // With FAREA.DAT gone as well, the first of the two is told, where it
  // was looked for.
  const fs::path file_areas = c.calvex / "MWORK" / "FAREA.DAT";
  const Bytes file_area_bytes = fixture::read_file(file_areas);
  for (const bool both : {false, true}) {
    if (both) fs::remove(file_areas);
    const Tree sized = whole(c.calvex);
    for (const bool dry_run : {false, true}) {
      SCOPED_TRACE(std::string(dry_run ? "dry run" : "run") + (both ? ", FAREA.DAT gone too" : ""));
      const auto unsized = dry_run ? run({"-n", c.wildcat.string(), c.calvex.string()}) : convert();
      EXPECT_EQ(unsized.status, 1);
      EXPECT_NE(
          unsized.output.find(harness::as_printed(harness::unable_to_open(
              c.calvex, "MWORK\\MCONF.DAT", "not there, while USERS.SUP holds records it sized"))),
          std::string::npos)
          << unsized.output;
      EXPECT_EQ(whole(c.calvex), sized);
    }
  }
  fixture::write_file(file_areas, file_area_bytes);
  // Cut to what the three users take without conferences (6 bytes of file
  // areas each), MCONF.DAT is one of none: a real run would create it, a
  // dry run does not.
  fs::resize_file(c.calvex / "MWORK" / "USERS.SUP", 3 * 6);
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

// ALLUSERS.DAT's path as the programs under test name it: below the
// directory as typed, the Windows build (driven under wine beside the POSIX
// build's programs) joins the rest with backslashes.
fs::path recorded_allusers(const fs::path& wildcat) {
#ifdef KELDRAMO_POSIX_EXE
  return wildcat.string() + "\\DATA\\ALLUSERS.DAT";
#else
  return wildcat / "DATA" / "ALLUSERS.DAT";
#endif
}

std::string already_converted(const fs::path& allusers) {
  return harness::banner() +
         "This ALLUSERS.DAT has already been converted into this Calvex tree, so nothing\nwas "
         "changed: " +
         allusers.string() + "\n";
}

// The same file, reached by any spelling of its path, is the same file:
// refused as already converted, naming the path the first run read, with
// --allow-duplicates too, and nothing changes.
TEST_F(Journalled, TheSameAllusersIsRecognisedByWhatItHoldsWhateverItsPath) {
  ASSERT_EQ(convert().status, 0);
  const fs::path recorded = recorded_allusers(c.wildcat);
  const Tree converted = whole(c.calvex);
  const fs::path link = c.base / "link";
  fs::create_directory_symlink(c.wildcat, link);
  // The same bytes under the other letter case of its directory and name.
  const fs::path other_case = c.base / "othercase";
  fs::create_directories(other_case / "data");
  for (const char* file : {"MAKEWILD.DAT", "SECLEVEL.DAT"})
    fs::copy_file(c.wildcat / file, other_case / file);
  fs::copy_file(c.wildcat / "DATA" / "ALLUSERS.DAT", other_case / "data" / "allusers.dat");
  struct Spelling {
    const char* what;
    std::string path;
  };
  const std::vector<Spelling> spellings = {
      {"relative", fs::relative(c.wildcat).string()},
      {"absolute", fs::absolute(c.wildcat).string()},
      {"with ./", (c.wildcat / ".").string() + "/"},
      {"./ before a relative path", "./" + fs::relative(c.wildcat).string()},
      {"a symbolic link", link.string()},
      {"another letter case", other_case.string()},
  };
  for (const Spelling& spelling : spellings) {
    for (const bool allow : {false, true}) {
      SCOPED_TRACE(std::string(spelling.what) + (allow ? ", --allow-duplicates" : ""));
      std::vector<std::string> args = {spelling.path, c.calvex.string()};
      if (allow) args.insert(args.begin(), "--allow-duplicates");
      const auto again = run(args);
      EXPECT_EQ(again.status, 1);
      EXPECT_EQ(again.output, already_converted(recorded));
      EXPECT_EQ(whole(c.calvex), converted);
    }
  }
}

// An ALLUSERS.DAT of the same length but other bytes is another file: its
// users' names are taken (refused as duplicates, not as already
// converted), and --allow-duplicates converts them.
TEST_F(Journalled, AnAllusersOfTheSameLengthButOtherBytesIsAnotherFile) {
  ASSERT_EQ(convert().status, 0);
  const Tree converted = whole(c.calvex);
  const fs::path allusers = c.wildcat / "DATA" / "ALLUSERS.DAT";
  Bytes bytes = fixture::read_file(allusers);
  bytes[700] ^= std::byte{0x01};
  fixture::write_file(allusers, bytes);
  const auto refused = convert();
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.output.starts_with(
      harness::banner() +
      "Names already taken, so nothing was changed (--allow-duplicates converts them\nanyway):\n"))
      << refused.output;
  EXPECT_EQ(whole(c.calvex), converted);
  const auto allowed = run({"--allow-duplicates", c.wildcat.string(), c.calvex.string()});
  EXPECT_EQ(allowed.status, 0) << allowed.output;
  EXPECT_EQ(fs::file_size(c.calvex / "MWORK" / "USERS.DAT"), 256u * 11);
}

// A run that stops after its second user's USERS.DAT record: a node holds
// the lock of that user's USERS.SUP record past every try.
struct Stopped : Journalled {
  void stop_the_run() {
    auto peer = harness::hold_lock_until_told(c.calvex / "MWORK" / "USERS.SUP", 56 * 4, 50);
    const auto failed = harness::run_seam(c.args(), 1, 0);
    peer->close_input();
    ASSERT_EQ(failed.status, 1);
    ASSERT_TRUE(failed.output.ends_with("Disk write error: USERS.SUP" +
                                        std::string(harness::held_reason) +
                                        harness::undo_hint(c.calvex.string(), c.wildcat.string())))
        << failed.output;
    ASSERT_EQ(fs::file_size(c.calvex / "MWORK" / "USERS.DAT"), 256u * 5);
    stopped = whole(c.calvex);
  }
  harness::RunResult resume(std::vector<std::string> more = {}) {
    more.push_back("--resume");
    more.push_back(c.wildcat.string());
    more.push_back(c.calvex.string());
    return run(more);
  }
  Tree stopped;
};

TEST_F(Stopped, ResumeFinishesTheRunAsIfItHadNotStoppedAndUndoTakesAllOfItBack) {
  stop_the_run();
  // A dry run tells what it would convert, and writes nothing.
  const auto dry = resume({"--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.output;
  const std::string would =
      "Would convert: " + users[2].calvex.name + "\nWould convert: " + users[3].calvex.name + "\n";
  EXPECT_TRUE(dry.output.starts_with(harness::banner() + would)) << dry.output;
  EXPECT_TRUE(dry.output.ends_with("Nothing was written; a conversion would go ahead.\n"))
      << dry.output;
  EXPECT_EQ(whole(c.calvex), stopped);

  const auto finished = resume();
  EXPECT_EQ(finished.status, 0) << finished.output;
  EXPECT_TRUE(finished.output.starts_with(
      harness::banner() + "Resuming: 2 of 4 users were converted before; converting the other 2\n" +
      converted_lines({users[2], users[3]}) + index_lines + done_line(2, 0, 7)))
      << finished.output;
  EXPECT_EQ(harness::read_tree(c.calvex), harness::read_tree(c.expected));
  // Finished: nothing more to resume, and a run of it again is refused.
  const auto again = resume();
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.output,
            harness::banner() +
                "Nothing to resume: the last conversion into this Calvex tree is complete, so\n"
                "nothing was changed\nTo put the tree back as it was before it:\n"
                "    keldramo --undo " +
                c.calvex.string() + "\n");
  EXPECT_EQ(convert().output, already_converted(recorded_allusers(c.wildcat)));
  const auto undone = undo();
  EXPECT_EQ(undone.status, 0) << undone.output;
  EXPECT_EQ(whole(c.calvex), pristine);
}

// A resume's report lists what was decided for every user of the
// conversion, the stopped run's too, and which run wrote each; its summary
// counts them all, since the stopped run told none.
TEST_F(Stopped, AResumedReportListsEveryUserOfTheConversionAndWhichRunWroteIt) {
  stop_the_run();
  const fs::path report = c.dir / "report.csv";
  const std::string listed =
      "record,name,decision,before,after,run\r\n"
      "1,John Smith,password cut,16,12,stopped run\r\n"
      "4,Pat  Lee ,unknown security level,Guest,1,this run\r\n";
  const std::string decided =
      "Unknown security level \"Guest\": 1 user got level 1\n"
      "Text cut to fit its field: password of 1 user\n";
  const auto dry = resume({"--dry-run", "--report", report.string()});
  EXPECT_EQ(dry.status, 0) << dry.output;
  EXPECT_TRUE(dry.output.starts_with(harness::banner() + "Would convert: " + users[2].calvex.name +
                                     "\nWould convert: " + users[3].calvex.name + "\n" + decided))
      << dry.output;
  EXPECT_EQ(harness::read_text(report), listed);
  EXPECT_EQ(whole(c.calvex), stopped);
  fs::remove(report);

  const auto finished = resume({"--report=" + report.string()});
  EXPECT_EQ(finished.status, 0) << finished.output;
  EXPECT_EQ(finished.output,
            harness::banner() +
                "Resuming: 2 of 4 users were converted before; converting the other 2\n" +
                converted_lines({users[2], users[3]}) + index_lines + done_line(2, 0, 7) + decided);
  EXPECT_EQ(harness::read_text(report), listed);
  EXPECT_EQ(harness::read_tree(c.calvex), harness::read_tree(c.expected));
}

// After a repair kept the users of the stopped run, a plain run says how
// many of how many were converted and names --resume, which finishes it.
TEST_F(Stopped, AfterARepairKeptItsUsersAPlainRunIsRefusedAndResumeFinishesIt) {
  stop_the_run();
  const auto repaired = harness::run(KELDRAMO_CHECK_EXE, {"--repair", c.calvex.string()});
  EXPECT_TRUE(repaired.output.ends_with(
      "KELDRAMO.JNL: the users of the conversion that did not finish are kept (2 of 4).\n"
      "To convert the others:\n    keldramo --resume " +
      c.wildcat.string() + " " + c.calvex.string() + "\n"))
      << repaired.output;
  const Tree kept = whole(c.calvex);
  for (const bool allow : {false, true}) {
    std::vector<std::string> args = c.args();
    if (allow) args.insert(args.begin(), "--allow-duplicates");
    const auto refused = run(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output,
              harness::banner() +
                  "This ALLUSERS.DAT has been converted into this Calvex tree only in part, so\n"
                  "nothing was changed: 2 of its 4 users were converted\nTo convert the other 2:\n"
                  "    keldramo --resume " +
                  c.wildcat.string() + " " + c.calvex.string() +
                  "\nTo put the tree back as it was before that conversion:\n"
                  "    keldramo --undo " +
                  c.calvex.string() + "\n");
    EXPECT_EQ(whole(c.calvex), kept);
  }
  const auto check = harness::run(KELDRAMO_CHECK_EXE, {c.calvex.string()});
  EXPECT_EQ(check.output.rfind("KELDRAMO.JNL: 2 of the 4 users of the last conversion were "
                               "converted.\nTo convert the others:\n    keldramo --resume " +
                               c.wildcat.string() + " " + c.calvex.string() + "\n"),
            0u)
      << check.output;
  const auto finished = resume();
  EXPECT_EQ(finished.status, 0) << finished.output;
  EXPECT_EQ(harness::read_tree(c.calvex), harness::read_tree(c.expected));
  expect_undone_to_pristine();
}

// The same where the kept users leave too little room for a whole run
// again, though a resume fits: the run is refused as converted in part,
// naming --resume, not as one of too many users; and the resume finishes.
TEST(Kept, AConversionKeptInPartIsToldSoWhereAWholeRunWouldNotFit) {
  const std::vector<Pair> users = some_users();
  // Room for the four users, and no more.
  const int before = 32'763;
  Case c;
  c.make(wildcat_tree(users), calvex_tree(numbered_existing(before)), calvex_tree({}));
  {
    auto peer =
        harness::hold_lock_until_told(c.calvex / "MWORK" / "USERS.DAT", 256ULL * (before + 2), 256);
    ASSERT_EQ(harness::run_seam(c.args(), 1, 0).status, 1);
    peer->close_input();
  }
  const auto repaired = harness::run(KELDRAMO_CHECK_EXE, {"--repair", c.calvex.string()});
  ASSERT_NE(repaired.output.find("are kept (2 of 4)"), std::string::npos) << repaired.output;
  const Tree kept = whole(c.calvex);
  const std::string partly =
      "This ALLUSERS.DAT has been converted into this Calvex tree only in part, so\n"
      "nothing was changed: 2 of its 4 users were converted\n";
  const auto refused = harness::run_keldramo(c.args());
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.output.starts_with(harness::banner() + partly)) << refused.output;
  const auto dry = harness::run_keldramo({"-n", c.wildcat.string(), c.calvex.string()});
  EXPECT_EQ(dry.status, 1);
  EXPECT_NE(dry.output.find(partly), std::string::npos) << dry.output;
  EXPECT_EQ(dry.output.find("Too many users"), std::string::npos) << dry.output;
  EXPECT_EQ(whole(c.calvex), kept);
  const auto resumed = harness::run_keldramo({"--resume", c.wildcat.string(), c.calvex.string()});
  EXPECT_EQ(resumed.status, 0) << resumed.output;
  EXPECT_EQ(fs::file_size(c.calvex / "MWORK" / "USERS.DAT"), 256ULL * 32'767);
}

// What --resume refuses: status 1, a message that says why and what to do
// next, and every file as it was.
TEST_F(Stopped, ResumeRefusesWhatItCannotFinishAndChangesNothing) {
  const std::string w = c.wildcat.string(), v = c.calvex.string();
  {
    SCOPED_TRACE("no journal");
    const auto refused = resume();
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output,
              harness::banner() +
                  "Nothing to resume: MWORK\\KELDRAMO.JNL holds no conversion of this Calvex "
                  "tree,\nso nothing was changed\nTo convert:\n    keldramo " +
                  w + " " + v + "\n");
    EXPECT_EQ(whole(c.calvex), pristine);
  }
  stop_the_run();
  const std::string undo_or_repair =
      "To put the tree back as it was before the conversion:\n"
      "    keldramo --undo " +
      v +
      "\nTo keep what is there, with "
      "indexes that name it:\n    keldramo-check --repair " +
      v + "\n";
  struct Row {
    const char* what;
    std::function<void()> change;
    std::string message;
  };
  const fs::path mwork = c.calvex / "MWORK";
  const fs::path allusers = c.wildcat / "DATA" / "ALLUSERS.DAT";
  const std::string named = recorded_allusers(c.wildcat).string();
  const std::vector<Row> rows = {
      {"ALLUSERS.DAT of other bytes",
       [&] {
         Bytes bytes = fixture::read_file(allusers);
         bytes[700] ^= std::byte{0x01};
         fixture::write_file(allusers, bytes);
       },
       "This ALLUSERS.DAT is not the one the unfinished conversion read, so nothing was\n"
       "changed: " +
           named + " has the length of the one the conversion read (" + named +
           "), but other content\nTo finish it with the ALLUSERS.DAT it read:\n"
           "    keldramo --resume " +
           w + " " + v +
           "\nTo put the tree back as it was before the conversion:\n    keldramo --undo " + v +
           "\n"},
      {"ALLUSERS.DAT shorter",
       [&] {
         Bytes bytes = fixture::read_file(allusers);
         bytes.resize(bytes.size() / 2);
         fixture::write_file(allusers, bytes);
       },
       ""},
      {"a node's user added after the run's",
       [&] {
         Bytes users_dat = fixture::read_file(mwork / "USERS.DAT");
         Bytes node_user(users_dat.end() - 256, users_dat.end());
         node_user[0] = std::byte{'Q'};
         users_dat.insert(users_dat.end(), node_user.begin(), node_user.end());
         fixture::write_file(mwork / "USERS.DAT", users_dat);
       },
       "USERS.DAT changed since the unfinished conversion stopped, so nothing was\nchanged: "
       "record 6 is not the user the conversion wrote there (a node may have added it)\n" +
           undo_or_repair},
      {"a node's user of the next user's name",
       [&] {
         // The record the run would have written next, as a node that
         // added a user of that name would leave it.
         const Bytes expected = fixture::read_file(c.expected / "MWORK" / "USERS.DAT");
         Bytes users_dat = fixture::read_file(mwork / "USERS.DAT");
         users_dat.insert(users_dat.end(), expected.begin() + 5 * 256, expected.begin() + 6 * 256);
         fixture::write_file(mwork / "USERS.DAT", users_dat);
       },
       "USERS.DAT changed since the unfinished conversion stopped, so nothing was\nchanged: "
       "it holds 3 users after the 3 there before the conversion, which had written 2 (a node "
       "may have added the others)\n" +
           undo_or_repair},
      {"a damaged journal",
       [&] {
         Bytes journal = fixture::read_file(mwork / "KELDRAMO.JNL");
         journal[40] ^= std::byte{0x40};
         fixture::write_file(mwork / "KELDRAMO.JNL", journal);
       },
       "The journal MWORK\\KELDRAMO.JNL is damaged (its checksum does not match), so\nnothing "
       "was changed\n"},
  };
  const Bytes allusers_bytes = fixture::read_file(allusers);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fixture::write_file(allusers, allusers_bytes);
    for (const auto& [name, bytes] : stopped) fixture::write_file(c.calvex / name, bytes);
    fs::remove(mwork / "USERS.DAT.extra");
    row.change();
    const Tree changed = whole(c.calvex);
    for (const bool dry : {false, true}) {
      const auto refused =
          resume(dry ? std::vector<std::string>{"--dry-run"} : std::vector<std::string>{});
      EXPECT_EQ(refused.status, 1) << refused.output;
      // A dry run has shown the users it read first.
      if (!row.message.empty() && !dry)
        EXPECT_EQ(refused.output, harness::banner() + harness::as_printed(row.message));
      else if (!row.message.empty())
        EXPECT_TRUE(refused.output.ends_with(harness::as_printed(row.message))) << refused.output;
      else
        EXPECT_NE(refused.output.find("This ALLUSERS.DAT is not the one the unfinished "
                                      "conversion read, so nothing was\nchanged: " +
                                      named + " holds "),
                  std::string::npos)
            << refused.output;
      EXPECT_EQ(whole(c.calvex), changed);
    }
  }
}

// The journal of the former format (no progress: the state followed at
// once by the fields) from one of this format, by that format's layout.
Bytes as_first_format(const Bytes& journal) {
  constexpr std::size_t head_end = 30, state_end = 12;
  Bytes old(journal.begin(), journal.begin() + state_end);
  old.insert(old.end(), journal.begin() + head_end, journal.end() - 4);
  old[8] = std::byte{1};
  old[9] = std::byte{0};
  std::string summed(reinterpret_cast<const char*>(old.data()), old.size());
  summed[10] = summed[11] = '\0';  // the state counted as zeros
  const std::uint32_t sum = fixture::crc32(summed);
  for (int i = 0; i < 4; ++i) old.push_back(static_cast<std::byte>(sum >> (8 * i)));
  return old;
}

// A journal of the former format is still read: refused as unfinished,
// finished by --resume (its progress told from USERS.DAT), and undone.
// A resume needs room for the users still to come and both indexes; where
// MWORK lacks it, it is refused before anything is written.
TEST_F(Stopped, AResumeWithoutTheRoomItNeedsIsRefusedAndChangesNothing) {
  stop_the_run();
  const std::vector<std::string> args = {"--resume", c.wildcat.string(), c.calvex.string()};
  const auto refused = harness::run_seam(args, 1, 0, {"KELDRAMO_TEST_FREE_SPACE=1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output, harness::banner() +
                                "Not enough disk space: MWORK has too little room for the "
                                "converted users\n");
  EXPECT_EQ(whole(c.calvex), stopped);
  const auto finished = harness::run_seam(args, 1, 0, {"KELDRAMO_TEST_FREE_SPACE=1000000"});
  EXPECT_EQ(finished.status, 0) << finished.output;
  EXPECT_EQ(harness::read_tree(c.calvex), harness::read_tree(c.expected));
}

TEST_F(Stopped, AJournalOfTheFormerFormatIsReadAndFinished) {
  stop_the_run();
  const fs::path journal = c.calvex / "MWORK" / "KELDRAMO.JNL";
  fixture::write_file(journal, as_first_format(fixture::read_file(journal)));
  const auto refused = convert();
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.output.starts_with(
      harness::banner() +
      "An earlier conversion into this Calvex tree did not finish, so nothing was\nchanged.\n"))
      << refused.output;
  const auto finished = resume();
  EXPECT_EQ(finished.status, 0) << finished.output;
  EXPECT_NE(finished.output.find("Resuming: 2 of 4 users were converted before"), std::string::npos)
      << finished.output;
  EXPECT_EQ(harness::read_tree(c.calvex), harness::read_tree(c.expected));
  EXPECT_EQ(fixture::read_file(journal)[8], std::byte{2}) << "written anew in this format";
  EXPECT_EQ(convert().output, already_converted(recorded_allusers(c.wildcat)));
  const auto undone = undo();
  EXPECT_EQ(undone.status, 0) << undone.output;
  EXPECT_EQ(whole(c.calvex), pristine);
}

// A run that converts nobody keeps the complete journal of the run before
// it, which can then still be undone, and says that nothing was converted.
TEST_F(Journalled, ARunThatConvertsNobodyKeepsTheJournalOfTheRunBefore) {
  ASSERT_EQ(convert().status, 0);
  const Bytes journal = fixture::read_file(c.calvex / "MWORK" / "KELDRAMO.JNL");
  const fs::path allusers = c.wildcat / "DATA" / "ALLUSERS.DAT";
  for (const bool only_free_slots : {false, true}) {
    SCOPED_TRACE(only_free_slots ? "only free slots" : "0 bytes");
    const fs::path empty = c.base / (only_free_slots ? "free" : "empty");
    fixture::write_wildcat_tree(empty, wildcat_tree({}));
    if (only_free_slots) {
      fixture::WildcatTree slots = wildcat_tree({});
      slots.users = {free_slot(), free_slot()};
      fixture::write_wildcat_tree(empty, slots);
    } else {
      fixture::write_file(empty / "DATA" / "ALLUSERS.DAT", Bytes{});
    }
    const auto nobody = run({empty.string(), c.calvex.string()});
    EXPECT_EQ(nobody.status, 0) << nobody.output;
    EXPECT_TRUE(nobody.output.ends_with(
        done_line(0, only_free_slots ? 2 : 0, 7) +
        "Nothing was converted: ALLUSERS.DAT holds no live user\nThe journal of the conversion "
        "before is kept: to take that one back:\n    keldramo --undo " +
        c.calvex.string() + "\n"))
        << nobody.output;
    EXPECT_EQ(fixture::read_file(c.calvex / "MWORK" / "KELDRAMO.JNL"), journal);
  }
  const auto undone = undo();
  EXPECT_EQ(undone.status, 0) << undone.output;
  EXPECT_EQ(whole(c.calvex), pristine);
}

// The check beside a conversion that holds the journal's lock: running,
// not unfinished; no repair hint; its status that of its last line. A
// repair then stays refused.
TEST_F(Stopped, TheCheckTellsARunningConversionFromAnUnfinishedOne) {
  stop_the_run();
  const fs::path journal = c.calvex / "MWORK" / "KELDRAMO.JNL";
  const auto unfinished = harness::run(KELDRAMO_CHECK_EXE, {c.calvex.string()});
  EXPECT_EQ(unfinished.status, 1);
  EXPECT_TRUE(unfinished.output.ends_with(
      "KELDRAMO.JNL: a conversion into this tree did not finish.\n"
      "To put the tree back as it was before it:\n    keldramo --undo " +
      c.calvex.string() + "\nTo finish it:\n    keldramo --resume " + c.wildcat.string() + " " +
      c.calvex.string() + "\nTo keep its users:\n    keldramo-check --repair " + c.calvex.string() +
      "\n"))
      << unfinished.output;
  auto peer = harness::hold_lock_until_told(journal, 0x4000'0000, 1);
  const auto running = harness::run(KELDRAMO_CHECK_EXE, {c.calvex.string()});
  EXPECT_EQ(running.status, 1);
  EXPECT_TRUE(
      running.output.ends_with("\nKELDRAMO.JNL: a conversion is running on this tree now\n"))
      << running.output;
  EXPECT_EQ(running.output.find("did not finish"), std::string::npos) << running.output;
  EXPECT_EQ(running.output.find("--repair"), std::string::npos) << running.output;
  const auto repair = harness::run(KELDRAMO_CHECK_EXE, {"--repair", c.calvex.string()});
  EXPECT_EQ(repair.status, 2);
  EXPECT_EQ(repair.output, "Another conversion or repair is running on this Calvex tree\n");
  peer->close_input();
  EXPECT_EQ(whole(c.calvex), stopped);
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
      SCOPED_TRACE("call " + std::to_string(k) +
                   (for_good ? " failing for good" : " failing once"));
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
          << cut_short.output << "\n--\n"
          << finished.output;
      EXPECT_EQ(whole(c.calvex), pristine) << cut_short.output;
      if (HasFailure()) return;
    }
  }
}

// A directory entry the undo could not make durable (the files it removed,
// the journal it removed) ends it with status 1: no undo is told as done
// that a power cut could still take back.
TEST_F(Journalled, AnUndoWhoseDirectorySyncFailsSaysSo) {
  harness::FaultHost converting;
  ASSERT_EQ(harness::run_in_process(converting, c.args()).status, 0);
  const Tree converted = whole(c.calvex);
  const std::vector<std::string> undo_args{"--undo", c.calvex.string()};
  harness::FaultHost counting;
  ASSERT_EQ(harness::run_in_process(counting, undo_args).status, 0);
  const unsigned long syncs = counting.calls(harness::Operation::sync_directory);
  ASSERT_GE(syncs, 2u);
  for (unsigned long k = 1; k <= syncs; ++k) {
    SCOPED_TRACE("directory sync " + std::to_string(k));
    fs::remove_all(c.calvex);
    for (const auto& [name, bytes] : converted) fixture::write_file(c.calvex / name, bytes);
    harness::FaultHost breaking({harness::Operation::sync_directory, k});
    const auto failed = harness::run_in_process(breaking, undo_args);
    EXPECT_EQ(failed.status, 1) << failed.output;
    EXPECT_EQ(breaking.failures(), 1u);
  }
}

// The locks of the cuts of USERS.DAT and USERS.SUP reach from the first
// byte they change (in USERS.DAT the start of a torn record the run's first
// user was written over) past the largest file a node can make, and are let
// go only once both indexes are back: a node that added a user meanwhile
// would have its entries written over by the former indexes.
TEST_F(Journalled, AnUndoHoldsTheLocksOfItsCutsUntilBothIndexesAreBack) {
  const fs::path users_dat = c.calvex / "MWORK" / "USERS.DAT";
  constexpr std::uint64_t user_size = keldramo::calvex::user::record_size;
  for (const bool torn : {false, true}) {
    SCOPED_TRACE(torn ? "USERS.DAT ends in a torn record" : "USERS.DAT of whole records");
    fs::remove_all(c.calvex);
    for (const auto& [name, bytes] : pristine) fixture::write_file(c.calvex / name, bytes);
    if (torn) {
      Bytes users = fixture::read_file(users_dat);
      users.insert(users.end(), 100, std::byte{'A'});
      fixture::write_file(users_dat, users);
    }
    const Tree before = whole(c.calvex);
    const std::uint64_t first_changed = fs::file_size(users_dat) / user_size * user_size;
    harness::FaultHost converting;
    ASSERT_EQ(harness::run_in_process(converting, c.args()).status, 0);
    harness::FaultHost watching;
    ASSERT_EQ(harness::run_in_process(watching, {"--undo", c.calvex.string()}).status, 0);
    const std::vector<harness::Region>& regions = watching.regions();
    // Where the cut of `file` is let go: the longest lock of it, which must
    // reach from `from` or before to `end` at least.
    const auto cut_released = [&](const std::string& file, std::uint64_t from,
                                  std::uint64_t end) -> std::size_t {
      std::size_t cut = regions.size();
      for (std::size_t i = 0; i < regions.size(); ++i)
        if (regions[i].op == harness::Operation::lock && regions[i].file == file &&
            (cut == regions.size() || regions[i].length > regions[cut].length))
          cut = i;
      if (cut == regions.size()) {
        ADD_FAILURE() << file << " was never locked";
        return 0;
      }
      const harness::Region& lock = regions[cut];
      EXPECT_LE(lock.offset, from);
      EXPECT_GE(lock.offset + lock.length, end);
      for (std::size_t j = cut + 1; j < regions.size(); ++j)
        if (regions[j].op == harness::Operation::unlock && regions[j].file == file &&
            regions[j].offset == lock.offset && regions[j].length == lock.length)
          return j;
      ADD_FAILURE() << "the cut of " << file << " was never let go";
      return 0;
    };
    const auto last_of = [&](const std::string& file) -> std::size_t {
      std::size_t last = 0;
      for (std::size_t i = 0; i < regions.size(); ++i)
        if (regions[i].file == file) last = i;
      EXPECT_NE(last, 0u) << file << " was never locked";
      return last;
    };
    struct Cut {
      const char* file;
      std::uint64_t from;
      std::uint64_t end;
    };
    const Cut cuts[] = {
        {"USERS.DAT", first_changed, (keldramo::calvex::max_record_number + 1) * user_size},
        {"USERS.SUP", fs::file_size(c.calvex / "MWORK" / "USERS.SUP"),
         keldramo::calvex::largest_supplementary_file +
             keldramo::calvex::largest_supplementary_record}};
    for (const Cut& cut : cuts) {
      SCOPED_TRACE(cut.file);
      const std::size_t released = cut_released(cut.file, cut.from, cut.end);
      EXPECT_GT(released, last_of("USERS.IDX"));
      EXPECT_GT(released, last_of("ALIAS.IDX"));
    }
    EXPECT_EQ(whole(c.calvex), before);
  }
}

// Something other than a file in place of one the undo reads or changes:
// the undo says which and why, and has changed nothing at all, its journal
// neither. A pipe and a link that leads nowhere only where the platform
// has them as such.
TEST_F(Journalled, AnUndoFindingNoFileWhereItNeedsOneChangesNothing) {
  harness::FaultHost converting;
  ASSERT_EQ(harness::run_in_process(converting, c.args()).status, 0);
  const Tree converted = whole(c.calvex);
  struct Kind {
    const char* what;
    std::function<void(const fs::path&)> put;
    std::string reason;
  };
  std::vector<Kind> kinds = {{"a directory", [](const fs::path& at) { fs::create_directory(at); },
                              "a directory stands where the file should be"}};
#ifndef _WIN32
  kinds.push_back({"a pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
                   "a pipe or a device stands where the file should be"});
  kinds.push_back({"a link that leads nowhere",
                   [](const fs::path& at) { fs::create_symlink(at.parent_path() / "GONE", at); },
                   "a link stands where the file should be, and it is not followed"});
#endif
  const std::vector<std::string> undo_args{"--undo", c.calvex.string()};
  for (const char* name : {"SYSDAT1.DAT", "MWORK/USERS.DAT", "MWORK/USERS.SUP", "MWORK/USERS.IDX",
                           "MWORK/ALIAS.IDX", "MWORK/MCONF.DAT", "MWORK/FAREA.DAT"}) {
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(std::string(kind.what) + " in place of " + name);
      fs::remove_all(c.calvex);
      for (const auto& [file, bytes] : converted) fixture::write_file(c.calvex / file, bytes);
      fs::remove(c.calvex / name);
      kind.put(c.calvex / name);
      harness::FaultHost host;
      const auto refused = harness::run_in_process(host, undo_args);
      EXPECT_EQ(refused.status, 1);
      std::string below = name;
      std::replace(below.begin(), below.end(), '/', '\\');
      EXPECT_EQ(refused.output,
                harness::banner() +
                    harness::as_printed(harness::unable_to_open(c.calvex, below, kind.reason,
                                                                harness::RunsIn::this_process)) +
                    "\n");
      // Every other file as the run left it, the journal too, read one by
      // one (a pipe among them is not read).
      for (const auto& [file, bytes] : converted) {
        if (file != name) {
          EXPECT_EQ(fixture::read_file(c.calvex / file), bytes) << file;
        }
      }
      if (HasFailure()) return;
    }
  }
}

// A run started with relative paths names its WildCat directory in the
// journal as a path from the root: the hint a later run gives, from any
// working directory, leads to that directory.
TEST_F(Journalled, TheJournalsHintNamesTheWildcatDirectoryFromTheRoot) {
  // Started from the directory above both trees, and named from there.
  struct BackWhenDone {
    fs::path was = fs::current_path();
    ~BackWhenDone() { fs::current_path(was); }
  } back_when_done;
  const fs::path above = c.wildcat.parent_path();
  ASSERT_EQ(c.calvex.parent_path(), above);
  fs::current_path(above);
  const std::string wildcat = c.wildcat.filename().string();
  const std::string calvex = c.calvex.filename().string();
  // Every write of USERS.SUP fails: the run stops after its first user's
  // USERS.DAT record, unfinished.
  harness::FaultHost stopping({harness::Operation::write, 1, true, 0, 0, "USERS.SUP"});
  const auto stopped = harness::run_in_process(stopping, {wildcat, calvex});
  ASSERT_EQ(stopped.status, 1) << stopped.output;
  fs::current_path(back_when_done.was);  // the next run from elsewhere
  harness::FaultHost clean;
  const auto again = harness::run_in_process(clean, c.args());
  EXPECT_EQ(again.status, 1);
  const std::string lead = "To finish it:\n    keldramo --resume ";
  const std::size_t at = again.output.find(lead);
  ASSERT_NE(at, std::string::npos) << again.output;
  const std::string named = again.output.substr(
      at + lead.size(), again.output.find(' ', at + lead.size()) - at - lead.size());
  EXPECT_TRUE(fs::path(named).is_absolute()) << named;
  EXPECT_TRUE(fs::equivalent(named, c.wildcat)) << named;
}

// The progress in a journal's head, read back: what a run recorded, and
// unknown where the head is torn or says what cannot be.
TEST(JournalProgress, IsReadBackAndJudgedAgainstWhatItCanMean) {
  keldramo::calvex::JournalRecord record;
  record.users_length = 3 * 256;
  record.wildcat_length = 5 * 870;
  record.wildcat_path = "/w/DATA/ALLUSERS.DAT";
  record.name_keys = {11, 22, 33, 44};
  record.progress_known = true;
  record.records_consumed = 3;
  record.users_written = 2;
  using keldramo::calvex::JournalState;
  const std::vector<std::byte> good =
      keldramo::calvex::encode_journal(record, JournalState::running);
  // Sets the head's progress fields and makes its own checksum right again
  // (or, with `torn`, leaves it wrong).
  const auto with_head = [&](std::uint32_t written, std::uint64_t consumed, bool torn) {
    std::vector<std::byte> bytes = good;
    for (int i = 0; i < 4; ++i) bytes[14 + i] = static_cast<std::byte>(written >> (8 * i));
    for (int i = 0; i < 8; ++i) bytes[18 + i] = static_cast<std::byte>(consumed >> (8 * i));
    const std::uint32_t sum =
        fixture::crc32(std::string_view(reinterpret_cast<const char*>(bytes.data()) + 10, 16));
    for (int i = 0; i < 4; ++i)
      bytes[26 + i] = static_cast<std::byte>((torn ? ~sum : sum) >> (8 * i));
    return bytes;
  };
  struct Row {
    const char* what;
    std::uint32_t written;
    std::uint64_t consumed;
    bool torn;
    bool known;
  };
  const std::vector<Row> rows = {
      {.what = "as recorded", .written = 2, .consumed = 3, .torn = false, .known = true},
      {.what = "every user", .written = 4, .consumed = 5, .torn = false, .known = true},
      {.what = "users written known alone (a repair's)",
       .written = 3,
       .consumed = 0,
       .torn = false,
       .known = true},
      {.what = "more users than the run had",
       .written = 5,
       .consumed = 5,
       .torn = false,
       .known = false},
      {.what = "more records than ALLUSERS.DAT holds",
       .written = 2,
       .consumed = 5 * 870 + 1,
       .torn = false,
       .known = false},
      {.what = "fewer records than users",
       .written = 3,
       .consumed = 2,
       .torn = false,
       .known = false},
      {.what = "a torn head", .written = 2, .consumed = 3, .torn = true, .known = false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto decoded =
        keldramo::calvex::decode_journal(with_head(row.written, row.consumed, row.torn));
    ASSERT_TRUE(decoded.ok()) << "the rest of the journal is whole";
    EXPECT_EQ(decoded.value().state, JournalState::running);
    EXPECT_EQ(decoded.value().record.progress_known, row.known);
    EXPECT_EQ(decoded.value().record.users_written, row.known ? row.written : 0u);
    EXPECT_EQ(decoded.value().record.records_consumed, row.known ? row.consumed : 0u);
    EXPECT_EQ(decoded.value().record.name_keys, record.name_keys);
  }
  // The head is outside the journal's own checksum, the fields are not.
  std::vector<std::byte> flipped = good;
  flipped[34] ^= std::byte{1};
  EXPECT_FALSE(keldramo::calvex::decode_journal(flipped).ok());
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
