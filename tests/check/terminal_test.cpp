// What keldramo-check shows of names and aliases that hold terminal
// sequences (ESC ] 0 ; ... BEL, ESC [ 2 J, the 8-bit CSI byte 0x9B) or a
// line break, in a UTF-8 locale and in the C locale: its problem lines and
// its text list; and its CSV list, whose cells a spreadsheet must not run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/check_trees.h"
#include "fixture/fixture.h"
#include "support/harness.h"

namespace {

using namespace check_trees;

// `stored` is what goes into the record byte for byte; `in_utf8` is written out by hand rather
// than computed, so the expected output does not lean on any conversion code.
struct Text {
  std::string stored, in_utf8;  // in UTF-8: the code page 437 glyphs
};
// ESC (0x1B) has the glyph U+2190 and BEL (0x07) the glyph U+2022.
const Text title{"Ann\x1B]0;owned\x07", "Ann\u2190]0;owned\u2022"};
const Text clear{"\x1B[2J", "\u2190[2J"};
// The literal is split after \x9B because a hex escape takes in every hex digit that follows, and
// the 2 would become part of it.
const Text csi{
    "Dee\x9B"
    "2j",
    "Dee\u00A2"
    "2j"};
// Printed raw, the line break would let the alias pose as a closing message of the program.
const Text forged{"x\nDone: 99 users converted", "x\u25D9Done: 99 users converted"};

struct Locale {
  const char* name;
  bool utf8;
};
const Locale locales[] = {{"C.UTF-8", true}, {"C", false}};

std::string shown(const Text& text, const Locale& locale) {
  return locale.utf8 ? text.in_utf8 : harness::shown_in_c_locale(text.stored);
}

std::size_t characters(const std::string& utf8) {
  std::size_t count = 0;
  for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// Both tests count on this order, as a user's place is its record number. Records 4 and 5 hold the
// other formula starts beside "-5", which is a plain number; record 6 holds a comma, quotes and a
// tab.
std::vector<CalvexUser> hostile_users() {
  return {user(title.stored, clear.stored, 10, "04/17/89"),
          user(csi.stored, forged.stored, 10, "04/17/89"),
          user(title.stored, "=1+2", 10, "04/17/89"),  // the first one's name again
          user("+sum", "-neg", 10, "04/17/89"),
          user("@who", "-5", 10, "04/17/89"),
          user("Luc\x8An, \"Doc\"", "\x09tab", 10, "04/17/89")};
}

// Looks at bytes, not characters, so the glyphs expected in UTF-8 must not have 0x9B among their
// bytes: U+00A2, for one, is C2 A2.
bool holds_terminal_controls(const std::string& text) {
  return text.find_first_of("\x1B\x07\x9B") != std::string::npos;
}

TEST(CheckTerminal, ProblemLinesAndTheTextListShowNamesAsTheTerminalMust) {
  Database db(tree_of(hostile_users()));
  auto entries = db.index(false);
  // Places count from 1, hence the - 1. Dropping record 2's entry brings out a problem line that
  // must print the name with the 0x9B byte.
  entries.erase(entries.begin() + (db.place_of(false, 2) - 1));
  db.write_index("USERS.IDX", entries);
  // Taken after the index is damaged, so the comparison at the end covers only what the runs do.
  const auto before = harness::read_tree(db.calvex);
  for (const Locale& locale : locales) {
    SCOPED_TRACE(locale.name);
    const std::vector<std::string> env{std::string("LC_ALL=") + locale.name};
    const auto report = harness::run(KELDRAMO_CHECK_EXE, {db.calvex.string()}, env);
    EXPECT_EQ(report.status, 1);
    EXPECT_FALSE(holds_terminal_controls(report.output)) << report.output;
    const std::string first = "record 1 \"" + shown(title, locale) + "\"";
    // The line breaks at both ends pin a whole line, so nothing in a name may split it or add to
    // it.
    EXPECT_NE(report.output.find("\nUSERS.DAT: record 3 \"" + shown(title, locale) +
                                 "\": the same name as " + first + "\n"),
              std::string::npos)
        << report.output;
    EXPECT_NE(
        report.output.find("\nUSERS.IDX: record 2 \"" + shown(csi, locale) + "\": no entry\n"),
        std::string::npos)
        << report.output;

    const auto list = harness::run(KELDRAMO_CHECK_EXE, {"--list", db.calvex.string()}, env);
    // The same tree gave status 1 when checked: listing does not report the missing entry as a
    // failure.
    EXPECT_EQ(list.status, 0);
    EXPECT_FALSE(holds_terminal_controls(list.output)) << list.output;
    // The alias's line break would have begun a line of its own.
    EXPECT_EQ(list.output.find("\nDone: 99"), std::string::npos) << list.output;
    // Pads by characters to columns of 31 and 56. The subtraction is unsigned, so a longer text
    // would wrap round to a huge count and make the string constructor throw.
    const auto row = [&](int n, const Text& name, const Text& alias) {
      const std::string shown_name = shown(name, locale);
      const std::string shown_alias = shown(alias, locale);
      return "     " + std::to_string(n) + "  " + shown_name +
             std::string(31 - characters(shown_name), ' ') + "  " + shown_alias +
             std::string(56 - characters(shown_alias), ' ') + "     10  1989-04-17";
    };
    EXPECT_NE(list.output.find("\n" + row(1, title, clear)), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("\n" + row(2, csi, forged)), std::string::npos) << list.output;
  }
  EXPECT_EQ(harness::read_tree(db.calvex), before);
}

TEST(CheckTerminal, TheCsvListIsUtf8WithCrLfAndNoFormulas) {
  Database db(tree_of(hostile_users()));
  const std::string dates = ",10,1989-04-17,1989-04-17,1989-04-17T08:15,1989-04-17\r\n";
  for (const Locale& locale : locales) {
    SCOPED_TRACE(locale.name);
    const auto csv =
        harness::run(KELDRAMO_CHECK_EXE, {"--list", "--format=csv", db.calvex.string()},
                     {std::string("LC_ALL=") + locale.name});
    EXPECT_EQ(csv.status, 0);
    // One expected text serves both locales, since the CSV does not follow LC_ALL. A leading =, +,
    // - or @ gets an apostrophe, but -5 stays a number; the comma puts record 6's name in quotes,
    // with its own quotes doubled.
    EXPECT_EQ(csv.output,
              "record,name,alias,level,date_1,date_2,date_time,date_3\r\n"
              "1,Ann\u2190]0;owned\u2022,\u2190[2J" +
                  dates +
                  "2,Dee\u00A2"
                  "2j,x\u25D9Done: 99 users converted" +
                  dates + "3,Ann\u2190]0;owned\u2022,'=1+2" + dates + "4,'+sum,'-neg" + dates +
                  "5,'@who,-5" + dates + "6,\"Luc\u00E8n, \"\"Doc\"\"\",\u25CBtab" + dates);
  }
}

}  // namespace
