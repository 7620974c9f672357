// keldramo-check on files that are not what they should be: a USERS.DAT or
// an index far longer than a database can hold, a pipe or a link in a
// file's place. Each is told at once, in bounded memory, and the repair
// makes nothing outside the tree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "check/check_trees.h"
#include "support/large_files.h"

namespace {

using namespace check_trees;
using namespace std::chrono_literals;
using Tree = std::map<std::string, Bytes>;

// Far more than the check needs for these trees, far less than the files.
constexpr long long bounded_kb = 256 * 1024;
constexpr auto time_allowed = 20s;
constexpr std::uint64_t gib = 1ULL << 30;

harness::LimitedRun check(const std::vector<std::string>& args) {
  return harness::run_limited(KELDRAMO_CHECK_EXE, args, time_allowed);
}

void expect_bounded(const harness::LimitedRun& run) {
  EXPECT_TRUE(run.ended) << "still running after the time allowed";
  EXPECT_LT(run.max_resident_kb, bounded_kb) << "held " << run.max_resident_kb << " KiB";
}

Tree small_files(const fs::path& dir) { return harness::read_tree_without_large_files(dir); }

// 3 GiB of USERS.DAT are 12,582,912 records: far past the 32,767 that
// record numbers reach. Told by the length, none of them read.
TEST(CheckBounds, AUserFileOfMoreRecordsThanADatabaseHoldsIsToldByItsLength) {
  Database db(tree_of(seven_users()));
  std::string why;
  if (!harness::make_sparse(db.file("USERS.DAT"), 3 * gib, why)) GTEST_SKIP() << why;
  const Tree before = small_files(db.calvex);
  const std::string too_many = "USERS.DAT: more users than the 32767 an index can name";
  {
    const harness::LimitedRun checked = check({db.calvex.string()});
    expect_bounded(checked);
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(checked.output, "Users: 12582912\n" + too_many + "\nProblems found: 1\n");
  }
  {
    const harness::LimitedRun repaired = check({"--repair", db.calvex.string()});
    expect_bounded(repaired);
    EXPECT_EQ(repaired.status, 1);
    EXPECT_EQ(repaired.output, too_many + "; nothing repaired\nUsers: 12582912\n" + too_many +
                                   "\nProblems found: 1\n");
  }
  {
    const harness::LimitedRun listed = check({"--list", db.calvex.string()});
    expect_bounded(listed);
    EXPECT_EQ(listed.status, 2);
    EXPECT_EQ(listed.output, "Damaged file: " + db.file("USERS.DAT").string() + "\n");
  }
  EXPECT_EQ(harness::tree_differences(small_files(db.calvex), before), "");
}

// An index longer than 32,767 entries is no index: the check says so by its
// length, and the repair rebuilds it from USERS.DAT.
TEST(CheckBounds, AnIndexLongerThanAnyIndexIsAProblemTheRepairMends) {
  for (const char* name : {"USERS.IDX", "ALIAS.IDX"}) {
    SCOPED_TRACE(name);
    Database db(tree_of(seven_users()));
    std::string why;
    if (!harness::make_sparse(db.file(name), 3 * gib, why)) GTEST_SKIP() << why;
    const harness::LimitedRun checked = check({db.calvex.string()});
    expect_bounded(checked);
    EXPECT_EQ(checked.status, 1);
    const std::string file = name;
    const std::string lines = file + ": 536870912 entries\n" + file +
                              ": 3221225472 bytes, more than the 32767 entries an index can "
                              "hold\n" +
                              file + ": 1 problem\n";
    EXPECT_NE(checked.output.find(lines), std::string::npos) << checked.output;
    EXPECT_TRUE(checked.output.ends_with("Problems found: 1\n" + repair_hint(db.calvex)))
        << checked.output;

    const harness::LimitedRun repaired = check({"--repair", db.calvex.string()});
    expect_bounded(repaired);
    EXPECT_EQ(repaired.status, 0) << repaired.output;
    EXPECT_NE(repaired.output.find(file + ": 1 problem, rebuilt from USERS.DAT with 7 entries "
                                          "(it held 536870912)\n"),
              std::string::npos)
        << repaired.output;
    EXPECT_TRUE(repaired.output.ends_with(consistent_report(7))) << repaired.output;
    EXPECT_EQ(decode_index(fixture::read_file(db.file(name))), db.index(file == "ALIAS.IDX"));
  }
}

// MCONF.DAT or FAREA.DAT of more records than a system has: a USERS.SUP
// record sized from it would be too (a sparse 40 GiB MCONF.DAT asks for
// 1.6 GB a user). Refused by the length alone, by the check and by the
// repair, which changes nothing.
TEST(CheckBounds, AConferenceOrFileAreaFileOfMoreRecordsThanASystemHasIsRefusedUnread) {
  struct Row {
    const char* file;
    std::uint64_t length;
  };
  for (const Row row : {Row{"MCONF.DAT", 3'277ULL * 256}, Row{"FAREA.DAT", 16'384ULL * 1280},
                        Row{"MCONF.DAT", 40 * gib}, Row{"FAREA.DAT", 40 * gib}}) {
    SCOPED_TRACE(std::string(row.file) + " of " + std::to_string(row.length));
    Database db(tree_of(seven_users()));
    std::string why;
    if (!harness::make_sparse(db.file(row.file), row.length, why)) GTEST_SKIP() << why;
    const Tree before = small_files(db.calvex);
    for (const std::string mode : {"", "--repair"}) {
      SCOPED_TRACE(mode);
      std::vector<std::string> args{db.calvex.string()};
      if (!mode.empty()) args.insert(args.begin(), mode);
      const harness::LimitedRun result = check(args);
      expect_bounded(result);
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.output, "Damaged file: " + db.file(row.file).string() + "\n");
      EXPECT_EQ(harness::tree_differences(small_files(db.calvex), before), "");
    }
  }
}

