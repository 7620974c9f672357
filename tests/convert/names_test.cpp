// How the run compares and indexes names: names already taken are those
// alike once the letters a-z and A-Z are folded, and no other byte; users
// already there that share a name are the sysop's affair, not a refusal;
// and the alias index of the system's own is taken only where SYSDAT1.DAT
// says the system keeps one. Each run in process, on trees on disk.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "support/fault_host.h"
#include "support/harness.h"
#include "support/trees.h"

namespace {

using fixture::Bytes;
using fixture::CalvexUser;
using namespace trees;
namespace fs = std::filesystem;
using Tree = std::map<std::string, Bytes>;

harness::FaultRun convert(const Case& c) {
  harness::FaultHost host;
  return harness::run_in_process(host, c.args());
}

Pair novice(const std::string& wildcat_name, const std::string& calvex_name) {
  return plain_user(wildcat_name, calvex_name, "", "NOVICE", 10);
}

const std::string taken_heading =
    "Names already taken, so nothing was changed (--allow-duplicates converts them\nanyway):\n";

TEST(Names, UsersAlreadyThereWhoseNamesFoldAlikeAreNoRefusal) {
  // A system that let "BOB" and "Bob" both sign up, or a sysop who made
  // one by hand: the run has nothing to say about them.
  std::vector<CalvexUser> there = three_existing;
  there.push_back(existing("BOB", "bob the first"));
  there.push_back(existing("Bob", "bob the second"));
  const auto users = some_users();
  Case c;
  c.make(wildcat_tree(users, {1}), calvex_tree(there), calvex_tree(with_converted(there, users)));
  const auto run = convert(c);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, harness::banner() + converted_lines(users) + index_lines +
                            done_line(4, 1, 9) + some_users_decided);
  EXPECT_EQ(harness::tree_differences(harness::read_tree(c.calvex), harness::read_tree(c.expected)),
            "");
}

// Each letter in both cases, at the start of a name and after it: a
// converted name is capitalised ("1z", "Z1"), the names there are as they
// were stored ("1Z", "z1"), and each pair is taken all the same.
TEST(Names, EveryLetterIsTakenInEitherCase) {
  for (char lower = 'a'; lower <= 'z'; ++lower) {
    const char upper = static_cast<char>(lower - 'a' + 'A');
    SCOPED_TRACE(std::string("letter ") + lower);
    const std::string after_digit_there = std::string("1") + upper;  // "1Z"
    const std::string first_there = std::string(1, lower) + "1";     // "z1"
    const std::string after_digit_new = std::string("1") + lower;    // "1z", from "1z"
    const std::string first_new = std::string(1, upper) + "1";       // "Z1", from "Z1"
    std::vector<CalvexUser> there = three_existing;
    there.push_back(existing(after_digit_there, "first alias"));
    there.push_back(existing(first_there, "second alias"));
    const std::vector<Pair> users{novice(after_digit_new, after_digit_new),
                                  novice(std::string(1, lower) + "1", first_new)};
    Case c;
    c.make(wildcat_tree(users), calvex_tree(there), calvex_tree(there));
    const Tree before = harness::read_tree(c.calvex, harness::Journal::kept);
    const auto run = convert(c);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, harness::banner() + taken_heading + "  \"" + after_digit_new +
                              "\" (ALLUSERS.DAT record 1) is taken by USERS.DAT record 4 \"" +
                              after_digit_there + "\"\n  \"" + first_new +
                              "\" (ALLUSERS.DAT record 2) is taken by USERS.DAT record 5 \"" +
                              first_there + "\"\n");
    EXPECT_EQ(harness::read_tree(c.calvex, harness::Journal::kept), before);
  }
}

// The letters of code page 437's upper half have no case here: "é" (0x82)
// and "É" (0x90) are two names, as are the other pairs, either way round.
TEST(Names, UpperHalfLettersAreNotFolded) {
  const std::pair<char, char> pairs[] = {
      {'\x82', '\x90'}, {'\x81', '\x9A'}, {'\x84', '\x8E'}, {'\x86', '\x8F'},
      {'\x87', '\x80'}, {'\x91', '\x92'}, {'\x94', '\x99'}, {'\xA4', '\xA5'},
  };
  std::vector<CalvexUser> there = three_existing;
  std::vector<Pair> users;
  int n = 0;
  for (const auto& [small, capital] : pairs) {
    const std::string tag = std::to_string(++n);
    there.push_back(existing(tag + capital, "capital " + tag));
    users.push_back(novice(tag + small, tag + small));
    there.push_back(existing(std::string(1, small) + tag, "small " + tag));
    users.push_back(novice(std::string(1, capital) + tag, std::string(1, capital) + tag));
  }
  Case c;
  c.make(wildcat_tree(users), calvex_tree(there), calvex_tree(with_converted(there, users)));
  const auto run = convert(c);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(harness::tree_differences(harness::read_tree(c.calvex), harness::read_tree(c.expected)),
            "");
}

// SYSDAT1.DAT's word at 157 says whether the system keeps ALIAS.IDX. The
// bytes around it are all set, as a real system's settings would be, so
// only a read of that very word tells the rows apart. Where the flag is
// set, the ALIAS.IDX there (one key wrong) is loaded, found wanting and the
// run refused; where it is clear, that file is not the system's and the run
// builds the alias index from the users' records.
TEST(Names, TheAliasIndexOfTheSystemIsTakenOnlyWhereItsFlagIsSet) {
  constexpr std::size_t flag_at = 157;
  struct Row {
    const char* what;
    std::uint8_t low, high;  // the flag's two bytes
    bool loaded;
  };
  const Row rows[] = {
      {"clear", 0x00, 0x00, false},
      {"set, low byte", 0x01, 0x00, true},
      {"set, high byte", 0x00, 0x01, true},
  };
  const auto users = some_users();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Case c;
    c.make(wildcat_tree(users, {1}), calvex_tree(three_existing),
           calvex_tree(with_converted(three_existing, users)));
    Bytes system(fixture::read_file(c.calvex / "SYSDAT1.DAT").size(), std::byte{0xFF});
    ASSERT_GT(system.size(), flag_at + 2);
    system[flag_at] = std::byte{row.low};
    system[flag_at + 1] = std::byte{row.high};
    fixture::write_file(c.calvex / "SYSDAT1.DAT", system);
    fixture::write_file(c.expected / "SYSDAT1.DAT", system);
    const fs::path alias_index = c.calvex / "MWORK" / "ALIAS.IDX";
    Bytes stale = fixture::read_file(alias_index);
    stale[0] ^= std::byte{1};
    fixture::write_file(alias_index, stale);
    const Tree before = harness::read_tree(c.calvex, harness::Journal::kept);

    const auto run = convert(c);
    if (row.loaded) {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.output,
                harness::banner() +
                    "An index does not name every user of USERS.DAT once, so nothing was "
                    "changed:\nALIAS.IDX\nTo rebuild it first:\n    keldramo-check --repair " +
                    c.calvex.string() + "\n");
      EXPECT_EQ(
          harness::tree_differences(harness::read_tree(c.calvex, harness::Journal::kept), before),
          "");
    } else {
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_EQ(
          harness::tree_differences(harness::read_tree(c.calvex), harness::read_tree(c.expected)),
          "");
    }
  }
}

}  // namespace
