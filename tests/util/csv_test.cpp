// The one CSV writer: RFC 4180 quoting, cells a spreadsheet would run as
// formulas shown as text, code page 437 translated to UTF-8, CR LF.
#include "util/csv.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace keldramo {
namespace {

TEST(Csv, CellsASpreadsheetWouldRunAreShownAsText) {
  struct Case {
    std::string text, cell;
  };
  const Case cases[] = {
      {"=1+2", "'=1+2"},
      {"+SUM(A1:A9)", "'+SUM(A1:A9)"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tTab", "'\tTab"},
      {"\rCR", "\"'\rCR\""},  // guarded, then quoted for its CR
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"-", "'-"},
      // Numbers are no formulas and stay numbers.
      {"-5", "-5"},
      {"0", "0"},
      {"65535", "65535"},
      // Only the first character counts.
      {"Ann=Lee", "Ann=Lee"},
      {" =1", " =1"},
      {"", ""},
      {"Ann Lee", "Ann Lee"},
      // RFC 4180.
      {"Smith, Ann", "\"Smith, Ann\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rlf", "\"cr\rlf\""},
      {"\"", "\"\"\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(csv_cell(c.text), c.cell);
  }
}

TEST(Csv, ARowIsUtf8CellsEndingInCrLf) {
  // 0x8A is e with a grave accent in code page 437; 0x0A and 0x09 stored
  // in a name are the glyphs a DOS screen shows, so no cell of a stored
  // text breaks a row or starts with a tab.
  const std::array<std::string_view, 6> cells{"7",
                                              "Luc\x8An, \"Doc\"",
                                              "=1+2",
                                              "\x0A"
                                              "x",
                                              "\x09"
                                              "y",
                                              ""};
  EXPECT_EQ(csv_row(cells), "7,\"Luc\u00E8n, \"\"Doc\"\"\",'=1+2,\u25D9x,\u25CBy,\r\n");
  const std::array<std::string_view, 1> one{"record"};
  EXPECT_EQ(csv_row(one), "record\r\n");
}

}  // namespace
}  // namespace keldramo
