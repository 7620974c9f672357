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
// Refuses, before any user is written, a run whose new USERS.DAT and
// USERS.SUP records and rewritten indexes do not fit the free space of the
// MWORK file system. Where the host cannot tell its free space the run goes
// on: every write is safe against a full disk anyway.
void check_free_space(long new_users);
// Registered as the exit handler; runs once.
void close_target_database();

}  // namespace keldramo
