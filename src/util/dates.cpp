#include "util/dates.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace keldramo {

namespace {

// Month lengths of a common year; February gains its leap day where the
// year of the date has one.
constexpr std::int16_t common_days_in_month[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

constexpr std::uint32_t days_in_common_year = 365;
constexpr std::uint32_t days_in_four_years = 4 * days_in_common_year + 1;
constexpr std::uint32_t days_to_leap_day = 31 + 28;  // 02/29 is day 59 of a leap year, from 0

// "MM/DD" of each day of a leap year, from 0: a date's month and day
// without a walk over the months.
constexpr std::array<std::array<char, 5>, days_in_common_year + 1> month_and_day = [] {
  std::array<std::array<char, 5>, days_in_common_year + 1> rows{};
  std::size_t row = 0;
  for (int month = 1; month <= 12; ++month) {
    const int length = month == 2 ? 29 : common_days_in_month[month - 1];
    for (int day = 1; day <= length; ++day, ++row) {
      rows[row] = {static_cast<char>('0' + month / 10), static_cast<char>('0' + month % 10), '/',
                   static_cast<char>('0' + day / 10), static_cast<char>('0' + day % 10)};
    }
  }
  return rows;
}();

// "00" to "99".
constexpr std::array<std::array<char, 2>, 100> two_digit_years = [] {
  std::array<std::array<char, 2>, 100> rows{};
  for (int yy = 0; yy < 100; ++yy)
    rows[static_cast<std::size_t>(yy)] = {static_cast<char>('0' + yy / 10),
                                          static_cast<char>('0' + yy % 10)};
  return rows;
}();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One or two digits at text[pos]; writes the two-digit form to out[0..1]
// and returns the position after the field, or -1 when there is no digit.
int read_field(const char* text, int pos, char* out) {
  if (!is_digit(text[pos])) {
    return -1;
  }
  if (is_digit(text[pos + 1])) {
    out[0] = text[pos];
    out[1] = text[pos + 1];
    return pos + 2;
  }
  out[0] = '0';
  out[1] = text[pos];
  return pos + 1;
}

// A separator is any character that is neither a digit nor the end.
bool is_separator(char c) { return c != '\0' && !is_digit(c); }

// Two-digit years 00-99 stand for 1900-1999. 1900 is not a leap year, so
// only the non-zero multiples of four are.
bool is_leap(std::int32_t year) { return year % 4 == 0 && year != 0; }

int two_digits(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

}  // namespace

std::int16_t normalize_date(char* text) {
  // Built aside first: the text is only overwritten once the whole form
  // has been checked, so a refused text stays as it was.
  char out[date_text_size] = {'0', '0', '/', '0', '0', '/', '0', '0', '\0'};
  int pos = read_field(text, 0, out);
  if (pos < 0 || !is_separator(text[pos])) {
    return -1;
  }
  pos = read_field(text, pos + 1, out + 3);
  if (pos < 0 || !is_separator(text[pos])) {
    return -1;
  }
  pos = read_field(text, pos + 1, out + 6);
  if (pos < 0 || text[pos] != '\0') {
    return -1;
  }
  for (int i = 0; i < date_text_size; ++i) {
    text[i] = out[i];
  }
  return 0;
}

std::int32_t date_to_day_number(char* text) {
  if (normalize_date(text) != 0) {
    return -1;
  }
  const std::int32_t month = two_digits(text);
  const std::int32_t day = two_digits(text + 3);
  const std::int32_t year = two_digits(text + 6);

  std::int16_t days_in_month[12];
  for (int m = 0; m < 12; ++m) days_in_month[m] = common_days_in_month[m];
  if (is_leap(year)) days_in_month[1] = 29;
  if (month < 1 || month > 12 || day < 1 || day > days_in_month[month - 1]) {
    return -1;
  }
  const std::int32_t leap_days_before = year == 0 ? 0 : (year - 1) / 4;
  std::int32_t days_before = 0;
  for (std::int32_t m = 1; m < month; ++m) {
    days_before += days_in_month[m - 1];
  }
  return first_day_number - 1 + 365 * year + leap_days_before + days_before + day;
}

int window_year(int yy) {
  const int century = first_window_year - first_window_year % 100;
  const int year = century + yy;
  return year < first_window_year ? year + 100 : year;
}

bool is_gregorian_date(int year, int month, int day) {
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days = month == 2 && leap ? 29 : common_days_in_month[month - 1];
  return day <= days;
}

std::int16_t day_number_to_date(std::int32_t day, char* out) {
  // Every day before 01/01/00 is refused; testing first also keeps the
  // subtraction below from overflowing for the most negative numbers.
  if (day < first_day_number) {
    return -1;
  }
  // Counted from 0 on 01/01/00. The four years 00 to 03 have no leap day
  // (1900 has none); from 04 on the calendar repeats every four years, a
  // leap year first. From 2000 on the year characters are the last two
  // digits of the Gregorian year; this calendar counts 2000 as a leap year,
  // which holds, and every fourth year after it through 2099.
  const auto k = static_cast<std::uint32_t>(day - first_day_number);
  std::uint32_t year;
  std::uint32_t day_of_year;
  bool leap = false;
  if (k < 4 * days_in_common_year) {
    year = k / days_in_common_year;
    day_of_year = k % days_in_common_year;
  } else {
    const std::uint32_t since_04 = k - 4 * days_in_common_year;
    const std::uint32_t in_cycle = since_04 % days_in_four_years;
    year = 4 + 4 * (since_04 / days_in_four_years);
    if (in_cycle < days_in_common_year + 1) {
      leap = true;
      day_of_year = in_cycle;
    } else {
      const std::uint32_t after_leap_year = (in_cycle - 1) / days_in_common_year;
      year += after_leap_year;
      day_of_year = in_cycle - 1 - days_in_common_year * after_leap_year;
    }
  }
  // A common year skips the leap day's row.
  const std::uint32_t row = day_of_year + ((!leap && day_of_year >= days_to_leap_day) ? 1 : 0);
  std::memcpy(out, month_and_day[row].data(), 5);
  out[5] = '/';
  std::memcpy(out + 6, two_digit_years[year % 100].data(), 2);
  out[8] = '\0';
  return 0;
}

}  // namespace keldramo
