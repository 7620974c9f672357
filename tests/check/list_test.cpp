// keldramo-check --list as scripts and terminals read it: fixed text
// columns, CSV and JSON with named columns and ISO dates, and the
// database's code page 437 texts shown in UTF-8 where the locale is UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <chrono>

#include "check/check_trees.h"
#include "check/list.h"
#include "check/listing.h"
#include "fixture/fixture.h"
#include "support/harness.h"
#include "support/json.h"
#include "util/dates.h"

namespace {

using namespace check_trees;

const std::vector<std::string> utf8_locale{"LC_ALL=C.UTF-8"};
const std::vector<std::string> plain_locale{"LC_ALL=C"};

// Three users whose texts and dates need care: a name with a comma and
// quotes, the largest level, dates each side of 2000 (two-digit years stand
// for 1980-2079, so 00 is 2000, whose leap day is a date), dates that are no
// dates (02/29/01) and texts filling their fields.
std::vector<CalvexUser> three_users() {
  std::vector<CalvexUser> users{
      user("Harriet Oxley", "Moonwick", 100, "04/17/89"),
      user("Smith, \"Doc\"", "say \"hi\"", 65535, "01/01/00"),
      user("Odile Fairweather-Marchbanks Jr",
           "tinker who mends the pots and pans down by the old mill!", 5, "01/05/96")};
  users[1].date_2 = "02/29/01";
  users[1].date_time = "02/29/00 23:59";
  users[1].date_3 = "";
  users[2].texts_fill_fields = true;
  users[2].date_2 = "2/3/97";
  users[2].date_time = "06/21/96 24:00";
  return users;
}

// Where the man page puts each column of the text list: its first
// character and its width, two blanks between columns.
struct Place {
  std::size_t at;
  std::size_t width;
};
const Place record_place{0, 6}, name_place{8, 31}, alias_place{41, 56}, level_place{99, 5},
    date_1_place{106, 10}, date_2_place{118, 10}, date_time_place{130, 16}, date_3_place{148, 10};

// The code points of a UTF-8 text, so that places count characters.
std::u32string code_points(const std::string& text) {
  std::u32string points;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    char32_t point = length == 1 ? byte : byte & (0x7F >> length);
    for (int k = 1; k < length; ++k)
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    points += point;
    i += static_cast<std::size_t>(length);
  }
  return points;
}

