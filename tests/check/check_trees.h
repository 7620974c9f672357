// What the end-to-end tests of keldramo-check share: running the built
// program, small Calvex trees of users with keys of their own, and the
// lines of its report.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "support/harness.h"
#include "support/trees.h"

namespace check_trees {

using fixture::Bytes;
using fixture::CalvexTree;
using fixture::CalvexUser;
using fixture::decode_index;
using fixture::IndexEntry;
using harness::ScratchDir;
namespace fs = std::filesystem;

// The built programs, where the tests are built to start them (the
// Windows build's own tests run the check in their process only).
#ifdef KELDRAMO_CHECK_EXE
inline harness::RunResult run_check(const std::vector<std::string>& args) {
  return harness::run(KELDRAMO_CHECK_EXE, args);
}

inline harness::RunResult run_check_seam(const std::vector<std::string>& args, int attempts,
                                         unsigned wait_ms) {
  return harness::run(KELDRAMO_CHECK_SEAM_EXE, args,
                      {"KELDRAMO_TEST_ATTEMPTS=" + std::to_string(attempts),
                       "KELDRAMO_TEST_WAIT_MS=" + std::to_string(wait_ms)});
}
#endif

inline std::string hex(std::uint32_t key) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", key);
  return text;
}

inline CalvexUser user(const std::string& name, const std::string& alias, std::uint16_t level,
                       const std::string& date) {
  return harness::calvex_user(name, alias, level, date, date + " 08:15");
}

// Seven users whose names have seven different keys, and whose aliases too.
inline std::vector<CalvexUser> seven_users() {
  return {user("Harriet Oxley", "Moonwick", 100, "04/17/89"),
          user("Percival Dunmore", "Percival Dunmore", 20, "08/09/93"),
          user("Odile Fairweather", "tinker", 10, "01/05/96"),
          user("Bram Stoll", "bram", 20, "02/28/97"),
          user("Cyril Vane", "Vane", 20, "11/30/99"),
          user("Ines Marlow", "Ines Marlow", 50, "06/01/00"),
          user("Tobias Reed", "reedy", 20, "12/24/01")};
}

// The same seven, the third's name filling all 31 bytes of its field and
// its alias all 56 of its own, with no NUL after either: a reader that stops
// a byte short of a field's end takes other keys for them.
inline std::vector<CalvexUser> seven_users_filling_fields() {
  std::vector<CalvexUser> users = seven_users();
  users[2].name = "Odile Fairweather-Marchbanks Jr";
  users[2].alias = "tinker who mends the pots and pans down by the old mill!";
  users[2].texts_fill_fields = true;
  return users;
}

// The check tests' Calvex system: two conferences and one file area, so
// 22-byte USERS.SUP records.
inline CalvexTree tree_of(std::vector<CalvexUser> users, std::uint16_t alias_flag = 1) {
  return trees::calvex_tree(std::move(users), alias_flag, 2, 1);
}

// A Calvex tree on disk and the users its USERS.DAT holds.
struct Database {
  ScratchDir dir;
  fs::path calvex = dir / "calvex";
  std::vector<CalvexUser> users;

  explicit Database(const CalvexTree& tree) : users(tree.users) {
    fixture::write_calvex_tree(calvex, tree);
  }
  fs::path file(const std::string& name) const { return calvex / "MWORK" / name; }
  std::vector<IndexEntry> index(bool alias) const { return fixture::index_of(users, alias); }
  void write_index(const std::string& name, const std::vector<IndexEntry>& entries) const {
    fixture::write_file(file(name), fixture::encode_index(entries));
  }
  void write_users() const {
    Bytes all;
    for (const CalvexUser& u : users) {
      const Bytes record = fixture::encode_calvex_user(u);
      all.insert(all.end(), record.begin(), record.end());
    }
    fixture::write_file(file("USERS.DAT"), all);
  }
  // 1-based place of record n's entry in the index the builder makes.
  long place_of(bool alias, std::uint16_t n) const {
    const auto entries = index(alias);
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const IndexEntry& e) { return e.record_number == n; });
    return static_cast<long>(it - entries.begin()) + 1;
  }
  std::string who(std::uint16_t n) const {
    return "record " + std::to_string(n) + " \"" + users[n - 1].name + "\"";
  }
#ifdef KELDRAMO_CHECK_EXE
  harness::RunResult check(const std::string& mode = "") const {
    if (mode.empty()) return run_check({calvex.string()});
    return run_check({mode, calvex.string()});
  }
#endif
};

inline std::string plural(std::size_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The report of one index: its entries line, its problems, its verdict.
inline std::string section(const std::string& file, const std::string& entries_line,
                           const std::vector<std::string>& problems) {
  std::string text = file + ": " + entries_line + "\n";
  for (const std::string& p : problems) text += file + ": " + p + "\n";
  if (problems.empty()) return text + file + ": consistent\n";
  return text + file + ": " + plural(problems.size(), "problem", "problems") + "\n";
}

// USERS.SUP holding one record per user of tree_of's two conferences and
// one file area: 22 bytes each.
inline constexpr std::size_t sup_size = 10 * 2 + 2 * 1;
inline std::string sup_line(std::size_t users) {
  return "USERS.SUP: " + plural(users, "record", "records") + " of 22 bytes, consistent\n";
}

inline std::string consistent_report(std::size_t users, bool alias_kept = true) {
  const std::string entries = plural(users, "entry", "entries");
  return "Users: " + std::to_string(users) + "\n" + section("USERS.IDX", entries, {}) +
         (alias_kept ? section("ALIAS.IDX", entries, {})
                     : std::string("ALIAS.IDX: not kept by this system\n")) +
         sup_line(users) + "Consistent\n";
}

// The last line of a report that found what --repair mends.
inline std::string repair_hint(const fs::path& calvex) {
  return "Repair with: keldramo-check --repair " + calvex.string() + "\n";
}

// The last lines of a report that found users sharing a name: what the
// sysop can do, which no repair does.
inline std::string names_hint(const fs::path& calvex) {
  return "Names used twice: rename all but one user of each with the BBS's user editor.\n"
         "Or, to take back the conversion that made them:\n    keldramo --undo " +
         calvex.string() + "\n";
}

// What --repair says of each file before its report, none needing it.
inline const std::string all_left_as_they_are =
    "USERS.IDX: consistent, left as it is\nALIAS.IDX: consistent, left as it is\n"
    "USERS.SUP: consistent, left as it is\n";

}  // namespace check_trees
