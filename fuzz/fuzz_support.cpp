/*
 * Cuts one fuzz input into the byte ranges of several files, joins files back into such an input,
 * and checks a finished user record. The record checks run from the size through the text fields
 * to the dates, and the first one that fails ends the process through finding().
 */
#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "calvex/layout.h"

namespace fuzzing {

using keldramo::ConstBytes;

// The pieces are views into `data`, so they live only as long as it does. Empty input gives one
// empty piece, and a trailing separator adds an empty last piece: a file present but empty, not
// missing.
std::vector<ConstBytes> split_files(const std::uint8_t* data, std::size_t size) {
  const auto* begin = reinterpret_cast<const std::byte*>(data);
  const auto* end = begin + size;
  const auto* separator = reinterpret_cast<const std::byte*>(file_separator.data());
  std::vector<ConstBytes> files;
  for (const std::byte* at = begin;;) {
    const std::byte* next = std::search(at, end, separator, separator + file_separator.size());
    files.emplace_back(at, next);
    if (next == end) break;
    at = next + file_separator.size();
  }
  return files;
}

// Undoes split_files only while no file contains the separator; one that does comes back as
// several pieces.
std::vector<std::byte> join_files(const std::vector<std::vector<std::byte>>& files) {
  std::vector<std::byte> joined;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i > 0) {
      for (char c : file_separator) joined.push_back(static_cast<std::byte>(c));
    }
    joined.insert(joined.end(), files[i].begin(), files[i].end());
  }
  return joined;
}

void finding(const char* what) {
  std::fprintf(stderr, "finding: %s\n", what);
  std::abort();
}

namespace {

namespace user = keldramo::calvex::user;

void check_text(ConstBytes record, std::size_t offset, std::size_t room, const char* field) {
  const auto field_bytes = record.subspan(offset, room);
  if (std::find(field_bytes.begin(), field_bytes.end(), std::byte{0}) == field_bytes.end())
    finding(field);
}

bool is_digit(std::byte b) { return b >= std::byte{'0'} && b <= std::byte{'9'}; }

// `shape` holds 9 for a digit and the character itself elsewhere.
void check_shape(ConstBytes record, std::size_t offset, std::string_view shape, const char* field) {
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const std::byte b = record[offset + i];
    // Digits are not range-checked, so 99/99/99 passes as a date.
    if (shape[i] == '9' ? !is_digit(b) : b != static_cast<std::byte>(shape[i])) finding(field);
  }
  // The NUL must follow at once: an eight-character date needs it in the ninth byte.
  if (record[offset + shape.size()] != std::byte{0}) finding(field);
}

}  // namespace

void check_user_record(ConstBytes record) {
  // Must come first, since the checks below index the record at fixed offsets.
  if (record.size() != user::record_size) finding("user record size");
  check_text(record, user::name, user::name_room, "name");
  check_text(record, user::phone, user::phone_room, "phone");
  check_text(record, user::city, user::city_room, "city");
  check_text(record, user::password, user::password_room, "password");
  check_text(record, user::alias, user::alias_room, "alias");
  check_shape(record, user::date_1, "99/99/99", "date at 91");
  check_shape(record, user::date_2, "99/99/99", "date at 100");
  check_shape(record, user::date_time, "99/99/99 99:99", "date and time at 109");
  check_shape(record, user::date_3, "99/99/99", "date at 124");
  // An empty alias takes the name, so only a nameless user has no alias.
  if (record[user::alias] == std::byte{0} && record[user::name] != std::byte{0})
    finding("empty alias beside a name");
}

}  // namespace fuzzing