// The field at a place of a line, its padding blanks taken off.
std::u32string field(const std::u32string& line, Place place) {
  if (place.at >= line.size()) return {};  // an empty last column
  std::u32string text = line.substr(place.at, place.width);
  text.erase(0, text.find_first_not_of(U' '));
  text.erase(text.find_last_not_of(U' ') + 1);
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

TEST(List, TextHasFixedColumnsWhateverTheData) {
  Database db(tree_of(three_users()));
  db.write_index("USERS.IDX", {});  // the list does not look at the indexes
  const auto result =
      harness::run(KELDRAMO_CHECK_EXE, {"--list", db.calvex.string()}, plain_locale);
  EXPECT_EQ(result.status, 0);
  const auto lines = lines_of(result.output);
  ASSERT_EQ(lines.size(), 4u) << result.output;
  EXPECT_EQ(lines[0], "record  name" + std::string(29, ' ') + "alias" + std::string(53, ' ') +
                          "level  date_1      date_2      date_time         date_3");
  struct Row {
    std::u32string record, name, alias, level, date_1, date_2, date_time, date_3;
  };
  const Row rows[] = {
      {U"1", U"Harriet Oxley", U"Moonwick", U"100", U"1989-04-17", U"1989-04-17",
       U"1989-04-17T08:15", U"1989-04-17"},
      {U"2", U"Smith, \"Doc\"", U"say \"hi\"", U"65535", U"2000-01-01", U"02/29/01",
       U"2000-02-29T23:59", U""},
      {U"3", U"Odile Fairweather-Marchbanks Jr",
       U"tinker who mends the pots and pans down by the old mill!", U"5", U"1996-01-05",
       U"1997-02-03", U"06/21/96 24:00", U"1996-01-05"},
  };
  for (std::size_t r = 0; r < std::size(rows); ++r) {
    SCOPED_TRACE(lines[r + 1]);
    const std::u32string line = code_points(lines[r + 1]);
    EXPECT_EQ(field(line, record_place), rows[r].record);
    EXPECT_EQ(field(line, name_place), rows[r].name);
    EXPECT_EQ(field(line, alias_place), rows[r].alias);
    EXPECT_EQ(field(line, level_place), rows[r].level);
    EXPECT_EQ(field(line, date_1_place), rows[r].date_1);
    EXPECT_EQ(field(line, date_2_place), rows[r].date_2);
    EXPECT_EQ(field(line, date_time_place), rows[r].date_time);
    EXPECT_EQ(field(line, date_3_place), rows[r].date_3);
    // Numbers stand right-aligned, texts left-aligned, and nothing trails.
    EXPECT_EQ(line[record_place.at + record_place.width - 1], rows[r].record.back());
    EXPECT_EQ(line[level_place.at + level_place.width - 1], rows[r].level.back());
    EXPECT_EQ(line[name_place.at], rows[r].name.front());
    EXPECT_NE(line.back(), U' ');
  }
}

TEST(List, CsvAndJsonHaveNamedColumnsAndIsoDates) {
  Database db(tree_of(three_users()));
  const auto csv = harness::run(KELDRAMO_CHECK_EXE, {"--list", "--format=csv", db.calvex.string()},
                                plain_locale);
  EXPECT_EQ(csv.status, 0);
  EXPECT_EQ(csv.output,
            "record,name,alias,level,date_1,date_2,date_time,date_3\r\n"
            "1,Harriet Oxley,Moonwick,100,1989-04-17,1989-04-17,1989-04-17T08:15,1989-04-17\r\n"
            "2,\"Smith, \"\"Doc\"\"\",\"say \"\"hi\"\"\",65535,2000-01-01,02/29/01,"
            "2000-02-29T23:59,\r\n"
            "3,Odile Fairweather-Marchbanks Jr,"
            "tinker who mends the pots and pans down by the old mill!,5,1996-01-05,1997-02-03,"
            "06/21/96 24:00,1996-01-05\r\n");

  const auto json = harness::run(KELDRAMO_CHECK_EXE,
                                 {"--format", "json", "--list", db.calvex.string()}, plain_locale);
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(
      json.output,
      "[\n"
      "  {\"record\": 1, \"name\": \"Harriet Oxley\", \"alias\": \"Moonwick\", \"level\": 100, "
      "\"date_1\": \"1989-04-17\", \"date_2\": \"1989-04-17\", "
      "\"date_time\": \"1989-04-17T08:15\", \"date_3\": \"1989-04-17\"},\n"
      "  {\"record\": 2, \"name\": \"Smith, \\\"Doc\\\"\", \"alias\": \"say \\\"hi\\\"\", "
      "\"level\": 65535, \"date_1\": \"2000-01-01\", \"date_2\": \"02/29/01\", "
      "\"date_time\": \"2000-02-29T23:59\", \"date_3\": \"\"},\n"
      "  {\"record\": 3, \"name\": \"Odile Fairweather-Marchbanks Jr\", "
      "\"alias\": \"tinker who mends the pots and pans down by the old mill!\", "
      "\"level\": 5, \"date_1\": \"1996-01-05\", \"date_2\": \"1997-02-03\", "
      "\"date_time\": \"06/21/96 24:00\", \"date_3\": \"1996-01-05\"}\n"
      "]\n");

  Database empty(tree_of({}));
  const auto none =
      harness::run(KELDRAMO_CHECK_EXE, {"--list", "--format=json", empty.calvex.string()});
  EXPECT_EQ(none.output, "[]\n");
  const auto header_only =
      harness::run(KELDRAMO_CHECK_EXE, {"--list", "--format=csv", empty.calvex.string()});
  EXPECT_EQ(header_only.output, "record,name,alias,level,date_1,date_2,date_time,date_3\r\n");
}

// A name stored as "Luc\x8An Duvernay" is "Lucèn Duvernay" in code page 437.
// Shown translated where the locale is UTF-8, its upper-half and control
// bytes as \xNN where it is not (CSV and JSON are UTF-8 whatever the
// locale); the files never change.
TEST(List, TextsAreShownInUtf8WhereTheLocaleIsUtf8AndEscapedElsewhere) {
  std::vector<CalvexUser> users = seven_users();
  users[0].name = "Luc\x8An Duvernay";
  users[0].alias = "\x82t\x82 \x01";
  Database db(tree_of(users));
  // The report names the user too: give it a problem.
  auto entries = db.index(false);
  entries.erase(entries.begin() + (db.place_of(false, 1) - 1));
  db.write_index("USERS.IDX", entries);
  const auto before = harness::read_tree(db.calvex);

  struct Case {
    const char* name;
    std::vector<std::string> locale;
    std::string shown_name, shown_alias;
  };
  const Case cases[] = {
      {"UTF-8", utf8_locale, "Lucèn Duvernay", "été ☺"},
      {"C", plain_locale, "Luc\\x8An Duvernay", "\\x82t\\x82 \\x01"},
      {"UTF-8 named as utf8", {"LC_ALL=C.utf8"}, "Lucèn Duvernay", "été ☺"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = harness::run(KELDRAMO_CHECK_EXE, {db.calvex.string()}, c.locale);
    EXPECT_EQ(report.status, 1);
    EXPECT_NE(report.output.find("USERS.IDX: record 1 \"" + c.shown_name + "\": no entry\n"),
              std::string::npos)
        << report.output;

    const auto text = harness::run(KELDRAMO_CHECK_EXE, {"--list", db.calvex.string()}, c.locale);
    const auto line = lines_of(text.output).at(1);
    // Columns count characters: the alias starts where it always does.
    const std::u32string points =
        c.locale == plain_locale ? std::u32string(line.begin(), line.end()) : code_points(line);
    const auto expect_field = [&](Place place, const std::string& value) {
      const std::u32string want = c.locale == plain_locale
                                      ? std::u32string(value.begin(), value.end())
                                      : code_points(value);
      EXPECT_EQ(field(points, place), want);
    };
    expect_field(name_place, c.shown_name);
    expect_field(alias_place, c.shown_alias);

    const auto csv =
        harness::run(KELDRAMO_CHECK_EXE, {"--list", "--format=csv", db.calvex.string()}, c.locale);
    EXPECT_NE(csv.output.find("\r\n1,Lucèn Duvernay,été ☺,100,"), std::string::npos) << csv.output;

    const auto json =
        harness::run(KELDRAMO_CHECK_EXE, {"--list", "--format=json", db.calvex.string()}, c.locale);
    EXPECT_NE(json.output.find("\"name\": \"Lucèn Duvernay\", \"alias\": \"été ☺\""),
              std::string::npos)
        << json.output;
  }
  EXPECT_EQ(harness::read_tree(db.calvex), before);
}

// The strict reader the JSON tests below lean on refuses what a lenient
// one lets by, so that their "parses" means something.
TEST(StrictJson, RefusesWhatIsNotJsonAndReadsWhatIs) {
  struct Case {
    std::string text;
    bool json;
  };
  const Case cases[] = {
      {"[]", true},
      {" [ {\"a\": 1, \"b\": [true, false, null, -0.5e+3]} ]\n", true},
      {"\"\\u263a\\u00e9\\ud83d\\ude00 \\\" \\\\ \\/ \\b\\f\\n\\r\\t\"", true},
      {"\"\xE2\x98\xBA\"", true},
      {std::string("\"a") + '\x1F' + "b\"", false},  // a raw control character
      {std::string("\"a") + '\x01' + "b\"", false},
      {"\"\\x41\"", false},  // no such escape
      {"\"\\u12g4\"", false},
      {"\"\\ud83d\"", false},   // half a surrogate pair
      {"\"\xC3\"", false},      // a cut UTF-8 character
      {"\"\xC0\xAF\"", false},  // an overlong one
      {"\"\x82\"", false},      // code page 437, not UTF-8
      {"[1,]", false},
      {"{\"a\": 1, \"a\": 2}", false},
      {"[01]", false},
      {"[1] [2]", false},
      {"{'a': 1}", false},
      {"", false},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(harness::parse_json(c.text, &why).has_value(), c.json) << c.text << ": " << why;
  }
  const auto value = harness::parse_json("\"\\u263a\\u001f\\\"\"");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->text, "\xE2\x98\xBA\x1F\"");
}

// Every byte below 0x20 is escaped, in the lower-case form; quotes and
// backslashes too; every other byte (UTF-8 included) goes as it is; and
// each string reads back strictly as what was handed in.
TEST(List, JsonStringsEscapeEveryControlByteQuoteAndBackslash) {
  const char* hex = "0123456789abcdef";
  for (int byte = 0; byte < 0x20; ++byte) {
    SCOPED_TRACE("byte " + std::to_string(byte));
    const std::string text = std::string("a") + static_cast<char>(byte) + "b";
    const std::string quoted = keldramo::check::json_string(text);
    EXPECT_EQ(quoted, std::string("\"a\\u00") + hex[byte >> 4] + hex[byte & 15] + "b\"");
    std::string why;
    const auto back = harness::parse_json(quoted, &why);
    ASSERT_TRUE(back.has_value()) << why;
    EXPECT_EQ(back->text, text);
  }
  const std::string plain = "Smith, \"Doc\" \\ \xC3\xA9t\xC3\xA9 \xE2\x98\xBA ~\x7F";
  EXPECT_EQ(keldramo::check::json_string(plain),
            "\"Smith, \\\"Doc\\\" \\\\ \xC3\xA9t\xC3\xA9 \xE2\x98\xBA ~\x7F\"");
  const auto back = harness::parse_json(keldramo::check::json_string(plain));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->text, plain);
}

