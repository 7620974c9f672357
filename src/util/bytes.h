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

std::uint16_t get_u16(ConstBytes bytes, std::size_t offset);
std::uint32_t get_u32(ConstBytes bytes, std::size_t offset);
void put_u16(Bytes bytes, std::size_t offset, std::uint16_t value);
void put_u32(Bytes bytes, std::size_t offset, std::uint32_t value);

// The NUL-terminated text that starts at `offset`, never reading past the
// end of the span (a field without its NUL ends at the span's end).
std::string_view get_text(ConstBytes bytes, std::size_t offset);

}  // namespace keldramo
