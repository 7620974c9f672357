#include "util/name_key.h"

#include <zlib.h>

namespace keldramo {

// zlib's CRC-32 is the same checksum (the reflected polynomial 0xEDB88320,
// starting from all ones and inverted at the end).
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::byte> bytes) {
  // No bytes carry the checksum on as it is: zlib takes a null pointer as a
  // request for the starting value.
  if (bytes.empty()) return crc;
  return static_cast<std::uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

std::uint32_t name_key(std::string_view text) {
  // The name ends at its first NUL: the end of a name in a fixed field.
  const std::string_view name = text.substr(0, text.find('\0'));
  return crc32_update(0, std::as_bytes(std::span(name.data(), name.size())));
}

}  // namespace keldramo
