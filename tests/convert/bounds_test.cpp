// Files that are not what they should be, against the built converter: a
// file far longer than its format can hold, a pipe, a device or a link in
// a file's place, a MAKEWILD.DAT too short to hold its count. Each ends at
// once with its message and status 1, in bounded memory, and leaves every
// file as it was; nothing is made outside the tree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "support/harness.h"
#include "support/large_files.h"
#include "support/trees.h"

namespace {

using fixture::Bytes;
using namespace trees;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Tree = std::map<std::string, Bytes>;

// Far more than the program needs for trees this small (a few MiB, some
// tens under the sanitizers), far less than any of the oversized files.
constexpr long long bounded_kb = 256 * 1024;
// A run that has not ended by then hangs.
constexpr auto time_allowed = 20s;

constexpr std::uint64_t gib = 1ULL << 30;

Tree whole(const fs::path& dir) { return harness::read_tree_without_large_files(dir); }

// A FIFO where the file was.
void make_fifo(const fs::path& path) {
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}

struct Bounded : ::testing::Test {
  void SetUp() override {
    users = some_users();
    c.make(wildcat_tree(users, {1}), calvex_tree(three_existing),
           calvex_tree(with_converted(three_existing, users)));
  }
  fs::path mwork(const std::string& name) const { return c.calvex / "MWORK" / name; }
  harness::LimitedRun run(const std::vector<std::string>& args) {
    return harness::run_limited(KELDRAMO_EXE, args, time_allowed);
  }
  harness::LimitedRun check(const std::vector<std::string>& args) {
    return harness::run_limited(KELDRAMO_CHECK_EXE, args, time_allowed);
  }
  std::vector<std::string> dry_run() const {
    return {"--dry-run", c.wildcat.string(), c.calvex.string()};
  }

