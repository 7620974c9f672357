#include "util/name_key.h"

#include <cstring>

#include <zlib.h>

namespace keldramo {

// zlib's CRC-32 is the same checksum (the reflected polynomial 0xEDB88320,
// starting from all ones and inverted at the end) and takes the bytes
// several at a step, faster than a table a byte at a time: the checksum of a
// whole ALLUSERS.DAT goes through here.
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::byte> bytes) {
  // zlib takes a null pointer for "give me the starting value" and would
  // answer 0 whatever came before: an empty piece changes nothing.
  if (bytes.empty()) return crc;
  return static_cast<std::uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

std::uint32_t name_key(std::string_view text) {
  // The name ends at its first NUL: the end of a name in a fixed field.
  const void* nul = text.empty() ? nullptr : std::memchr(text.data(), '\0', text.size());
  const std::size_t length =
      nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()) : text.size();
  return crc32_update(0, std::as_bytes(std::span(text.data(), length)));
}

}  // namespace keldramo
