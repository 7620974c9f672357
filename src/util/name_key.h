// The name key of the user indexes: the standard CRC-32 (IEEE 802.3) of the
// name's bytes, nothing folded or trimmed. The name ends at the end of the
// view or at its first NUL, whichever comes first, so a view over a whole
// fixed field gives the key of the name it holds.
#pragma once

#include <cstdint>
#include <string_view>

namespace keldramo {

std::uint32_t name_key(std::string_view text);

}  // namespace keldramo