// Names and aliases holding 0x01 and 0x1F, a quote and a backslash, and a
// date that is no date holding them too: the list is strict JSON in either
// locale, no control byte raw in it, and each text reads back as its code
// page 437 characters (0x01 is U+263A, 0x1F U+25BC).
TEST(List, JsonOfTextsHoldingControlBytesIsStrictJson) {
  std::vector<CalvexUser> users = seven_users();
  users[0].name = "Ada \x01 Lovelace";
  users[0].alias = "down\x1F";
  users[1].name = "\x1F\"Q\\\x01";
  users[1].date_1 = "\x01\x1F";
  Database db(tree_of(users));
  const std::string smile = "\xE2\x98\xBA";
  const std::string down = "\xE2\x96\xBC";
  for (const auto& locale : {plain_locale, utf8_locale}) {
    SCOPED_TRACE(locale.front());
    const auto json =
        harness::run(KELDRAMO_CHECK_EXE, {"--list", "--format=json", db.calvex.string()}, locale);
    EXPECT_EQ(json.status, 0);
    for (const char c : json.output)
      EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << static_cast<int>(c);
    std::string why;
    const auto list = harness::parse_json(json.output, &why);
    ASSERT_TRUE(list.has_value()) << why << "\n" << json.output;
    ASSERT_EQ(list->kind, harness::JsonValue::Kind::array);
    ASSERT_EQ(list->items.size(), users.size());
    const auto text_of = [&](std::size_t row, const char* key) {
      const harness::JsonValue* value = list->items[row].member(key);
      return value != nullptr && value->kind == harness::JsonValue::Kind::string ? value->text
                                                                                 : "(none)";
    };
    EXPECT_EQ(text_of(0, "name"), "Ada " + smile + " Lovelace");
    EXPECT_EQ(text_of(0, "alias"), "down" + down);
    EXPECT_EQ(text_of(1, "name"), down + "\"Q\\" + smile);
    EXPECT_EQ(text_of(1, "date_1"), smile + down);
    EXPECT_EQ(text_of(2, "name"), users[2].name);
    const harness::JsonValue* record = list->items[1].member("record");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->kind, harness::JsonValue::Kind::number);
    EXPECT_EQ(record->text, "2");
  }
}

