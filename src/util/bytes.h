// Little-endian access to byte layouts. Every record of both BBS systems is
// a fixed byte layout; these helpers are the only way the program reads or
// writes a number inside one, so no packed structure is ever cast.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace keldramo {

using Bytes = std::span<std::byte>;
using ConstBytes = std::span<const std::byte>;

// Defined here, so that a field read in a loop (an index entry's key in
// the sort, a record's numbers in the conversion) costs no call.
inline std::uint16_t get_u16(ConstBytes bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[offset]) |
                                    std::to_integer<unsigned>(bytes[offset + 1]) << 8);
}

inline std::uint32_t get_u32(ConstBytes bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(get_u16(bytes, offset)) |
         static_cast<std::uint32_t>(get_u16(bytes, offset + 2)) << 16;
}

inline void put_u16(Bytes bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::byte>(value & 0xFF);
  bytes[offset + 1] = static_cast<std::byte>(value >> 8);
}

inline void put_u32(Bytes bytes, std::size_t offset, std::uint32_t value) {
  put_u16(bytes, offset, static_cast<std::uint16_t>(value & 0xFFFF));
  put_u16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

// The NUL-terminated text that starts at `offset`, never reading past the
// end of the span (a field without its NUL ends at the span's end).
std::string_view get_text(ConstBytes bytes, std::size_t offset);

}  // namespace keldramo
