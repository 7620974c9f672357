// The name key of the user indexes: the standard CRC-32 (IEEE 802.3) of the
// name's bytes, nothing folded or trimmed.
#pragma once

#include <cstdint>
#include <string_view>

namespace keldramo {

std::uint32_t name_key(std::string_view text);

}  // namespace keldramo
