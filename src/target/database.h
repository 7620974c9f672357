// The Calvex side of the run: start-up and the exit handler.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "target/layout.h"

namespace keldramo {

// The first 256 bytes of SYSDAT1.DAT, a snapshot taken once.
extern std::array<std::byte, calvex::sysdat::record_size> system_data;
extern std::uint16_t alias_index_enabled;

// Opens and sizes the Calvex side, loads the indexes, leaves USERS.DAT and
// USERS.SUP open and registers close_target_database to run at exit; or
// ends the run through fatal_error.
void open_target_database();
void read_system_data();
// Registered as the exit handler; runs once.
void close_target_database();

}  // namespace keldramo
