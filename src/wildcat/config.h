// MAKEWILD.DAT and SECLEVEL.DAT: the extension size of a user record and
// the security levels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/block.h"
#include "host/host.h"
#include "util/failure.h"

namespace keldramo::wildcat {

// user_extension_count. Any count is taken: the record size is not bound
// to 16 bits, so a large count widens the record. Fails with wildcat_open,
// wildcat_read, or wildcat_damaged for a file too short to hold the count.
Result<std::uint16_t> read_config(Host& host, const std::string& wildcat_dir);

// A level name holds up to 255 characters (the most a counted string
// carries), so the whole stored name is compared.
inline constexpr std::size_t security_name_room = 255;

struct SecurityLevelEntry {
  char name[security_name_room + 1];
  std::uint16_t level;
};

// One block of entries in SECLEVEL.DAT order, possibly empty, from the
// host's heap.
class SecurityLevelTable {
 public:
  SecurityLevelTable() = default;

  // False when the block cannot be had.
  bool allocate(Host& host, std::size_t count);
  std::size_t size() const { return count_; }
  SecurityLevelEntry& operator[](std::size_t i) { return entries()[i]; }
  const SecurityLevelEntry& operator[](std::size_t i) const { return entries()[i]; }

 private:
  SecurityLevelEntry* entries() const {
    return reinterpret_cast<SecurityLevelEntry*>(block_.data());
  }
  Block block_;
  std::size_t count_ = 0;
};

// Fails with wildcat_open, wildcat_read, wildcat_memory, or wildcat_damaged
// for a file of more levels than a level count holds.
Result<SecurityLevelTable> load_security_levels(Host& host, const std::string& wildcat_dir);

// The first entry whose name equals `name` with a-z taken as A-Z; null when
// none does.
const SecurityLevelEntry* find_security_entry(const SecurityLevelTable& table,
                                              std::string_view name);

// The level of an entry found; 1 for a name the table does not hold.
inline std::uint16_t level_of(const SecurityLevelEntry* entry) { return entry ? entry->level : 1; }

// The level of that entry (level_of).
std::uint16_t find_security_level(const SecurityLevelTable& table, std::string_view name);

}  // namespace keldramo::wildcat
