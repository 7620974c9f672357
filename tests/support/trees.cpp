/*
 * Builds the sample data of the conversion tests: pairs of a Wildcat user and the Calvex user
 * expected from it, and the trees that hold them. wildcat_tree puts the source halves of the pairs
 * into a tree, and with_converted appends the expected halves to the users already there.
 * Case::make then writes the source, the starting and the expected tree to disk. Both halves are
 * spelled out by hand, so a change to one needs the matching change to the other.
 */
#include "support/trees.h"

namespace trees {

using fixture::CalvexTree;
using fixture::CalvexUser;
using fixture::WildcatTree;
using fixture::WildcatUser;

WildcatUser free_slot() {
  WildcatUser w;
  w.free_slot = true;
  return w;
}

// Day counts start at 0 for 01/01/1900: 36,524 is 100 years of 365 days plus 24 leap days, and
// 65,535, the most 16 bits hold, falls on 06/06/2079. 45,000 seconds are 12:30. Values such as
// 0x8001 have the top bit set, so a sign-extending copy would show.
Pair full_user() {
  WildcatUser w;
  w.name = "JOHN SMITH";
  w.city = "SPRINGFIELD";
  w.phone = "555-1234 EXT 9";
  w.password = "swordFISH-12345!";  // 16 characters: the first 12 are kept
  w.security = "member";            // the table says MEMBER
  w.date_time_day_count = 0;
  w.date_time_seconds = 45'000;
  w.date_3_day_count = 1;
  w.date_2_day_count = 36'524;  // the first day of 2000
  w.date_1_day_count = 65'535;
  w.widened_3 = 0xFFFF;
  w.widened_1 = 7;
  w.widened_2 = 0x8001;
  w.copied_16_1 = 0xFFFF;
  w.copied_16_2 = 9;
  w.copied_32_1 = 0x89ABCDEF;
  w.copied_32_2 = 5;
  CalvexUser c;
  c.name = "John Smith";
  c.phone = "555-1234 Ext 9";
  c.city = "Springfield";
  c.password = "swordFISH-12";  // as stored, not capitalised
  c.date_1 = "06/06/79";
  c.date_2 = "01/01/00";
  c.date_time = "01/01/00 12:30";
  c.date_3 = "01/02/00";
  c.security_level = 20;
  c.copied_16_1 = 0xFFFF;
  c.copied_16_2 = 9;
  c.widened_1 = 7;
  c.widened_2 = 0x8001;
  c.copied_32_1 = 0x89ABCDEF;
  c.copied_32_2 = 5;
  c.widened_3 = 0xFFFF;
  c.alias = "John Smith";  // no alias: the capitalised name
  return {w, c};
}

Pair plain_user(const std::string& wildcat_name, const std::string& calvex_name,
                const std::string& alias, const std::string& security, std::uint16_t level) {
  WildcatUser w;
  w.name = wildcat_name;
  w.alias = alias;
  w.security = security;
  w.date_time_day_count = 3;
  // 3,599 seconds are 00:59:59, and the expected 00:59 shows that seconds are dropped, not
  // rounded.
  w.date_time_seconds = 3'599;
  CalvexUser c;
  c.name = calvex_name;
  c.date_1 = c.date_2 = c.date_3 = "01/01/00";
  c.date_time = "01/04/00 00:59";
  c.security_level = level;
  c.alias = alias.empty() ? calvex_name : alias;
  return {w, c};
}

// The names cover mixed case, a double space and a trailing space, which stay in the result, and
// "SySoP" must find its level whatever the case.
std::vector<Pair> some_users() {
  return {
      full_user(),
      plain_user("mary-JANE o'BRIEN", "Mary-jane O'brien", "dancer", "NOVICE", 10),
      plain_user("Pat  LEE ", "Pat  Lee ", "", "Guest", 1),  // level not in the table
      plain_user("SAM SYSOP", "Sam Sysop", "The Boss", "SySoP", 100),
  };
}

std::vector<Pair> numbered_users(const std::string& wildcat, const std::string& calvex, int count) {
  std::vector<Pair> users;
  for (int i = 0; i < count; ++i) {
    // Starting at 10,000 keeps the numbers at five digits for up to 90,000 users, so the names
    // have equal length and sort in number order.
    const std::string number = std::to_string(10'000 + i);
    users.push_back(plain_user(wildcat + " " + number, calvex + " " + number, "", "NOVICE", 10));
  }
  return users;
}

WildcatTree wildcat_tree(const std::vector<Pair>& users, std::vector<std::size_t> free_before) {
  WildcatTree tree;
  tree.user_extension_count = 2;
  // "member" with 99 repeats MEMBER in another case; full_user expects 20, so the first match must
  // win.
  tree.levels = {{"NOVICE", 10}, {"MEMBER", 20}, {"SYSOP", 100}, {"member", 99}};
  for (std::size_t i = 0; i < users.size(); ++i) {
    // Each entry puts one free slot before the user of that index: {0, 0, 2} gives two slots,
    // users 0 and 1, a slot, then user 2. An index past the last user adds nothing.
    for (std::size_t f : free_before)
      if (f == i) tree.users.push_back(free_slot());
    tree.users.push_back(users[i].wildcat);
  }
  return tree;
}

CalvexUser existing(const std::string& name, const std::string& alias) {
  return harness::calvex_user(name, alias, 50, "12/25/95", "12/25/95 18:00");
}

std::vector<CalvexUser> numbered_existing(int count) {
  std::vector<CalvexUser> users;
  for (int i = 0; i < count; ++i) {
    const std::string number = std::to_string(10'000 + i);
    users.push_back(existing("Old Member " + number, "Regular " + number));
  }
  return users;
}

CalvexTree calvex_tree(std::vector<CalvexUser> users, std::uint16_t alias_flag, int conferences,
                       int file_areas) {
  CalvexTree tree;
  tree.alias_index_enabled = alias_flag;
  tree.conferences = conferences;
  tree.file_areas = file_areas;
  tree.users = std::move(users);
  return tree;
}

void Case::make(const WildcatTree& w, const CalvexTree& before, const CalvexTree& after) {
  fixture::write_wildcat_tree(wildcat, w);
  fixture::write_calvex_tree(calvex, before);
  fixture::write_calvex_tree(expected, after);
}

std::string converted_lines(const std::vector<Pair>& users) {
  std::string lines;
  for (const Pair& p : users) lines += "Converted: " + p.calvex.name + "\n";
  return lines;
}

std::vector<CalvexUser> with_converted(std::vector<CalvexUser> users,
                                       const std::vector<Pair>& converted) {
  // Converted users follow the existing ones in the order of the pairs; `users` is a copy, so the
  // caller's list stays as it was.
  for (const Pair& p : converted) users.push_back(p.calvex);
  return users;
}

}  // namespace trees
