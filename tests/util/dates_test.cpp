#include "util/dates.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace keldramo {
namespace {

// A working buffer larger than the 9 bytes the helpers may write, filled with
// a marker so that every byte written (or left alone) can be checked.
using Buffer = std::array<char, 16>;
constexpr char marker = '#';

Buffer buffer_with(const std::string& text) {
  Buffer buf;
  buf.fill(marker);
  std::memcpy(buf.data(), text.c_str(), text.size() + 1);
  return buf;
}

std::string date_text(int month, int day, int year) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d/%02d/%02d", month, day, year);
  return text;
}

// The expected text of a day number, from the standard calendar: 01/01/00 is
// 1 January 1900, and the year characters are the Gregorian year mod 100.
std::string gregorian_text(std::int32_t day) {
  using namespace std::chrono;
  const sys_days date = sys_days{year{1900} / January / 1} + days{day - first_day_number};
  const year_month_day ymd{date};
  return date_text(static_cast<int>(static_cast<unsigned>(ymd.month())),
                   static_cast<int>(static_cast<unsigned>(ymd.day())),
                   static_cast<int>(ymd.year()) % 100);
}

struct DateCase {
  std::string input;
  bool has_form;            // what normalize_date accepts
  std::int32_t day_number;  // -1 when refused
  std::string text_after;   // the buffer's text afterwards
};

