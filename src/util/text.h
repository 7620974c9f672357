// Text helpers: counted strings, name capitalisation, trailing characters.
//
// Letter case throughout the program affects only A-Z and a-z; every other
// byte value (digits, punctuation, controls, 128-255) never changes case.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "util/bytes.h"

namespace keldramo {

inline char to_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The text of the counted string at `offset` of `record`: the length byte,
// then that many characters. The characters are cut at `room` (the room of
// the caller's destination, without its NUL), and never read past the end
// of the record. A NUL among the characters ends the text early, as it would
// in the destination field.
std::string counted_to_text(ConstBytes record, std::size_t offset, std::size_t room);

// The number of characters counted_to_text gives with room for all of them:
// the length byte's, up to a NUL among them or the end of the record.
std::size_t counted_length(ConstBytes record, std::size_t offset);

// Upper-cases the first character of every blank-separated word and
// lower-cases the rest; only the space character separates words.
void capitalize_words(std::string& text);
// The same in place, over characters that need not be a string of their own.
void capitalize_words(std::span<char> text);

// Eight characters as one number, the first in the lowest byte, so that a
// text can be worked on a word at a time.
inline std::uint64_t load_word(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

inline void store_word(char* at, std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  std::memcpy(at, &word, sizeof word);
}

// 0x80 in each byte of the word that is zero, and nothing else.
inline std::uint64_t zero_bytes(std::uint64_t word) {
  constexpr std::uint64_t high = 0x8080808080808080;
  // A byte's low seven bits plus 0x7F carry into its top bit unless they
  // are all zero, and never into the next byte.
  return ~(((word & ~high) + ~high) | word) & high;
}

// Eight characters of a text, capitalised as capitalize_words does it.
// `starts` tells whether the first of them begins a word (it is the
// text's first, or comes after a blank); afterwards it tells the same of
// the character after the eight.
inline std::uint64_t capitalized_word(std::uint64_t word, bool& starts) {
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t high = 0x80 * ones;
  // Each byte's low seven bits with the case bit set: a letter of either
  // case is then a-z. No sum below carries out of its byte.
  const std::uint64_t folded = (word & ~high) | (0x20 * ones);
  const std::uint64_t from_a = (folded + (0x80 - 'a') * ones) & high;
  const std::uint64_t past_z = (folded + (0x80 - 'z' - 1) * ones) & high;
  // Bytes 128-255 are no letters.
  const std::uint64_t letter = from_a & ~past_z & ~word;
  const std::uint64_t blank = zero_bytes(word ^ (' ' * ones));
  const std::uint64_t word_start = (blank << 8) | (starts ? 0x80 : 0);
  starts = (blank >> 63) != 0;
  const std::uint64_t case_bit = letter >> 2;  // 0x20 of each letter
  return (word & ~case_bit) | (case_bit & ~(word_start >> 2));
}

// The last character of the text, or NUL for the empty text.
char last_char(std::string_view text);
void append_char(std::string& text, char ch);

// A-Z/a-z insensitive equality; every other byte compares as it is.
bool equal_ignoring_case(std::string_view a, std::string_view b);

// The text with a-z upper-cased: names that differ only in the case of
// their letters fold to the same text.
std::string case_folded(std::string_view text);

// The last part of a path, after its last slash or backslash: a file's own
// name.
std::string_view last_path_part(std::string_view path);

}  // namespace keldramo
