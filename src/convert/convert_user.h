// One live WildCat user becomes one 256-byte Calvex user record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "calvex/layout.h"
#include "convert/decisions.h"
#include "util/bytes.h"
#include "wildcat/config.h"

namespace keldramo {

// A Calvex user record, as the run fills it for each user in turn.
using UserRecord = std::array<std::byte, calvex::user::record_size>;

// Fills `record` from the fixed part of a WildCat user record. Texts too
// long for their field are cut to it; nothing is written outside a field.
// Each such cut, a level name the table does not hold and a seconds value
// taken as the time of day it names are added to `decisions`, when given.
void convert_user(ConstBytes wildcat_record, const wildcat::SecurityLevelTable& levels,
                  std::int32_t base_day, Bytes record, UserDecisions* decisions = nullptr);

}  // namespace keldramo
