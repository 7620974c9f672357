/*
 * Builds a CSV row by translating each stored text to UTF-8, guarding it against being read as a
 * formula, then quoting it.
 */
#include "util/csv.h"

#include <algorithm>

#include "util/cp437.h"

namespace keldramo {

namespace {

bool is_integer(std::string_view text) {
  // A lone "-" is left empty here, so it counts as no integer and gets the guard.
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool taken_for_a_formula(std::string_view text) {
  if (text.empty() || is_integer(text)) return false;
  return std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

}  // namespace

std::string csv_cell(std::string_view text) {
  std::string cell;
  // Added before the quoting test so that it lands inside the quotes: =A,1 becomes "'=A,1".
  if (taken_for_a_formula(text)) cell = "'";
  cell += text;
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (const char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string csv_row(std::span<const std::string_view> stored_cells) {
  std::string row;
  // A flag, not a test for an empty row, so that an empty first cell still gets its comma.
  bool first = true;
  for (const std::string_view stored : stored_cells) {
    if (!first) row += ',';
    first = false;
    row += csv_cell(cp437_to_utf8(stored));
  }
  return row + "\r\n";
}

}  // namespace keldramo
