// Day numbers and MM/DD/YY date texts.
//
// A day number is a signed 32-bit count of days; 01/01/00 (1 January 1900)
// is day 693,961. Two-digit years 00 to 99 stand for 1900 to 1999; day
// numbers after 12/31/99 still get a text, whose year characters are the last
// two digits of the Gregorian year (2000 gives 00).
#pragma once

#include <cstdint>

namespace keldramo {

inline constexpr std::int32_t first_day_number = 693'961;  // 01/01/00
inline constexpr int date_text_size = 9;                   // MM/DD/YY and its NUL

// Rewrites a text of the form M[M] sep D[D] sep Y[Y] as MM/DD/YY in place
// (the buffer must hold 9 bytes). Returns 0, or -1 leaving the text unchanged.
std::int16_t normalize_date(char* text);

// The day number of a date text (normalised in place first), or -1.
std::int32_t date_to_day_number(char* text);

// The last day a converted date can name: the base day 01/01/00 plus the
// largest 16-bit day count of a WildCat date, 6 June 2079.
inline constexpr std::int32_t last_converted_day_number = first_day_number + 65'535;
// The Gregorian years a two-digit year of a converted date is read in: the
// hundred years that end with the last one a converted date can name, so
// that 25 is 2025 and 89 is 1989 (a user who called before 1980 had no
// BBS to call).
inline constexpr int last_window_year = 2079;
inline constexpr int first_window_year = last_window_year - 99;

// The Gregorian year of two-digit year `yy` (0-99) in that window.
int window_year(int yy);

// Whether month/day is a date of that Gregorian year.
bool is_gregorian_date(int year, int month, int day);

// Writes the 8-character date text and its NUL (9 bytes) of `day` to `out`.
// Returns 0, or -1 with `out` untouched for a day before 01/01/00.
std::int16_t day_number_to_date(std::int32_t day, char* out);

}  // namespace keldramo
