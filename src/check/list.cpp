#include "check/list.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "calvex/layout.h"
#include "check/snapshot.h"
#include "util/bytes.h"
#include "util/cp437.h"
#include "util/csv.h"
#include "util/dates.h"
#include "util/shown.h"

namespace keldramo::check {

namespace user = calvex::user;

std::optional<std::string> iso_date(std::string_view stored) {
  // normalize_date rewrites the text as MM/DD/YY in place; it needs room
  // for that and a NUL after the text.
  if (stored.size() >= date_text_size) return std::nullopt;
  char text[date_text_size] = {};
  std::memcpy(text, stored.data(), stored.size());
  if (normalize_date(text) != 0) return std::nullopt;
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
  if (!date || time.size() != 5 || !digit(0) || !digit(1) || time[2] != ':' || !digit(3) ||
      !digit(4))
    return std::nullopt;
  const int hours = (time[0] - '0') * 10 + (time[1] - '0');
  const int minutes = (time[3] - '0') * 10 + (time[4] - '0');
  if (hours > 23 || minutes > 59) return std::nullopt;
  return *date + "T" + std::string(time);
}

namespace {

// One cell of a row: the text as stored (an ISO date and a number are
// ASCII), and whether JSON takes it as a number. Each format shows it in
// its own way.
struct Cell {
  std::string text;
  bool number = false;
};

struct Column {
  const char* name;
  std::size_t width;  // text format: characters, wide enough for any value
  bool right_aligned;
};

// The text layout. A stored text fills at most its field (31 and 56 bytes
// when it has no NUL); a date that is not one is shown as stored, at most
// 9 or 15 bytes; an ISO date is 10 characters, a date-time 16.
constexpr std::array<Column, 8> columns{{
    {"record", 6, true},
    {"name", user::name_room, false},
    {"alias", user::alias_room, false},
    {"level", 5, true},
    {"date_1", 10, false},
    {"date_2", 10, false},
    {"date_time", 16, false},
    {"date_3", 10, false},
}};
constexpr std::size_t column_gap = 2;

Cell number_cell(long value) { return {std::to_string(value), true}; }

Cell text_cell(std::string_view stored) { return {std::string(stored)}; }

Cell date_cell(ConstBytes record, std::size_t offset, std::size_t room, bool with_time) {
  const std::string_view stored = get_text(record.subspan(offset, room), 0);
  std::optional<std::string> iso = with_time ? iso_date_time(stored) : iso_date(stored);
  if (!iso) return text_cell(stored);
  return {std::move(*iso)};
}

std::array<Cell, columns.size()> row_of(const UserTable& users, long n) {
  const ConstBytes record = users.record(n);
  return {number_cell(n),
          text_cell(users.name(n)),
          text_cell(users.alias(n)),
          number_cell(get_u16(record, user::security_level)),
          date_cell(record, user::date_1, user::date_room, false),
          date_cell(record, user::date_2, user::date_room, false),
          date_cell(record, user::date_time, user::date_time_room, true),
          date_cell(record, user::date_3, user::date_room, false)};
}

// The characters a terminal shows for UTF-8 text: its bytes but those that
// continue a character.
std::size_t characters_of(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Fixed columns two blanks apart; no blank ends a line. A text with bytes
// shown as \xNN can be wider than its column: the rest of its row moves
// right rather than lose a byte.
void print_text_row(std::FILE* out, const std::array<Cell, columns.size()>& cells, bool utf8) {
  std::string line;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const std::string text = shown(cells[c].text, Origin::stored, utf8);
    const std::size_t characters = characters_of(text);
    const std::size_t pad = columns[c].width > characters ? columns[c].width - characters : 0;
    if (c != 0) line.append(column_gap, ' ');
    if (columns[c].right_aligned) line.append(pad, ' ');
    line += text;
    if (!columns[c].right_aligned && c + 1 != columns.size()) line.append(pad, ' ');
  }
  // An empty last column leaves no blanks at the end of the line either.
  line.erase(line.find_last_not_of(' ') + 1);
  line += '\n';
  std::fputs(line.c_str(), out);
}

void print_csv_row(std::FILE* out, const std::array<Cell, columns.size()>& cells) {
  std::array<std::string_view, columns.size()> texts;
  for (std::size_t c = 0; c < cells.size(); ++c) texts[c] = cells[c].text;
  std::fputs(csv_row(texts).c_str(), out);
}

}  // namespace

std::string json_string(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + '"';
}

namespace {

void print_json_object(std::FILE* out, const std::array<Cell, columns.size()>& cells, bool last) {
  std::string line = "  {";
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (c != 0) line += ", ";
    line += json_string(columns[c].name) + ": ";
    line += cells[c].number ? cells[c].text : json_string(cp437_to_utf8(cells[c].text));
  }
  line += last ? "}\n" : "},\n";
  std::fputs(line.c_str(), out);
}


std::array<Cell, columns.size()> titles() {
  std::array<Cell, columns.size()> titles;
  for (std::size_t c = 0; c < columns.size(); ++c) titles[c] = {columns[c].name};
  return titles;
}

void print_text_list(const UserTable& users, bool utf8, std::FILE* out) {
  print_text_row(out, titles(), utf8);
  for (long n = 1; n <= users.count; ++n) print_text_row(out, row_of(users, n), utf8);
}

void print_csv_list(const UserTable& users, std::FILE* out) {
  print_csv_row(out, titles());
  for (long n = 1; n <= users.count; ++n) print_csv_row(out, row_of(users, n));
}

void print_json_list(const UserTable& users, std::FILE* out) {
  if (users.count == 0) {
    std::fputs("[]\n", out);
    return;
  }
  std::fputs("[\n", out);
  for (long n = 1; n <= users.count; ++n)
    print_json_object(out, row_of(users, n), n == users.count);
  std::fputs("]\n", out);
}

}  // namespace

void print_user_list(const UserTable& users, ListFormat format, bool utf8, std::FILE* out) {
  switch (format) {
    case ListFormat::text:
      return print_text_list(users, utf8, out);
    case ListFormat::csv:
      return print_csv_list(users, out);
    case ListFormat::json:
      return print_json_list(users, out);
  }
}

}  // namespace keldramo::check
