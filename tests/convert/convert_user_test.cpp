// One WildCat record in, one Calvex record out, field by field.
#include "convert/convert_user.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "support/capitalised.h"
#include "util/dates.h"

namespace keldramo {
namespace {

using wildcat::SecurityLevelTable;

SecurityLevelTable table_of(const std::vector<std::pair<std::string, std::uint16_t>>& levels) {
  SecurityLevelTable table;
  if (!levels.empty()) {
    EXPECT_TRUE(table.allocate(default_host(), levels.size()));
    for (std::size_t i = 0; i < levels.size(); ++i) {
      std::strcpy(table[i].name, levels[i].first.c_str());
      table[i].level = levels[i].second;
    }
  }
  return table;
}

std::array<std::byte, 256> convert(const fixture::WildcatUser& user,
                                   const SecurityLevelTable& table) {
  const fixture::Bytes wildcat = fixture::encode_wildcat_user(user, 0);
  std::array<std::byte, 256> record;
  record.fill(std::byte{0xEE});  // every byte must be written
  convert_user(wildcat, table, first_day_number, record);
  return record;
}

std::string text_at(const std::array<std::byte, 256>& record, std::size_t offset) {
  return reinterpret_cast<const char*>(record.data() + offset);
}

TEST(ConvertUser, MatchesTheRecordTheBuilderMakesOfTheExpectedFields) {
  fixture::WildcatUser w;
  w.name = "ANNE O'NEIL";
  w.city = "port of DOVER";
  w.phone = "0800 FLOWERS";
  w.password = "12345";
  w.security = "Staff";
  w.alias = "annie";
  w.date_time_day_count = 36'524;
  w.date_time_seconds = 86'399;
  w.date_3_day_count = 59;
  w.date_2_day_count = 365;
  w.date_1_day_count = 1;
  w.widened_3 = 1;
  w.widened_1 = 0xFFFF;
  w.widened_2 = 3;
  w.copied_16_1 = 0x8000;
  w.copied_16_2 = 4;
  w.copied_32_1 = 0xFFFFFFFF;
  w.copied_32_2 = 0x12345678;
  fixture::CalvexUser c;
  c.name = "Anne O'neil";
  c.phone = "0800 Flowers";
  c.city = "Port Of Dover";
  c.password = "12345";
  c.date_1 = "01/02/00";
  c.date_2 = "01/01/01";
  c.date_time = "01/01/00 23:59";
  c.date_3 = "03/01/00";
  c.security_level = 30;
  c.copied_16_1 = 0x8000;
  c.copied_16_2 = 4;
  c.widened_1 = 0xFFFF;
  c.widened_2 = 3;
  c.copied_32_1 = 0xFFFFFFFF;
  c.copied_32_2 = 0x12345678;
  c.widened_3 = 1;
  c.alias = "annie";
  const auto record = convert(w, table_of({{"STAFF", 30}}));
  const fixture::Bytes expected = fixture::encode_calvex_user(c);
  EXPECT_TRUE(std::equal(record.begin(), record.end(), expected.begin(), expected.end()));
}

TEST(ConvertUser, DateTimeOfTheDay) {
  struct Row {
    std::uint16_t day;
    std::int32_t seconds;
    const char* text;
  };
  for (const Row row : {Row{0, 45'000, "01/01/00 12:30"}, Row{0, 0, "01/01/00 00:00"},
                        Row{0, 3'599, "01/01/00 00:59"}, Row{1, 86'399, "01/02/00 23:59"},
                        // Up to 99:59 the hours run on, as stored.
                        Row{0, 359'999, "01/01/00 99:59"}, Row{0, 90'000, "01/01/00 25:00"},
                        // Past that, or negative: the time of day it names.
                        Row{0, 360'000, "01/01/00 04:00"}, Row{0, -60, "01/01/00 23:59"},
                        Row{0, INT32_MIN, "01/01/00 20:45"}}) {
    SCOPED_TRACE(row.seconds);
    fixture::WildcatUser w;
    w.name = "X";
    w.date_time_day_count = row.day;
    w.date_time_seconds = row.seconds;
    const auto record = convert(w, table_of({}));
    EXPECT_EQ(text_at(record, 109), row.text);
    EXPECT_EQ(record[123], std::byte{0});
  }
}

TEST(ConvertUser, EmptyAliasTakesTheCapitalisedName) {
  fixture::WildcatUser w;
  w.name = "JOHN SMITH";
  const auto record = convert(w, table_of({}));
  EXPECT_EQ(text_at(record, 0), "John Smith");
  EXPECT_EQ(text_at(record, 200), "John Smith");
  EXPECT_EQ(record[133], std::byte{1});  // no table: level 1
  EXPECT_EQ(record[134], std::byte{0});
}

TEST(ConvertUser, SecurityLevelLookup) {
  const auto table =
      table_of({{"Novice", 10}, {"NOVICE", 11}, {"", 5}, {"A LONGER LEVEL NAME", 7}});
  struct Row {
    const char* name;
    std::uint16_t level;
  };
  for (const Row row : {Row{"novice", 10}, Row{"NOVICE", 10}, Row{"", 5},
                        Row{"a longer level name", 7}, Row{"A LONGER LEVEL", 1}, Row{"Guest", 1}}) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(wildcat::find_security_level(table, row.name), row.level);
  }
}

// The user's level name is converted into the 81-character work text
// before the look-up, so only its first 81 characters are compared; the
// table's own names are compared whole.
TEST(ConvertUser, SecurityLevelNameIsCutToTheWorkTextBeforeTheLookUp) {
  const auto table = table_of({{std::string(90, 'A'), 7}, {std::string(81, 'A'), 8}});
  for (const std::size_t length : {81u, 82u, 90u}) {
    SCOPED_TRACE(length);
    fixture::WildcatUser w;
    w.name = "X";
    w.security = std::string(length, 'a');
    EXPECT_EQ(convert(w, table)[133], std::byte{8});
  }
}

TEST(ConvertUser, OverlongTextsAreCutToTheirFields) {
  // Counted strings can carry up to 255 characters; no field overflows.
  fixture::WildcatUser w;
  w.alias = std::string(100, 'a');
  fixture::Bytes wildcat = fixture::encode_wildcat_user(w, 0);
  // Bytes 4 to 123 all 'n': the name's length byte says 200, the texts at
  // 30, 61 and 76 then read as 110 characters each.
  std::fill(wildcat.begin() + 5, wildcat.begin() + 124, std::byte{'n'});
  wildcat[4] = std::byte{200};
  std::array<std::byte, 256> record;
  convert_user(wildcat, table_of({}), first_day_number, record);
  EXPECT_EQ(text_at(record, 0), "N" + std::string(29, 'n'));
  EXPECT_EQ(text_at(record, 31), "N" + std::string(14, 'n'));
  EXPECT_EQ(text_at(record, 47), "N" + std::string(29, 'n'));
  EXPECT_EQ(text_at(record, 78), std::string(12, 'n'));  // cut, case as stored
  EXPECT_EQ(text_at(record, 200), std::string(55, 'a'));
  EXPECT_EQ(text_at(record, 91), "01/01/00");  // the field after 78 is intact
}

TEST(ConvertUser, UnfilledBytesAreZero) {
  fixture::WildcatUser w;
  w.name = "FULL";
  w.widened_3 = w.widened_1 = w.widened_2 = w.copied_16_1 = w.copied_16_2 = 0xFFFF;
  w.copied_32_1 = w.copied_32_2 = 0xFFFFFFFF;
  const auto record = convert(w, table_of({}));
  for (std::size_t i = 139; i < 165; ++i) EXPECT_EQ(record[i], std::byte{0}) << i;
  for (std::size_t i = 185; i < 200; ++i) EXPECT_EQ(record[i], std::byte{0}) << i;
  for (std::size_t i = 5; i < 31; ++i) EXPECT_EQ(record[i], std::byte{0}) << i;
  // 16-bit sources widen without their sign.
  EXPECT_EQ(record[167], std::byte{0});
  EXPECT_EQ(record[168], std::byte{0});
}

// Every text field, at every length up to past its room: with a NUL at
// every place or none, and with a word beginning at every place, the field
// holds the characters before the NUL, cut to the room, capitalised as the
// rule says where the field is, then zeros to its end. The name the first
// pass makes is the same.
TEST(ConvertUser, EveryTextLengthNulPlaceAndWordStartFillsTheFieldByTheCharacterRule) {
  struct Text {
    const char* what;
    std::size_t from, to, room;
    bool capitalised;
  };
  const Text texts[] = {{"name", 4, 0, 31, true},
                        {"phone", 61, 31, 16, true},
                        {"city", 30, 47, 31, true},
                        {"password", 76, 78, 13, false},
                        {"alias", 310, 200, 56, false}};
  const std::string pattern = "jOHN sMITH-\xE9x 3rD  o'bRIEN `a@Z[z{";
  const fixture::Bytes empty = fixture::encode_wildcat_user(fixture::WildcatUser{}, 0);
  // The field made of a counted string of these characters.
  const auto check = [&](const Text& text, const std::string& characters) {
    const std::size_t length = characters.size();
    fixture::Bytes wildcat = empty;
    wildcat[text.from] = static_cast<std::byte>(length);
    std::memcpy(wildcat.data() + text.from + 1, characters.data(), length);
    // Past the length, characters that must not be taken.
    wildcat[text.from + 1 + length] = std::byte{'Q'};
    std::string expected = characters.substr(0, std::min(characters.find('\0'), text.room - 1));
    if (text.capitalised) expected = harness::capitalised_by_the_rule(expected);
    expected.resize(text.room, '\0');
    std::array<std::byte, 256> record;
    record.fill(std::byte{0xEE});
    convert_user(wildcat, table_of({}), first_day_number, record);
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(record.data()) + text.to, text.room),
              expected);
    if (text.to == 0) {
      ASSERT_EQ(ConvertedName(wildcat).view(), expected.substr(0, expected.find('\0')));
    }
  };
  for (const Text& text : texts) {
    for (std::size_t length = 0; length <= text.room + 9; ++length) {
      for (std::size_t place = 0; place <= length; ++place) {  // place == length: none
        SCOPED_TRACE(std::string(text.what) + " length " + std::to_string(length) + " place " +
                     std::to_string(place));
        std::string with_nul, with_blank;
        for (std::size_t i = 0; i < length; ++i) {
          with_nul += i == place ? '\0' : pattern[i % pattern.size()];
          with_blank += i == place ? ' ' : i % 2 ? 'b' : 'B';
        }
        check(text, with_nul);
        check(text, with_blank);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// A record that ends inside the name, or right after it, gives the
// characters it holds; nothing past its end is read.
TEST(ConvertedName, ARecordThatEndsInTheNameGivesWhatItHolds) {
  for (std::size_t size = 0; size <= 40; ++size) {
    SCOPED_TRACE(size);
    std::vector<std::byte> wildcat(size, std::byte{'m'});
    if (size > 4) wildcat[4] = std::byte{30};
    const std::size_t held = size > 5 ? std::min<std::size_t>(size - 5, 30) : 0;
    const std::string expected = held == 0 ? "" : "M" + std::string(held - 1, 'm');
    EXPECT_EQ(ConvertedName(wildcat).view(), expected);
  }
}

}  // namespace
}  // namespace keldramo
