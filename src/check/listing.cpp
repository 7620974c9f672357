/*
 * Decodes each user record into the values of one list row. list_users walks the table from record
 * 1 and passes the four date fields through date_of, which tries a strict conversion to ISO form
 * and falls back to the stored text, so a date that cannot be read still reaches the list.
 */
#include "check/listing.h"

#include <cstring>

#include "util/bytes.h"
#include "util/dates.h"

namespace keldramo::check {

namespace user = calvex::user;

std::optional<std::string> iso_date(std::string_view stored) {
  // normalize_date rewrites the text as MM/DD/YY in place; it needs room
  // for that and a NUL after the text.
  if (stored.size() >= date_text_size) return std::nullopt;
  // The zero fill supplies the NUL after the copied text, since the test above leaves at least one
  // byte over.
  char text[date_text_size] = {};
  std::memcpy(text, stored.data(), stored.size());
  if (normalize_date(text) != 0) return std::nullopt;
  // Reads two digits at offset 0 for the month, 3 for the day and 6 for the year: 07/04/95 becomes
  // 1995-07-04.
  const auto two = [&](int at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
  // The year in the window the converter's dates are written in, and the
  // calendar of that year: 02/29/00 is a date of 2000.
  const int year = window_year(two(6));
  if (!is_gregorian_date(year, two(0), two(3))) return std::nullopt;
  return std::to_string(year) + "-" + std::string(text, 2) + "-" + std::string(text + 3, 2);
}

std::optional<std::string> iso_date_time(std::string_view stored) {
  const std::size_t blank = stored.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::optional<std::string> date = iso_date(stored.substr(0, blank));
  const std::string_view time = stored.substr(blank + 1);
  const auto digit = [&](std::size_t i) { return time[i] >= '0' && time[i] <= '9'; };
  // The length is tested before any digit is read, which keeps every index in range. A time
  // without its leading zero, such as 9:05, has four characters and is refused.
  if (!date || time.size() != 5 || !digit(0) || !digit(1) || time[2] != ':' || !digit(3) ||
      !digit(4))
    return std::nullopt;
  const int hours = (time[0] - '0') * 10 + (time[1] - '0');
  const int minutes = (time[3] - '0') * 10 + (time[4] - '0');
  if (hours > 23 || minutes > 59) return std::nullopt;
  return *date + "T" + std::string(time);
}

namespace {

std::string date_of(ConstBytes record, std::size_t offset, std::size_t room, bool with_time) {
  // The subspan ends the text at its own field when no NUL does.
  const std::string_view stored = get_text(record.subspan(offset, room), 0);
  std::optional<std::string> iso = with_time ? iso_date_time(stored) : iso_date(stored);
  return iso ? std::move(*iso) : std::string(stored);
}

}  // namespace

std::vector<ListedUser> list_users(const UserTable& users) {
  std::vector<ListedUser> listed;
  listed.reserve(static_cast<std::size_t>(users.count));
  for (long n = 1; n <= users.count; ++n) {
    const ConstBytes record = users.record(n);
    // Names and aliases are copied into strings, so the rows do not depend on the table
    // afterwards.
    listed.push_back({n, std::string(users.name(n)), std::string(users.alias(n)),
                      get_u16(record, user::security_level),
                      date_of(record, user::date_1, user::date_room, false),
                      date_of(record, user::date_2, user::date_room, false),
                      date_of(record, user::date_time, user::date_time_room, true),
                      date_of(record, user::date_3, user::date_room, false)});
  }
  return listed;
}

}  // namespace keldramo::check
