// The one judge of a Calvex tree, on trees in memory: for each damaged
// tree, what each command is refused for, as the data the judge returns.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "calvex/judge.h"
#include "calvex/layout.h"
#include "calvex/tree.h"
#include "host/memory_host.h"
#include "support/power_cut.h"
#include "support/trees.h"

namespace {

namespace calvex = keldramo::calvex;
using calvex::Command;
using calvex::Rule;
using keldramo::MemoryHost;
using Image = MemoryHost::Image;

const std::string calvex_dir(harness::memory_calvex_dir);

std::string key(const std::string& mwork_name) {
  return MemoryHost::key_of(calvex_dir + "\\MWORK\\" + mwork_name);
}

// Three users there, both indexes naming them, USERS.SUP holding their
// records.
Image three_users_there() {
  return harness::memory_trees(trees::wildcat_tree(trees::some_users(), {1}),
                               trees::calvex_tree(trees::three_existing));
}

struct Found {
  Rule rule;
  std::string file;
  friend bool operator==(const Found&, const Found&) = default;
  friend void PrintTo(const Found& f, std::ostream* os) {
    *os << static_cast<int>(f.rule) << " " << f.file;
  }
};

constexpr Command every_command[] = {Command::convert, Command::resume, Command::undo,
                                     Command::repair, Command::look};

struct Row {
  const char* what;
  std::function<void(Image&)> damage;
  // What each command of every_command is refused for, in its order.
  std::vector<std::vector<Found>> found;
  friend void PrintTo(const Row& row, std::ostream* os) { *os << row.what; }
};

const std::vector<Found> none{};

std::vector<std::vector<Found>> for_commands(std::vector<Found> convert, std::vector<Found> undo,
                                             std::vector<Found> checking) {
  return {convert, convert, undo, checking, checking};
}

const Row rows[] = {
    {"a sound tree", [](Image&) {}, for_commands(none, none, none)},
    // One byte past 32,767 entries: the run would keep it whole in its
    // journal; the check tells it as a problem of its own, which the repair
    // mends, and an undo puts back the index its journal keeps.
    {"USERS.IDX a byte past its bound",
     [](Image& image) { image[key("USERS.IDX")].resize(calvex::largest_index_file + 1); },
     for_commands({{Rule::past_its_limit, "USERS.IDX"}}, none, none)},
    {"ALIAS.IDX at its bound",
     [](Image& image) { image[key("ALIAS.IDX")].resize(calvex::largest_index_file); },
     for_commands(none, none, none)},
    {"USERS.DAT past 32,767 records",
     [](Image& image) {
       image[key("USERS.DAT")].resize((calvex::max_record_number + 1) * calvex::user::record_size);
     },
     for_commands({{Rule::too_many_users, "USERS.DAT"}}, none, none)},
    {"USERS.DAT gone where the indexes and USERS.SUP name its users",
     [](Image& image) { image.erase(key("USERS.DAT")); },
     for_commands({{Rule::users_missing, "USERS.DAT"}}, none,
                  {{Rule::users_missing, "USERS.DAT"}})},
    // A system no user was added to yet: the run makes the files.
    {"a system without user files",
     [](Image& image) {
       for (const char* name : {"USERS.DAT", "USERS.SUP", "USERS.IDX", "ALIAS.IDX"})
         image.erase(key(name));
     },
     for_commands(none, none, {{Rule::users_missing, "USERS.DAT"}})},
    {"only USERS.SUP naming users",
     [](Image& image) {
       for (const char* name : {"USERS.DAT", "USERS.IDX", "ALIAS.IDX"}) image.erase(key(name));
     },
     for_commands({{Rule::users_missing, "USERS.DAT"}}, none,
                  {{Rule::users_missing, "USERS.DAT"}})},
    // An index's entries name users as USERS.SUP's records do.
    {"only USERS.IDX naming users",
     [](Image& image) {
       for (const char* name : {"USERS.DAT", "USERS.SUP", "ALIAS.IDX"}) image.erase(key(name));
     },
     for_commands({{Rule::users_missing, "USERS.DAT"}}, none,
                  {{Rule::users_missing, "USERS.DAT"}})},
    // Files lie below the index's name: a directory stands in its place.
    {"a directory in place of USERS.IDX",
     [](Image& image) {
       image.erase(key("USERS.IDX"));
       image[key("USERS.IDX\\INSIDE")] = {};
     },
     for_commands({{Rule::not_a_file, "USERS.IDX"}}, {{Rule::not_a_file, "USERS.IDX"}},
                  {{Rule::not_a_file, "USERS.IDX"}})},
    // The run makes a missing MCONF.DAT, and counts no conferences; a look
    // or a repair would size USERS.SUP's records by that. Where USERS.SUP
    // holds the conference parts of the users there, the run's records, of
    // file areas alone, would land on theirs.
    {"MCONF.DAT gone, USERS.SUP sized by it", [](Image& image) { image.erase(key("MCONF.DAT")); },
     for_commands({{Rule::part_missing_sized, "MCONF.DAT"}}, none,
                  {{Rule::part_missing, "MCONF.DAT"}})},
    {"FAREA.DAT gone, USERS.SUP sized by it", [](Image& image) { image.erase(key("FAREA.DAT")); },
     for_commands({{Rule::part_missing_sized, "FAREA.DAT"}}, none,
                  {{Rule::part_missing, "FAREA.DAT"}})},
    // Three records of file areas alone: what the users there take without
    // conferences.
    {"MCONF.DAT gone, USERS.SUP of file areas alone",
     [](Image& image) {
       image.erase(key("MCONF.DAT"));
       image[key("USERS.SUP")].resize(3 * 3 * calvex::file_area_entry_size);
     },
     for_commands(none, none, {{Rule::part_missing, "MCONF.DAT"}})},
    {"FAREA.DAT of more file areas than a system has",
     [](Image& image) {
       image[key("FAREA.DAT")].resize((calvex::most_file_areas + 1) *
                                      calvex::file_area_record_size);
     },
     for_commands({{Rule::past_its_limit, "FAREA.DAT"}}, {{Rule::past_its_limit, "FAREA.DAT"}},
                  {{Rule::past_its_limit, "FAREA.DAT"}})},
    // No SYSDAT1.DAT, no Calvex tree: the command's own start-up says so.
    {"no SYSDAT1.DAT",
     [](Image& image) {
       image.erase(MemoryHost::key_of(calvex_dir + "\\SYSDAT1.DAT"));
       image.erase(key("USERS.DAT"));
     },
     for_commands(none, none, none)},
};

class Judged : public ::testing::TestWithParam<Row> {};

TEST_P(Judged, EachCommandIsRefusedForWhatItWouldDoWithTheTree) {
  const Row& row = GetParam();
  Image image = three_users_there();
  row.damage(image);
  for (std::size_t c = 0; c < std::size(every_command); ++c) {
    SCOPED_TRACE("command " + std::to_string(c));
    MemoryHost host;
    host.restore(image);
    const calvex::Tree tree(host, calvex_dir, calvex::RetryPolicy{1, 0});
    const auto judged = calvex::judge_tree(tree, every_command[c]);
    ASSERT_TRUE(judged.ok()) << judged.failure().file;
    std::vector<Found> found;
    for (const calvex::Finding& finding : judged.value().findings)
      found.push_back({finding.rule, finding.file});
    EXPECT_EQ(found, row.found[c]);
    // Judging changes nothing.
    EXPECT_EQ(host.current_image(), image);
  }
}

INSTANTIATE_TEST_SUITE_P(Trees, Judged, ::testing::ValuesIn(rows), [](const auto& info) {
  std::string name;
  for (const char c : std::string(info.param.what))
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  return name;
});

}  // namespace