// Every date the converter can write from 1980 on reads back as the
// Gregorian date it stands for, the two-digit year in the converter's
// window: 2025 is not 1925, and 02/29/00 is a day of 2000.
TEST(IsoDate, EveryConvertedDateFrom1980ReadsBackAsItsGregorianDate) {
  using namespace std::chrono;
  const sys_days base{year{1900} / January / 1};
  const auto first = static_cast<std::int32_t>(keldramo::first_day_number +
                                               (sys_days{year{1980} / January / 1} - base).count());
  for (std::int32_t n = first; n <= keldramo::last_converted_day_number; ++n) {
    char text[keldramo::date_text_size];
    ASSERT_EQ(keldramo::day_number_to_date(n, text), 0);
    const year_month_day ymd{base + days{n - keldramo::first_day_number}};
    char want[16];
    std::snprintf(want, sizeof want, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    ASSERT_EQ(keldramo::check::iso_date(text), std::optional<std::string>(want)) << text;
  }
  EXPECT_EQ(keldramo::check::iso_date("12/10/25"), "2025-12-10");
  EXPECT_EQ(keldramo::check::iso_date("2/29/00"), "2000-02-29");
  EXPECT_EQ(keldramo::check::iso_date("02/29/01"), std::nullopt);
  EXPECT_EQ(keldramo::check::iso_date("13/01/99"), std::nullopt);
  EXPECT_EQ(keldramo::check::iso_date_time("12/10/25 18:30"), "2025-12-10T18:30");
}

}  // namespace
