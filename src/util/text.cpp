#include "util/text.h"

#include <algorithm>
#include <cstring>

namespace keldramo {

std::string counted_to_text(ConstBytes record, std::size_t offset, std::size_t room) {
  if (offset >= record.size()) {
    return {};
  }
  // A length byte of 128-255 is taken at face value; the cut at `room` is
  // what keeps such a text inside the caller's field.
  std::size_t length = std::to_integer<std::size_t>(record[offset]);
  length = std::min({length, room, record.size() - offset - 1});
  const auto* start = reinterpret_cast<const char*>(record.data() + offset + 1);
  // The characters are copied into a NUL-terminated field, where a NUL among
  // them ends the text.
  const void* nul = std::memchr(start, 0, length);
  if (nul != nullptr) {
    length = static_cast<std::size_t>(static_cast<const char*>(nul) - start);
  }
  return {start, length};
}

std::size_t counted_length(ConstBytes record, std::size_t offset) {
  if (offset >= record.size()) return 0;
  const std::size_t length =
      std::min(std::to_integer<std::size_t>(record[offset]), record.size() - offset - 1);
  const auto* start = record.data() + offset + 1;
  const void* nul = std::memchr(start, 0, length);
  return nul == nullptr ? length : static_cast<std::size_t>(static_cast<const std::byte*>(nul) - start);
}

void capitalize_words(std::string& text) { capitalize_words(std::span<char>(text)); }

void capitalize_words(std::span<char> text) {
  // Any non-blank starts a word, so after "3" or "'" the next letter is
  // lower-cased: "3RD" gives "3rd", "o'BRIEN" gives "O'brien".
  bool starts = true;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8)
    store_word(text.data() + at, capitalized_word(load_word(text.data() + at), starts));
  if (at == text.size()) return;
  // The last few characters, padded with NULs, which neither are letters
  // nor end a word.
  char last[8] = {};
  const std::size_t left = text.size() - at;
  std::memcpy(last, text.data() + at, left);
  store_word(last, capitalized_word(load_word(last), starts));
  std::memcpy(text.data() + at, last, left);
}

char last_char(std::string_view text) { return text.empty() ? '\0' : text.back(); }

void append_char(std::string& text, char ch) { text.push_back(ch); }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return to_upper(x) == to_upper(y); });
}

std::string case_folded(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = to_upper(c);
  return result;
}

std::string_view last_path_part(std::string_view path) {
  const std::size_t separator = path.find_last_of("/\\");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

}  // namespace keldramo
