// The name key of the user indexes: the standard CRC-32 (IEEE 802.3) of the
// name's bytes, nothing folded or trimmed. The name ends at the end of the
// view or at its first NUL, whichever comes first, so a view over a whole
// fixed field gives the key of the name it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace keldramo {

std::uint32_t name_key(std::string_view text);

// The same CRC-32 over bytes, continued from `crc` (0 to start), so that a
// checksum can be taken over several pieces: crc32_update(crc32_update(0,
// a), b) is the CRC-32 of a followed by b.
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::byte> bytes);

}  // namespace keldramo
