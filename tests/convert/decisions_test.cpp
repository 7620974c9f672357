// The record of a run's decisions: its summary counts and its CSV list,
// for users whose record numbers, names and level names are long enough
// to need more than one byte of length or number where the list packs them.
#include "convert/decisions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keldramo {
namespace {

struct Added {
  long record;
  std::string name;
  UserDecisions decisions;
};

std::string row(long record, const std::string& name, const std::string& word,
                const std::string& before, const std::string& after) {
  return std::to_string(record) + "," + name + "," + word + "," + before + "," + after + "\r\n";
}

TEST(DecisionRecord, ListsEveryDecisionOfEveryUserInOrderWhateverTheirSize) {
  const std::string long_name(127, 'N');
  const std::string longer_name(128, 'M');
  const std::string level_200(200, 'L');
  const std::string level_255 = std::string(254, 'q') + "Z";
  const std::vector<Added> added = {
      {1, "Ann", {Decision::text_cut(TextField::password, 16, 12)}},
      {127, long_name, {Decision::unknown_level(level_200)}},
      {128,
       longer_name,
       {Decision::time_of_day(-2147483647 - 1, "20:45"), Decision::unknown_level(level_255),
        Decision::text_cut(TextField::alias, 255, 55)}},
      {16'383, "Bo", {}},
      {16'384, "Cy", {Decision::text_cut(TextField::name, 200, 30)}},
      {2'000'000'000L, "Di", {Decision::text_cut(TextField::city, 31, 30)}},
  };
  DecisionRecord record;
  EXPECT_TRUE(record.empty());
  for (const Added& a : added) record.add(a.record, a.name, a.decisions);
  EXPECT_FALSE(record.empty());

  EXPECT_EQ(record.csv(),
            "record,name,decision,before,after\r\n" + row(1, "Ann", "password cut", "16", "12") +
                row(127, long_name, "unknown security level", level_200, "1") +
                row(128, longer_name, "time of day out of range", "-2147483648", "20:45") +
                row(128, longer_name, "unknown security level", level_255, "1") +
                row(128, longer_name, "alias cut", "255", "55") +
                row(16'384, "Cy", "name cut", "200", "30") +
                row(2'000'000'000L, "Di", "city cut", "31", "30"));
  const std::vector<std::string> expected_summary = {
      "Unknown security level \"" + level_200 + "\": 1 user got level 1",
      "Unknown security level \"" + level_255 + "\": 1 user got level 1",
      "Text cut to fit its field: name of 1 user, city of 1 user, password of 1 user, alias of "
      "1 user",
      "Time of day out of range, shown as the time it names: 1 user"};
  EXPECT_EQ(record.summary(), expected_summary);
}

TEST(DecisionRecord, OneLinePerLevelNameAlikeButForCaseWithTheSpellingMetFirst) {
  // Many distinct names, each met in two spellings, in an order that
  // interleaves them: one line each, in the order first met.
  DecisionRecord record;
  std::vector<std::string> expected;
  constexpr int names = 300;
  // The first pass meets the odd ones as "Level i", the second all as
  // "level i", the third all as "LEVEL i".
  const auto spelling = [](int pass, int i) {
    const std::string number = std::to_string(i);
    if (pass == 1) return "level " + number;
    return (pass == 0 && i % 2 ? "Level " : "LEVEL ") + number;
  };
  for (int pass = 0; pass < 3; ++pass)
    for (int i = 0; i < names; ++i)
      record.add(pass * names + i + 1, "U", {Decision::unknown_level(spelling(pass, i))});
  for (int i = 0; i < names; ++i)
    expected.push_back("Unknown security level \"" + spelling(0, i) + "\": 3 users got level 1");
  EXPECT_EQ(record.summary(), expected);
}

TEST(DecisionRecord, NothingDecidedIsEmptyWithAHeaderAloneAndNoSummary) {
  DecisionRecord record;
  record.add(1, "Ann", {});
  record.add(2, "Bo", {});
  EXPECT_TRUE(record.empty());
  EXPECT_TRUE(record.summary().empty());
  EXPECT_EQ(record.csv(), "record,name,decision,before,after\r\n");
}

TEST(DecisionRecord, CountsAloneGiveTheSameSummaryAndNoListThatPassesForOne) {
  DecisionRecord listed;
  DecisionRecord counted(DecisionRecord::Listing::counts_only);
  const std::vector<Added> added = {
      {3, "Ann", {Decision::text_cut(TextField::phone, 20, 15), Decision::unknown_level("Guest")}},
      {9, "Bo", {Decision::unknown_level("GUEST"), Decision::time_of_day(400'000, "15:06")}},
      {12, "Cy", {}}};
  for (const Added& a : added) {
    listed.add(a.record, a.name, a.decisions);
    counted.add(a.record, a.name, a.decisions);
  }
  EXPECT_FALSE(counted.empty());
  EXPECT_EQ(counted.summary(), listed.summary());
  EXPECT_EQ(counted.summary().size(), 3u);
  EXPECT_EQ(counted.csv(), "");
}

}  // namespace
}  // namespace keldramo
