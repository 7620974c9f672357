#include "util/dates.h"

#include <algorithm>

namespace keldramo {

namespace {

// Days of a common year before the first day of each month (index 0 is
// January). Read only by day_number_to_date.
constexpr std::int16_t days_before_month[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Month lengths of a common year; February gains its leap day where the
// year of the date has one.
constexpr std::int16_t common_days_in_month[12] = {31, 28, 31, 30, 31, 30,
                                                   31, 31, 30, 31, 30, 31};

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
  const std::int32_t k = day - (first_day_number - 1);  // 01/01/00 gives 1
  std::int32_t y = k / 365;
  // One step back suffices up to year 1460 or so; the loop keeps the day of
  // the year positive for any day number the type can hold.
  while (k - (365 * y + y / 4) < 0) {
    --y;
  }
  const bool leap = is_leap(y);
  const std::int32_t r = k - (365 * y + y / 4) + (leap ? 1 : 0);

  // The month is the last whose first day comes before day r of the year
  // (January when none does). No month is longer than 31 days, so the
  // month of day r is at least (r - 1) / 31 + 1 and at most two past it.
  const auto before = [leap](std::int32_t month) {
    return days_before_month[month - 1] + ((leap && month > 2) ? 1 : 0);
  };
  std::int32_t m = r >= 1 ? std::min<std::int32_t>((r - 1) / 31 + 1, 12) : 1;
  while (m < 12 && before(m + 1) < r) ++m;
  std::int32_t d = r - before(m);
  if (d == 0) {
    // r = 0 is the last day of the year before.
    --y;
    if (y < 0) {
      return -1;
    }
    m = 12;
    d = 31;
  }
  // From 2000 on the year characters are the last two digits of the
  // Gregorian year; the calendar above counts every fourth year as a leap
  // year, which holds for 2000 and through 2099.
  const std::int32_t yy = y % 100;
  out[0] = static_cast<char>('0' + m / 10);
  out[1] = static_cast<char>('0' + m % 10);
  out[2] = '/';
  out[3] = static_cast<char>('0' + d / 10);
  out[4] = static_cast<char>('0' + d % 10);
  out[5] = '/';
  out[6] = static_cast<char>('0' + yy / 10);
  out[7] = static_cast<char>('0' + yy % 10);
  out[8] = '\0';
  return 0;
}

}  // namespace keldramo
