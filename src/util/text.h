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

// Sixteen characters at once, for the compiler's vector instructions:
// the work of capitalized_word on twice the characters in about as many
// steps.
using CharBlock = unsigned char __attribute__((vector_size(16)));

inline CharBlock load_block(const char* at) {
  CharBlock block;
  std::memcpy(&block, at, sizeof block);
  return block;
}

inline void store_block(char* at, CharBlock block) { std::memcpy(at, &block, sizeof block); }

// The place of the first zero byte of the block, from 0; 16 when none is.
inline std::size_t first_zero(CharBlock block) {
  const auto zero = reinterpret_cast<CharBlock>(block == 0);  // 0xFF where zero
  std::uint64_t low, high;
  std::memcpy(&low, &zero, sizeof low);
  std::memcpy(&high, reinterpret_cast<const char*>(&zero) + sizeof low, sizeof high);
  // The first byte in memory is the lowest of each half on a little-endian
  // machine; elsewhere the halves are turned round first.
  if constexpr (std::endian::native == std::endian::big) {
    low = __builtin_bswap64(low);
    high = __builtin_bswap64(high);
  }
  if (low != 0) return static_cast<std::size_t>(std::countr_zero(low)) / 8;
  if (high != 0) return 8 + static_cast<std::size_t>(std::countr_zero(high)) / 8;
  return 16;
}

// The block with its bytes from `kept` on zero; `kept` past 16 keeps all.
inline CharBlock first_bytes(CharBlock block, std::size_t kept) {
  // Sixteen bytes of this taken from 16 - kept on are `kept` bytes of ones,
  // then zeros: a load costs less than spreading the length over sixteen
  // bytes to compare with.
  static constexpr unsigned char ramp[32] = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  CharBlock mask;
  std::memcpy(&mask, ramp + 16 - (kept < 16 ? kept : 16), sizeof mask);
  return block & mask;
}

// Sixteen characters capitalised as capitalize_words does it; `starts` as
// for capitalized_word.
inline CharBlock capitalized_block(CharBlock block, bool& starts) {
  // With the case bit set a letter of either case is a-z; bytes 128-255
  // come to 160-255 and are no letters.
  const auto letter = reinterpret_cast<CharBlock>(
      static_cast<CharBlock>((block | 0x20) - 'a') < static_cast<unsigned char>(26));
  const auto blank = reinterpret_cast<CharBlock>(block == ' ');
  // Each byte starts a word where the byte before it is a blank: the
  // blanks moved up by one byte, the first byte as `starts` says.
  constexpr CharBlock none = {};
  CharBlock word_start = __builtin_shufflevector(none, blank, 15, 16, 17, 18, 19, 20, 21, 22,
                                                 23, 24, 25, 26, 27, 28, 29, 30);
  if (starts) word_start |= CharBlock{0xFF};
  starts = blank[15] != 0;
  const CharBlock case_bit = letter & 0x20;
  return (block & ~case_bit) | (case_bit & ~word_start);
}

}  // namespace keldramo