const std::vector<DateCase> date_cases = {
    {"01/01/00", true, 693'961, "01/01/00"},
    {"12/31/99", true, 730'484, "12/31/99"},
    // Any non-digit separates, and one-digit fields get a leading zero.
    {"1/2/93", true, 727'930, "01/02/93"},
    {"01-02-93", true, 727'930, "01/02/93"},
    {"1.2.93", true, 727'930, "01/02/93"},
    {"1 2 93", true, 727'930, "01/02/93"},
    {"1\xB0"
     "2\xB0"
     "93",
     true, 727'930, "01/02/93"},
    {"1/1/0", true, 693'961, "01/01/00"},
    // 1900 is a common year; every other multiple of four is a leap year.
    {"02/28/00", true, 694'019, "02/28/00"},
    {"02/29/00", true, -1, "02/29/00"},
    {"03/01/00", true, 694'020, "03/01/00"},
    {"02/29/04", true, 695'480, "02/29/04"},
    {"02/29/96", true, 729'083, "02/29/96"},
    {"02/30/04", true, -1, "02/30/04"},
    {"02/29/01", true, -1, "02/29/01"},
    {"04/31/50", true, -1, "04/31/50"},
    // Out-of-range values are refused but the text is still normalised.
    {"13/1/0", true, -1, "13/01/00"},
    {"0/1/5", true, -1, "00/01/05"},
    {"1/0/5", true, -1, "01/00/05"},
    {"12/32/99", true, -1, "12/32/99"},
    // Texts without the form of a date are refused and left unchanged.
    {"001/01/00", false, -1, "001/01/00"},
    {"01/001/00", false, -1, "01/001/00"},
    {"01/01/000", false, -1, "01/01/000"},
    {"1//2/93", false, -1, "1//2/93"},
    {"1/1", false, -1, "1/1"},
    {"1/1/", false, -1, "1/1/"},
    {"", false, -1, ""},
    {" 1/2/93", false, -1, " 1/2/93"},
    {"1/2/93 ", false, -1, "1/2/93 "},
    {"1/2/3z", false, -1, "1/2/3z"},
    {"a/2/93", false, -1, "a/2/93"},
    {"\xB9/2/93", false, -1, "\xB9/2/93"},
};

TEST(DateToDayNumber, CasesGiveTheirDayNumberAndText) {
  for (const DateCase& c : date_cases) {
    SCOPED_TRACE("input \"" + c.input + "\"");
    Buffer buf = buffer_with(c.input);
    EXPECT_EQ(date_to_day_number(buf.data()), c.day_number);
    // The whole buffer: the text, its NUL, and the marker bytes untouched
    // beyond both the old text and the 9 bytes a rewrite may use.
    Buffer expected = buffer_with(c.input);
    std::memcpy(expected.data(), c.text_after.c_str(), c.text_after.size() + 1);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string(expected.begin(), expected.end()));
  }
}

TEST(NormalizeDate, AcceptsTheFormWithoutTestingRanges) {
  for (const DateCase& c : date_cases) {
    SCOPED_TRACE("input \"" + c.input + "\"");
    Buffer buf = buffer_with(c.input);
    EXPECT_EQ(normalize_date(buf.data()), c.has_form ? 0 : -1);
    EXPECT_STREQ(buf.data(), c.text_after.c_str());
  }
  Buffer buf = buffer_with("13/45/99");
  EXPECT_EQ(normalize_date(buf.data()), 0);
  EXPECT_STREQ(buf.data(), "13/45/99");
}

TEST(DateToDayNumber, FebruaryFollowsTheYearOfEachCall) {
  // February's length is kept between calls; each call must set it anew.
  const std::vector<std::pair<std::string, std::int32_t>> sequence = {
      {"02/29/04", 695'480}, {"02/29/00", -1},      {"02/29/96", 729'083},
      {"02/29/95", -1},      {"02/29/96", 729'083}, {"02/29/97", -1},
  };
  for (const auto& [text, expected] : sequence) {
    SCOPED_TRACE(text);
    Buffer buf = buffer_with(text);
    EXPECT_EQ(date_to_day_number(buf.data()), expected);
  }
}

struct DayCase {
  std::int32_t day_number;
  const char* text;
};

TEST(DayNumberToDate, CasesGiveTheirText) {
  const std::vector<DayCase> cases = {
      {693'961, "01/01/00"}, {694'019, "02/28/00"}, {694'020, "03/01/00"}, {694'325, "12/31/00"},
      {694'326, "01/01/01"}, {695'480, "02/29/04"}, {695'481, "03/01/04"}, {695'786, "12/31/04"},
      {695'787, "01/01/05"}, {730'484, "12/31/99"}, {730'485, "01/01/00"}, {730'544, "02/29/00"},
      {759'496, "06/06/79"},
  };
  for (const DayCase& c : cases) {
    SCOPED_TRACE(c.day_number);
    Buffer buf;
    buf.fill(marker);
    EXPECT_EQ(day_number_to_date(c.day_number, buf.data()), 0);
    EXPECT_EQ(std::string(buf.data(), 9), std::string(c.text, 9));
    // Exactly 9 bytes are written.
    EXPECT_EQ(buf[9], marker);
  }
}

TEST(DayNumberToDate, DaysBeforeTheFirstDateLeaveTheBufferUntouched) {
  for (const std::int32_t day : {693'960, 1, 0, -1, -693'961, INT32_MIN}) {
    SCOPED_TRACE(day);
    Buffer buf;
    buf.fill(marker);
    EXPECT_EQ(day_number_to_date(day, buf.data()), -1);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string(buf.size(), marker));
  }
}

TEST(Dates, EveryDateOfTheCenturyRoundTrips) {
  // Dates are walked in calendar order, so their day numbers must count up
  // by one from 01/01/00 and end at 12/31/99.
  static const int month_length[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::int32_t expected = first_day_number;
  for (int year = 0; year <= 99; ++year) {
    for (int month = 1; month <= 12; ++month) {
      const bool leap = year % 4 == 0 && year != 0;
      const int length = month == 2 && leap ? 29 : month_length[month - 1];
      for (int day = 1; day <= length; ++day) {
        const std::string text = date_text(month, day, year);
        Buffer buf = buffer_with(text);
        const std::int32_t number = date_to_day_number(buf.data());
        ASSERT_EQ(number, expected) << text;
        Buffer out;
        ASSERT_EQ(day_number_to_date(number, out.data()), 0) << text;
        ASSERT_STREQ(out.data(), text.c_str());
        ++expected;
      }
    }
  }
  EXPECT_EQ(expected, 730'485);
}

TEST(Dates, EveryDayNumberRoundTrips) {
  for (std::int32_t n = first_day_number; n <= 730'484; ++n) {
    Buffer buf;
    ASSERT_EQ(day_number_to_date(n, buf.data()), 0) << n;
    ASSERT_EQ(date_to_day_number(buf.data()), n) << buf.data();
  }
}

TEST(DayNumberToDate, MatchesTheGregorianCalendarThrough2079) {
  // 759,496 is the base day plus the largest 16-bit day count.
  for (std::int32_t n = first_day_number; n <= 759'496; ++n) {
    Buffer buf;
    buf.fill(marker);
    ASSERT_EQ(day_number_to_date(n, buf.data()), 0) << n;
    ASSERT_EQ(std::string(buf.data()), gregorian_text(n)) << n;
    ASSERT_EQ(buf[9], marker) << n;
  }
}

// The calendar walked a year and then a month at a time: every fourth year
// from 04 on has 29 days in February.
std::string walked_text(std::int32_t day) {
  std::int64_t left = static_cast<std::int64_t>(day) - first_day_number;
  std::int64_t year = 0;
  const auto leap = [](std::int64_t y) { return y % 4 == 0 && y != 0; };
  // From 04 on, each hundred years hold 25 leap years: skipped whole, so
  // that the walk stays short for the largest day numbers.
  if (left >= 4 * 365) {
    left -= 4 * 365;
    year = 4 + 100 * (left / 36'525);
    left %= 36'525;
  }
  while (left >= (leap(year) ? 366 : 365)) left -= leap(year++) ? 366 : 365;
  static const int month_length[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  const auto length = [&](int m) { return month_length[m] + (m == 1 && leap(year) ? 1 : 0); };
  while (left >= length(month)) left -= length(month++);
  return date_text(month + 1, static_cast<int>(left) + 1, static_cast<int>(year % 100));
}

// Far past the dates a conversion meets, to the largest day number: each
// day gives the text of that calendar, and the buffer past its 9 bytes is
// untouched.
TEST(DayNumberToDate, EveryDayNumberToTheLargestFollowsTheCalendarOfEveryFourthYear) {
  std::vector<std::int32_t> days;
  for (std::int32_t n = first_day_number; n < first_day_number + 4 * 1461 + 2; ++n)
    days.push_back(n);
  for (std::int64_t n = first_day_number; n <= INT32_MAX; n += 7'777'777)
    days.push_back(static_cast<std::int32_t>(n));
  for (std::int32_t n = INT32_MAX - 1500; n < INT32_MAX; ++n) days.push_back(n);
  days.push_back(INT32_MAX);
  for (const std::int32_t n : days) {
    Buffer buf;
    buf.fill(marker);
    ASSERT_EQ(day_number_to_date(n, buf.data()), 0) << n;
    ASSERT_EQ(std::string(buf.data()), walked_text(n)) << n;
    ASSERT_EQ(buf[9], marker) << n;
  }
}

TEST(DateToDayNumber, IsTheProlepticGregorianDayCountPlus365) {
  // Day 1 is 1 January of year 1; a day number adds 365 to that count.
  using namespace std::chrono;
  const sys_days day_one = sys_days{year{1} / January / 1};
  for (const char* text : {"01/01/00", "03/01/00", "02/29/04", "07/04/76", "12/31/99"}) {
    SCOPED_TRACE(text);
    const int mm = std::atoi(text), dd = std::atoi(text + 3), yy = std::atoi(text + 6);
    const sys_days date = sys_days{year{1900 + yy} / mm / dd};
    const auto expected = static_cast<std::int32_t>((date - day_one).count()) + 1 + 365;
    Buffer buf = buffer_with(text);
    EXPECT_EQ(date_to_day_number(buf.data()), expected);
  }
}

TEST(WindowYear, TwoDigitYearsStandForTheHundredYearsEndingWithTheLastConvertedDate) {
  // The last converted day is in the window's last year, as the date text
  // the converter writes for it says.
  Buffer buf;
  ASSERT_EQ(day_number_to_date(last_converted_day_number, buf.data()), 0);
  EXPECT_EQ(std::string(buf.data()), "06/06/79");
  const std::pair<int, int> cases[] = {{80, 1980}, {89, 1989}, {99, 1999},
                                       {0, 2000},  {25, 2025}, {79, 2079}};
  for (const auto& [yy, year] : cases) EXPECT_EQ(window_year(yy), year) << yy;
}

TEST(GregorianDate, LeapYearsFollowTheGregorianRule) {
  struct Case {
    int year, month, day;
    bool date;
  };
  const Case cases[] = {{2000, 2, 29, true},  {1900, 2, 29, false}, {2024, 2, 29, true},
                        {2025, 2, 29, false}, {2100, 2, 29, false}, {1999, 12, 31, true},
                        {1999, 4, 31, false}, {1999, 13, 1, false}, {1999, 0, 1, false},
                        {1999, 1, 0, false},  {1999, 1, 31, true},  {1999, 2, 28, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                 std::to_string(c.day));
    EXPECT_EQ(is_gregorian_date(c.year, c.month, c.day), c.date);
  }
}

}  // namespace
}  // namespace keldramo
