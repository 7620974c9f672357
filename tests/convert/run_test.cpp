// The converter as a sysop runs it: the built program on whole trees,
// compared byte for byte with trees the fixture builder makes of the users
// as they must come out.
#include <gtest/gtest.h>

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
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"only-one"}}) {
    const auto result = harness::run_keldramo(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, harness::banner() + usage);
  }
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
  EXPECT_EQ(result.output, harness::banner() + converted_lines(users) + index_lines);
  EXPECT_EQ(harness::read_tree(c.calvex), harness::read_tree(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Trees, Conversion,
    ::testing::Values(Scenario{"NoExistingUsers", {}, 1, {}},
                      Scenario{"ExistingUsers", three_existing, 1, {}},
                      Scenario{"FreeSlotsUseNoRecordNumber", three_existing, 1, {0, 2, 3}},
                      Scenario{"AliasFlagOffNoExistingUsers", {}, 0, {1}},
                      // ALIAS.IDX still names every user: the existing ones
                      // keyed from their records' alias fields.
                      Scenario{"AliasFlagOffWithExistingUsers", three_existing, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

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
  EXPECT_EQ(result.output, harness::banner() + index_lines);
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
  for (const Missing m : {Missing{"MAKEWILD.DAT"}, Missing{"SECLEVEL.DAT"},
                          Missing{"DATA/ALLUSERS.DAT"}}) {
    SCOPED_TRACE(m.file);
    const auto users = some_users();
    Case c;
    c.make(wildcat_tree(users), calvex_tree(three_existing), calvex_tree(three_existing));
    fs::remove(c.wildcat / m.file);
    const auto before = harness::read_tree(c.calvex);
    const auto result = c.run();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output,
              harness::banner() + "Unable to open: " + (c.wildcat / m.file).string() + "\n");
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
  EXPECT_EQ(result.output, harness::banner() + "Disk read error: USERS.IDX");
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
  EXPECT_EQ(result.output, harness::banner() + "Unable to open: SYSDAT1.DAT");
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
                               "Too many users: the converted users would take USERS.DAT past "
                               "32,767 records");
  EXPECT_EQ(harness::read_tree(c.calvex), before);
}

}  // namespace
