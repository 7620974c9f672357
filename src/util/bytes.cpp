#include "util/bytes.h"

#include <cstring>

namespace keldramo {

std::uint16_t get_u16(ConstBytes bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[offset]) |
                                    std::to_integer<unsigned>(bytes[offset + 1]) << 8);
}

std::uint32_t get_u32(ConstBytes bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(get_u16(bytes, offset)) |
         static_cast<std::uint32_t>(get_u16(bytes, offset + 2)) << 16;
}

void put_u16(Bytes bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::byte>(value & 0xFF);
  bytes[offset + 1] = static_cast<std::byte>(value >> 8);
}

void put_u32(Bytes bytes, std::size_t offset, std::uint32_t value) {
  put_u16(bytes, offset, static_cast<std::uint16_t>(value & 0xFFFF));
  put_u16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

std::string_view get_text(ConstBytes bytes, std::size_t offset) {
  const auto* start = reinterpret_cast<const char*>(bytes.data() + offset);
  const std::size_t room = bytes.size() - offset;
  const void* nul = std::memchr(start, 0, room);
  return {start, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - start) : room};
}

}  // namespace keldramo
