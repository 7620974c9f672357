#include "check/list.h"

#include <algorithm>
#include <array>

#include "util/cp437.h"
#include "util/csv.h"
#include "util/shown.h"

namespace keldramo::check {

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
    {"name", most_name_bytes, false},
    {"alias", most_alias_bytes, false},
    {"level", 5, true},
    {"date_1", 10, false},
    {"date_2", 10, false},
    {"date_time", 16, false},
    {"date_3", 10, false},
}};
constexpr std::size_t column_gap = 2;

Cell number_cell(long value) { return {std::to_string(value), true}; }

Cell text_cell(std::string_view stored) { return {std::string(stored)}; }

std::array<Cell, columns.size()> row_of(const ListedUser& user) {
  return {number_cell(user.record),  text_cell(user.name),   text_cell(user.alias),
          number_cell(user.level),   text_cell(user.date_1), text_cell(user.date_2),
          text_cell(user.date_time), text_cell(user.date_3)};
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

void print_text_list(const std::vector<ListedUser>& users, bool utf8, std::FILE* out) {
  print_text_row(out, titles(), utf8);
  for (const ListedUser& user : users) print_text_row(out, row_of(user), utf8);
}

void print_csv_list(const std::vector<ListedUser>& users, std::FILE* out) {
  print_csv_row(out, titles());
  for (const ListedUser& user : users) print_csv_row(out, row_of(user));
}

void print_json_list(const std::vector<ListedUser>& users, std::FILE* out) {
  if (users.empty()) {
    std::fputs("[]\n", out);
    return;
  }
  std::fputs("[\n", out);
  for (std::size_t i = 0; i < users.size(); ++i)
    print_json_object(out, row_of(users[i]), i + 1 == users.size());
  std::fputs("]\n", out);
}

}  // namespace

void print_user_list(const std::vector<ListedUser>& users, ListFormat format, bool utf8,
                     std::FILE* out) {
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