// The journal, every file the check reads: a FIFO there would block the
// open, or the first read, until a writer came.
TEST(CheckBounds, APipeInPlaceOfAnyFileTheCheckReadsIsRefusedAtOnce) {
  const std::vector<std::string> files{"SYSDAT1.DAT",     "MWORK/USERS.DAT",   "MWORK/USERS.IDX",
                                       "MWORK/ALIAS.IDX", "MWORK/MCONF.DAT",   "MWORK/FAREA.DAT",
                                       "MWORK/USERS.SUP", "MWORK/KELDRAMO.JNL"};
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    Database db(tree_of(seven_users()));
    const fs::path path = db.calvex / file;
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    const Tree before = small_files(db.calvex);
    const std::string name = fs::path(file).filename().string();
    for (const std::string mode : {"", "--repair", "--list"}) {
      SCOPED_TRACE(mode);
      // A list reads SYSDAT1.DAT and USERS.DAT alone.
      const bool read_by_mode = mode != "--list" || name == "SYSDAT1.DAT" || name == "USERS.DAT";
      std::vector<std::string> args{db.calvex.string()};
      if (!mode.empty()) args.insert(args.begin(), mode);
      const harness::LimitedRun result = check(args);
      EXPECT_TRUE(result.ended) << "still waiting for a writer";
      if (!read_by_mode) {
        EXPECT_EQ(result.status, 0);
        continue;
      }
      EXPECT_EQ(result.status, 2);
      EXPECT_TRUE(result.output.starts_with("Unable to open: " + name)) << result.output;
      EXPECT_EQ(harness::tree_differences(small_files(db.calvex), before), "");
    }
  }
}

// A repair makes USERS.SUP when it is missing: a link left in its place,
// leading nowhere, is not followed out of the tree. Nor is the journal the
// repair makes for its lock.
TEST(CheckBounds, ARepairMakesNothingThroughADanglingLink) {
  for (const char* name : {"USERS.SUP", "KELDRAMO.JNL"}) {
    SCOPED_TRACE(name);
    Database db(tree_of(seven_users()));
    const harness::ScratchDir elsewhere;
    const fs::path target = elsewhere / name;
    fs::remove(db.file(name));
    fs::create_symlink(target, db.file(name));
    const Tree before = small_files(db.calvex);
    const harness::LimitedRun repaired = check({"--repair", db.calvex.string()});
    EXPECT_NE(repaired.status, 0);
    EXPECT_NE(repaired.output.find("Unable to open: " + std::string(name)), std::string::npos)
        << repaired.output;
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_symlink(db.file(name)));
    EXPECT_EQ(harness::tree_differences(small_files(db.calvex), before), "");
  }
}

}  // namespace
