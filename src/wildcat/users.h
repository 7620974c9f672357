// DATA\ALLUSERS.DAT: fixed-size user records, each a fixed part followed by
// extension bytes that are never read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "util/bytes.h"
#include "wildcat/config.h"
#include "wildcat/layout.h"

namespace keldramo {

// The one WildcatUserRecord buffer of the run.
extern std::array<std::byte, wildcat::user::fixed_size> wildcat_user_record;

// Opens the file and returns its number of whole records. A file that holds
// bytes but not one whole record is damaged.
long open_wildcat_users(const std::string& wildcat_dir, std::size_t wildcat_record_size,
                        std::optional<WildcatFailure>& failure);

// The number of live (not free) records, read in large blocks so the count
// costs a handful of reads even for the largest file.
long count_live_wildcat_users(std::optional<WildcatFailure>& failure);

// Reads the fixed part of record `index` (from 0) into wildcat_user_record.
// False when the file no longer delivers it whole.
bool read_wildcat_user(long index);

bool is_free_slot(ConstBytes record);

void close_wildcat_users();

// The host path of the open file, for messages.
const std::string& wildcat_users_path();

}  // namespace keldramo
