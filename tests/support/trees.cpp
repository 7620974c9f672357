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

Pair full_user() {
  WildcatUser w;
  w.name = "JOHN SMITH";
  w.text_30 = "12 MAIN STREET";
  w.text_61 = "SPRINGFIELD";
  w.text_76 = "555-123-4567-999";  // 16 characters: the first 12 are kept
  w.security = "member";             // the table says MEMBER
  w.day_414 = 0;
  w.seconds_416 = 45'000;
  w.day_420 = 1;
  w.day_808 = 36'524;  // the first day of 2000
  w.day_810 = 65'535;
  w.number_816 = 0xFFFF;
  w.number_818 = 7;
  w.number_820 = 0x8001;
  w.number_822 = 0xFFFF;
  w.number_824 = 9;
  w.number_834 = 0x89ABCDEF;
  w.number_838 = 5;
  CalvexUser c;
  c.name = "John Smith";
  c.text_31 = "Springfield";
  c.text_47 = "12 Main Street";
  c.text_78 = "555-123-4567";
  c.date_91 = "06/06/79";
  c.date_100 = "01/01/00";
  c.date_time_109 = "01/01/00 12:30";
  c.date_124 = "01/02/00";
  c.security_level = 20;
  c.number_135 = 0xFFFF;
  c.number_137 = 9;
  c.number_165 = 7;
  c.number_169 = 0x8001;
  c.number_173 = 0x89ABCDEF;
  c.number_177 = 5;
  c.number_181 = 0xFFFF;
  c.alias = "John Smith";  // no alias: the capitalised name
  return {w, c};
}

Pair plain_user(const std::string& wildcat_name, const std::string& calvex_name,
                const std::string& alias, const std::string& security,
                std::uint16_t level) {
  WildcatUser w;
  w.name = wildcat_name;
  w.alias = alias;
  w.security = security;
  w.day_414 = 3;
  w.seconds_416 = 3'599;
  CalvexUser c;
  c.name = calvex_name;
  c.date_91 = c.date_100 = c.date_124 = "01/01/00";
  c.date_time_109 = "01/04/00 00:59";
  c.security_level = level;
  c.alias = alias.empty() ? calvex_name : alias;
  return {w, c};
}

std::vector<Pair> some_users() {
  return {
      full_user(),
      plain_user("mary-JANE o'BRIEN", "Mary-jane O'brien", "dancer", "NOVICE", 10),
      plain_user("Pat  LEE ", "Pat  Lee ", "", "Guest", 1),  // level not in the table
      plain_user("SAM SYSOP", "Sam Sysop", "The Boss", "SySoP", 100),
  };
}

std::vector<Pair> numbered_users(const std::string& wildcat, const std::string& calvex,
                                 int count) {
  std::vector<Pair> users;
  for (int i = 0; i < count; ++i) {
    const std::string number = std::to_string(10'000 + i);
    users.push_back(plain_user(wildcat + " " + number, calvex + " " + number, "", "NOVICE", 10));
  }
  return users;
}

WildcatTree wildcat_tree(const std::vector<Pair>& users,
                         std::vector<std::size_t> free_before) {
  WildcatTree tree;
  tree.user_extension_count = 2;
  tree.levels = {{"NOVICE", 10}, {"MEMBER", 20}, {"SYSOP", 100}, {"member", 99}};
  for (std::size_t i = 0; i < users.size(); ++i) {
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
  for (const Pair& p : converted) users.push_back(p.calvex);
  return users;
}

}  // namespace trees
