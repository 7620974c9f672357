// The trees the end-to-end tests run the converter on: WildCat users with
// the Calvex users they must become, small Calvex systems to add them to,
// and the scratch directories that hold them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "support/harness.h"

namespace trees {

// A WildCat user, and the Calvex user it must become.
struct Pair {
  fixture::WildcatUser wildcat;
  fixture::CalvexUser calvex;
};

fixture::WildcatUser free_slot();
// Every field set.
Pair full_user();
Pair plain_user(const std::string& wildcat_name, const std::string& calvex_name,
                const std::string& alias, const std::string& security, std::uint16_t level);
// Four users: full_user and three plain ones.
std::vector<Pair> some_users();
// `count` plain users: WildCat's "<WILDCAT> 10000" becomes "<CALVEX> 10000",
// and so on up.
std::vector<Pair> numbered_users(const std::string& wildcat, const std::string& calvex, int count);

// ALLUSERS.DAT holding the users, with a free slot before each index in
// `free_before`; a security table that knows NOVICE, MEMBER and SYSOP.
fixture::WildcatTree wildcat_tree(const std::vector<Pair>& users,
                                  std::vector<std::size_t> free_before = {});

// A user already on the Calvex system.
fixture::CalvexUser existing(const std::string& name, const std::string& alias);
// `count` users already there, each with a name and an alias of its own.
std::vector<fixture::CalvexUser> numbered_existing(int count);
// Inline, so that it is made before the test tables that use it.
inline const std::vector<fixture::CalvexUser> three_existing{existing("Zed Alpha", "Zed"),
                                                             existing("Ann Beta", "annie"),
                                                             existing("Lou Gamma", "Lou Gamma")};
// The same three, the second's name filling all 31 bytes of its field and
// its alias all 56, with no NUL after either.
inline const std::vector<fixture::CalvexUser> three_existing_filling_fields = [] {
  std::vector<fixture::CalvexUser> users = three_existing;
  users[1].name = "Bartholomew Quincy Whitlock III";
  users[1].alias = "the one who reads every bulletin twice and then a third!";
  users[1].texts_fill_fields = true;
  return users;
}();

// A Calvex system of 5 conferences and 3 file areas (56-byte supplementary
// records), or of as many as given, holding these users.
fixture::CalvexTree calvex_tree(std::vector<fixture::CalvexUser> users,
                                std::uint16_t alias_flag = 1, int conferences = 5,
                                int file_areas = 3);

// The trees of one test: WildCat in, Calvex in place, and the Calvex tree
// as it must be afterwards.
struct Case {
  explicit Case(const std::string& below = "") : base(dir.path() / below) {}
  harness::ScratchDir dir;
  std::filesystem::path base;
  std::filesystem::path wildcat = base / "wildcat";
  std::filesystem::path calvex = base / "calvex";
  std::filesystem::path expected = base / "expected";

  void make(const fixture::WildcatTree& w, const fixture::CalvexTree& before,
            const fixture::CalvexTree& after);
  std::vector<std::string> args() const { return {wildcat.string(), calvex.string()}; }
  harness::RunResult run() { return harness::run_keldramo(args()); }
};

// The "Converted: " lines of these users.
std::string converted_lines(const std::vector<Pair>& users);
// The four lines of the index sort and save.
inline const std::string index_lines =
    "Sorting New User Index File\n"
    "Saving New User Index File\n"
    "Sorting New Alias Index Files\n"
    "Saving New Alias Index File\n";

// The summary a complete run ends with.
inline std::string done_line(long converted, long free_slots, long total) {
  const auto of = [](long n, const std::string& thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
  };
  return harness::wrapped_at_80("Done: " + of(converted, "user") + " converted, " +
                                of(free_slots, "free slot") + " skipped; USERS.DAT now holds " +
                                of(total, "user")) +
         "\n";
}

// The line an undo that took `users` converted users out ends with.
inline std::string undone_line(long users) {
  return harness::wrapped_at_80(
             "Undone: " + std::to_string(users) +
             (users == 1 ? " converted user" : " converted users") +
             " taken out of USERS.DAT; USERS.SUP, USERS.IDX and ALIAS.IDX are as they were before "
             "the conversion.") +
         "\n";
}

// The lines a run of some_users() prints after its done line: Pat Lee's
// level "Guest" is not in the table, and full_user's 16-character password
// is cut to 12. A dry run without --report says after them where to see
// who they are.
inline const std::string who_was_decided_hint =
    "To see who they are and what was decided for each, add --report FILE.\n";
inline const std::string some_users_decided =
    "Unknown security level \"Guest\": 1 user got level 1\n"
    "Text cut to fit its field: password of 1 user\n";
inline const std::string some_users_would_be_decided = some_users_decided + who_was_decided_hint;

// The users followed by the converted ones.
std::vector<fixture::CalvexUser> with_converted(std::vector<fixture::CalvexUser> users,
                                                const std::vector<Pair>& converted);

}  // namespace trees
