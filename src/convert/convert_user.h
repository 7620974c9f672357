// One live WildCat user becomes one 256-byte Calvex user record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "target/layout.h"
#include "util/bytes.h"
#include "wildcat/config.h"

namespace keldramo {

// The one UserRecord of the run, filled for each user in turn.
extern std::array<std::byte, calvex::user::record_size> user_record;

// Fills `record` from the fixed part of a WildCat user record. Texts too
// long for their field are cut to it; nothing is written outside a field.
void convert_user(ConstBytes wildcat_record, const SecurityLevelTable& levels,
                  std::int32_t base_day, Bytes record);

}  // namespace keldramo
