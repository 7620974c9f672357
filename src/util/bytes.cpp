/*
 * Ends a fixed-width text at its first NUL or the field's end, returning a view into the caller's
 * bytes.
 */
#include "util/bytes.h"

#include <cstring>

namespace keldramo {

std::string_view get_text(ConstBytes bytes, std::size_t offset) {
  const auto* start = reinterpret_cast<const char*>(bytes.data() + offset);
  const std::size_t room = bytes.size() - offset;
  const void* nul = std::memchr(start, 0, room);
  return {start, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - start) : room};
}

}  // namespace keldramo