  Case c;
  std::vector<Pair> users;
};

const std::string journal_damaged =
    "The journal MWORK\\KELDRAMO.JNL is damaged (its checksum does not match), so\nnothing was "
    "changed\n";

void expect_bounded(const harness::LimitedRun& run) {
  EXPECT_TRUE(run.ended) << "still running after the time allowed";
  EXPECT_LT(run.max_resident_kb, bounded_kb) << "held " << run.max_resident_kb << " KiB";
}

// Every program that reads the journal: the run, the undo, the check and
// the repair. A 100 GiB journal is past the largest the format can hold.
TEST_F(Bounded, AJournalLongerThanAnyJournalIsDamagedForEveryProgramInBoundedMemory) {
  std::string why;
  if (!harness::make_sparse(mwork("KELDRAMO.JNL"), 100 * gib, why)) GTEST_SKIP() << why;
  const Tree before = whole(c.calvex);
  struct Row {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    std::string output;
    int status;
  };
  const Row rows[] = {
      {"a run", KELDRAMO_EXE, c.args(), harness::banner() + journal_damaged, 1},
      {"an undo",
       KELDRAMO_EXE,
       {"--undo", c.calvex.string()},
       harness::banner() + journal_damaged,
       1},
      {"a check", KELDRAMO_CHECK_EXE, {c.calvex.string()}, journal_damaged, 2},
      {"a repair", KELDRAMO_CHECK_EXE, {"--repair", c.calvex.string()}, journal_damaged, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const harness::LimitedRun result = harness::run_limited(row.program, row.args, time_allowed);
    expect_bounded(result);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.output, row.output);
    EXPECT_EQ(harness::tree_differences(whole(c.calvex), before), "");
  }
}

// A sparse ALLUSERS.DAT of 40 GiB: some 49 million records, all zero past
// the tree's five, each a live user of no name. The first pass stops at
// the first user past the room of 32,767 records (the three there and
// 32,764 of it): a run and a dry run are refused at once, in little
// memory, in a fraction of a second, whatever the length. Sized from the
// file's records, what the pass keeps would be gigabytes.
TEST_F(Bounded, AnAllUsersFileOfMillionsOfUsersIsTooManyAtOnceInBoundedMemory) {
  constexpr std::uint64_t record_size = 878;  // two extensions
  const fs::path all_users = c.wildcat / "DATA" / "ALLUSERS.DAT";
  std::string why;
  if (!harness::make_sparse(all_users, 40 * gib / record_size * record_size, why))
    GTEST_SKIP() << why;
  const std::string too_many =
      "Too many users: USERS.DAT would pass its 32,767 records, so nothing was changed:\n"
      "  USERS.DAT holds 3 users, room for 32,764 more\n"
      "  ALLUSERS.DAT has at least 32,765 users to convert\n";
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' allocator reserves far more address space at start.
  constexpr unsigned long long address_space = 0;
#else
  // Where nothing is sized from the file's length, the program fits in
  // what its own trees need.
  constexpr unsigned long long address_space = 256ULL << 20;
#endif
  const Tree before = whole(c.calvex);
  for (const auto& args : {dry_run(), c.args()}) {
    SCOPED_TRACE(args.front());
    const auto start = std::chrono::steady_clock::now();
    const harness::LimitedRun result =
        harness::run_limited(KELDRAMO_EXE, args, time_allowed, address_space);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    expect_bounded(result);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(result.status, 1);
    if (args == c.args()) {
      EXPECT_EQ(result.output, harness::banner() + too_many);
    } else {
      // The users up to the room, and not one after.
      std::size_t planned = 0;
      for (std::size_t at = result.output.find("\nWould convert: "); at != std::string::npos;
           at = result.output.find("\nWould convert: ", at + 1))
        ++planned;
      EXPECT_EQ(planned, 32'764u);
      EXPECT_NE(result.output.find("\n" + too_many), std::string::npos)
          << result.output.substr(0, 400);
      EXPECT_TRUE(result.output.ends_with("Nothing was written; a conversion would be refused.\n"))
          << result.output.substr(result.output.size() -
                                  std::min<std::size_t>(400, result.output.size()));
    }
    EXPECT_EQ(harness::tree_differences(whole(c.calvex), before), "");
    RecordProperty(
        args.front() == "--dry-run" ? "dry_run" : "run",
        std::to_string(result.max_resident_kb) + " KiB, " + std::to_string(took.count()) + " ms");
  }
}

TEST_F(Bounded, ASecurityLevelFileOfMoreLevelsThanALevelCountHoldsIsDamaged) {
  std::string why;
  const fs::path levels = c.wildcat / "SECLEVEL.DAT";
  if (!harness::make_sparse(levels, 2 * gib, why)) GTEST_SKIP() << why;
  const Tree before = whole(c.calvex);
  for (const auto& args : {dry_run(), c.args()}) {
    SCOPED_TRACE(args.front());
    const harness::LimitedRun result = run(args);
    expect_bounded(result);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, harness::banner() + "Damaged file: " + levels.string() + "\n");
    EXPECT_EQ(harness::tree_differences(whole(c.calvex), before), "");
  }
}

// The last level a level count holds is still read: 32,767 records of 592
// bytes, and the run converts.
TEST_F(Bounded, ASecurityLevelFileOfAsManyLevelsAsACountHoldsIsRead) {
  const fs::path levels = c.wildcat / "SECLEVEL.DAT";
  Bytes bytes = fixture::read_file(levels);
  bytes.resize(32'767ULL * 592);
  fixture::write_file(levels, bytes);
  const harness::LimitedRun result = run(c.args());
  expect_bounded(result);
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(harness::read_tree(c.calvex), harness::read_tree(c.expected));
}

// A file longer than any its format holds: an index or USERS.SUP (past
// entries and records that are all in order, which the run keeps whole in
// its journal), or a conference or file-area file of more records than a
// system has (the supplementary record would be sized from it: gigabytes
// for a sparse file of 100 GiB). None of it is read.
TEST_F(Bounded, AFileOfMoreThanItsFormatHoldsIsDamagedUnread) {
  struct Row {
    const char* file;
    std::uint64_t length;
  };
  for (const Row row :
       {Row{"USERS.IDX", 3 * gib}, Row{"ALIAS.IDX", 3 * gib}, Row{"USERS.SUP", 3 * gib},
        Row{"MCONF.DAT", 3'277ULL * 256}, Row{"FAREA.DAT", 16'384ULL * 1280},
        Row{"MCONF.DAT", 100 * gib}, Row{"FAREA.DAT", 100 * gib}}) {
    SCOPED_TRACE(std::string(row.file) + " of " + std::to_string(row.length));
    Case one;
    one.make(wildcat_tree(users, {1}), calvex_tree(three_existing),
             calvex_tree(with_converted(three_existing, users)));
    const fs::path file = one.calvex / "MWORK" / row.file;
    std::string why;
    // What the file held stays at its start.
    if (!harness::make_sparse(file, row.length, why)) GTEST_SKIP() << why;
    const Tree before = whole(one.calvex);
    for (const auto& args :
         {std::vector<std::string>{"--dry-run", one.wildcat.string(), one.calvex.string()},
          one.args()}) {
      SCOPED_TRACE(args.front());
      const harness::LimitedRun result = harness::run_limited(KELDRAMO_EXE, args, time_allowed);
      expect_bounded(result);
      EXPECT_EQ(result.status, 1);
      // After the lines of what a dry run would convert, where the file is
      // read once the users are.
      EXPECT_TRUE(result.output.starts_with(harness::banner())) << result.output;
      EXPECT_TRUE(result.output.ends_with("\nDamaged file: " + file.string() + "\n"))
          << result.output;
      EXPECT_EQ(harness::tree_differences(whole(one.calvex), before), "");
    }
  }
}

// The most conferences a system has: a conference part of 32,760 bytes.
TEST_F(Bounded, AsManyConferencesAsASystemHasConvert) {
  Bytes conferences = fixture::read_file(mwork("MCONF.DAT"));
  conferences.resize(3'276ULL * 256);
  fixture::write_file(mwork("MCONF.DAT"), conferences);
  const std::uint64_t record = 3'276 * 10 + 3 * 2;  // and the tree's 3 file areas
  fixture::write_file(mwork("USERS.SUP"), Bytes(3 * record));
  const harness::LimitedRun result = run(c.args());
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(fs::file_size(mwork("USERS.SUP")), 7 * record);
  EXPECT_EQ(fixture::read_file(mwork("USERS.DAT")),
            fixture::read_file(c.expected / "MWORK" / "USERS.DAT"));
}

const std::string not_a_file_reason = "a pipe or a device stands where the file should be";
const std::string not_a_file = " (" + not_a_file_reason + ")\n";

// A Calvex file below `calvex` refused, for `reason`, where the run looked
// for it: `file` as written below it (MWORK/USERS.DAT).
std::string calvex_refused(const fs::path& calvex, std::string file, const std::string& reason) {
  std::replace(file.begin(), file.end(), '/', '\\');
  return harness::unable_to_open(calvex, file, reason) + "\n";
}

// A FIFO in place of any file the run reads would block its open, or its
// first read, for as long as no writer comes: each is refused at once.
TEST_F(Bounded, APipeInPlaceOfAnyFileTheRunReadsIsRefusedAtOnce) {
  struct Row {
    std::string file;  // below the WildCat or the Calvex directory
    bool wildcat;
    std::string message;  // after "Unable to open: ", below the WildCat directory if there
  };
  std::vector<Row> rows;
  for (const char* name : {"MAKEWILD.DAT", "SECLEVEL.DAT", "DATA/ALLUSERS.DAT"})
    rows.push_back({name, true, name});
  rows.push_back({"SYSDAT1.DAT", false, "SYSDAT1.DAT"});
  for (const char* name : {"MCONF.DAT", "FAREA.DAT", "USERS.DAT", "USERS.SUP", "USERS.IDX",
                           "ALIAS.IDX", "KELDRAMO.JNL"})
    rows.push_back({std::string("MWORK/") + name, false, name});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    Case one;
    one.make(wildcat_tree(users, {1}), calvex_tree(three_existing),
             calvex_tree(with_converted(three_existing, users)));
    make_fifo((row.wildcat ? one.wildcat : one.calvex) / row.file);
    const Tree before = whole(one.calvex);
    for (const auto& args :
         {std::vector<std::string>{"--dry-run", one.wildcat.string(), one.calvex.string()},
          one.args(), std::vector<std::string>{"--undo", one.calvex.string()}}) {
      SCOPED_TRACE(args.front());
      // An undo reads no WildCat file, and without a journal, nothing else.
      if (args.front() == "--undo" && row.file != "MWORK/KELDRAMO.JNL") continue;
      const harness::LimitedRun result = harness::run_limited(KELDRAMO_EXE, args, time_allowed);
      EXPECT_TRUE(result.ended) << "still waiting for a writer";
      EXPECT_EQ(result.status, 1);
      // A dry run lists its refusals by their fixed text.
      if (args.front() == "--dry-run" && row.file == "MWORK/KELDRAMO.JNL")
        EXPECT_NE(result.output.find("\nUnable to open: KELDRAMO.JNL\n"), std::string::npos)
            << result.output;
      else
        EXPECT_EQ(result.output,
                  harness::banner() +
                      harness::as_printed(
                          row.wildcat ? "Unable to open: " + (one.wildcat / row.message).string() +
                                            not_a_file
                                      : calvex_refused(one.calvex, row.file, not_a_file_reason)));
      EXPECT_EQ(harness::tree_differences(whole(one.calvex), before), "");
    }
  }
}

// A device is no file either: /dev/zero would never end, /dev/null reads
// as an empty file.
TEST_F(Bounded, ADeviceInPlaceOfAFileIsRefused) {
  for (const char* device : {"/dev/zero", "/dev/null"}) {
    SCOPED_TRACE(device);
    if (!fs::is_character_file(device)) GTEST_SKIP() << device << " is not a device here";
    const fs::path levels = c.wildcat / "SECLEVEL.DAT";
    fs::remove(levels);
    fs::create_symlink(device, levels);
    const Tree before = whole(c.calvex);
    const harness::LimitedRun result = run(c.args());
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(
        result.output,
        harness::banner() + harness::as_printed("Unable to open: " + levels.string() + not_a_file));
    EXPECT_EQ(harness::tree_differences(whole(c.calvex), before), "");
  }
}

// Without the count at offset 803, a count of 0 would cut ALLUSERS.DAT
// into misaligned records of garbage users.
TEST_F(Bounded, AConfigurationTooShortToHoldTheExtensionCountIsDamaged) {
  const fs::path config = c.wildcat / "MAKEWILD.DAT";
  const Bytes full = fixture::read_file(config);
  for (const std::size_t length : {0, 10, 804}) {
    SCOPED_TRACE(length);
    fixture::write_file(config, Bytes(full.begin(), full.begin() + static_cast<long>(length)));
    const Tree before = whole(c.calvex);
    for (const auto& args :
         {dry_run(), c.args(),
          std::vector<std::string>{"--allow-duplicates", c.wildcat.string(), c.calvex.string()}}) {
      SCOPED_TRACE(args.front());
      const harness::LimitedRun result = run(args);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.output, harness::banner() + "Damaged file: " + config.string() + "\n");
      EXPECT_EQ(harness::tree_differences(whole(c.calvex), before), "");
    }
  }
  // 805 bytes hold the count, and the run converts.
  fixture::write_file(config, Bytes(full.begin(), full.begin() + 805));
  const harness::LimitedRun result = run(c.args());
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(harness::read_tree(c.calvex), harness::read_tree(c.expected));
}

const std::string a_link_reason = "a link stands where the file should be, and it is not followed";

// The journal is the program's own: a link in its place, to a file that
// is there or to none, or a second name of a file outside the tree (a hard
// link), is refused, and nothing is written or made where it points, by a
// run, a refused run or an undo.
TEST_F(Bounded, ALinkInPlaceOfTheJournalIsRefusedAndNothingIsWrittenWhereItPoints) {
  const harness::ScratchDir elsewhere;
  const fs::path target = elsewhere / "journal";
  struct Row {
    const char* what;
    bool target_there;
    bool hard;
  };
  for (const Row row :
       {Row{"a link to an empty file", true, false}, Row{"a link that leads nowhere", false, false},
        Row{"a second name of an empty file outside", true, true}}) {
    SCOPED_TRACE(row.what);
    const bool target_there = row.target_there;
    const auto link = [&](const fs::path& at) {
      if (row.hard)
        fs::create_hard_link(target, at);
      else
        fs::create_symlink(target, at);
    };
    fs::remove(target);
    if (target_there) fixture::write_file(target, {});
    fs::remove(mwork("KELDRAMO.JNL"));
    link(mwork("KELDRAMO.JNL"));
    // A second run of the same users would be refused for their names.
    Case again;
    again.make(wildcat_tree({users[0]}), calvex_tree(with_converted(three_existing, {users[0]})),
               calvex_tree(with_converted(three_existing, {users[0]})));
    link(again.calvex / "MWORK" / "KELDRAMO.JNL");
    const Tree before = whole(c.calvex);
    const std::vector<std::vector<std::string>> runs{
        c.args(),
        dry_run(),
        {"--undo", c.calvex.string()},
        again.args(),
        {"--resume", c.wildcat.string(), c.calvex.string()}};
    for (const auto& args : runs) {
      SCOPED_TRACE(args.front());
      const harness::LimitedRun result = run(args);
      EXPECT_EQ(result.status, 1);
      if (args.front() == "--dry-run")
        EXPECT_NE(result.output.find("\nUnable to open: KELDRAMO.JNL\n"), std::string::npos)
            << result.output;
      else
        EXPECT_EQ(result.output,
                  harness::banner() + harness::as_printed(calvex_refused(
                                          args.back(), "MWORK/KELDRAMO.JNL", a_link_reason)));
      EXPECT_EQ(harness::tree_differences(whole(c.calvex), before), "");
      if (row.hard) {
        EXPECT_EQ(fs::hard_link_count(target), 3u);
      } else {
        EXPECT_TRUE(fs::is_symlink(mwork("KELDRAMO.JNL")));
      }
      EXPECT_EQ(fs::exists(target), target_there);
      if (target_there) {
        EXPECT_EQ(fs::file_size(target), 0u);
      }
    }
    fs::remove(again.calvex / "MWORK" / "KELDRAMO.JNL");
  }
}

// A link the sysop made to a user file elsewhere is followed as ever: the
// users go into the file it points to.
TEST_F(Bounded, LinksToUserFilesThatAreThereAreFollowed) {
  const harness::ScratchDir elsewhere;
  for (const char* name : {"USERS.DAT", "USERS.SUP", "USERS.IDX"}) {
    fs::rename(mwork(name), elsewhere / name);
    fs::create_symlink(elsewhere / name, mwork(name));
  }
  fs::rename(c.wildcat / "SECLEVEL.DAT", elsewhere / "SECLEVEL.DAT");
  fs::create_symlink(elsewhere / "SECLEVEL.DAT", c.wildcat / "SECLEVEL.DAT");
  const harness::LimitedRun result = run(c.args());
  EXPECT_EQ(result.status, 0) << result.output;
  for (const char* name : {"USERS.DAT", "USERS.SUP", "USERS.IDX"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::is_symlink(mwork(name)));
    EXPECT_EQ(fixture::read_file(elsewhere / name),
              fixture::read_file(c.expected / "MWORK" / name));
  }
  EXPECT_EQ(fixture::read_file(mwork("ALIAS.IDX")),
            fixture::read_file(c.expected / "MWORK" / "ALIAS.IDX"));
}

// A missing file is made new: a link left where it was, pointing nowhere,
// is not followed out of the tree. The run is refused before it writes.
TEST_F(Bounded, ADanglingLinkWhereAFileIsToBeMadeIsRefusedAndMakesNothing) {
  const harness::ScratchDir elsewhere;
  for (const char* name : {"USERS.SUP", "USERS.DAT", "MCONF.DAT", "FAREA.DAT"}) {
    SCOPED_TRACE(name);
    Case one;
    one.make(wildcat_tree(users, {1}), calvex_tree(three_existing),
             calvex_tree(with_converted(three_existing, users)));
    const fs::path file = one.calvex / "MWORK" / name;
    const fs::path target = elsewhere / name;
    fs::remove(file);
    fs::create_symlink(target, file);
    const Tree before = whole(one.calvex);
    const harness::LimitedRun result = run(one.args());
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find(harness::as_printed(
                  calvex_refused(one.calvex, std::string("MWORK/") + name, a_link_reason))),
              std::string::npos)
        << result.output;
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(harness::tree_differences(whole(one.calvex), before), "");
  }
}

}  // namespace
