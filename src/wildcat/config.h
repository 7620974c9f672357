// MAKEWILD.DAT and SECLEVEL.DAT: the extension size of a user record and
// the security levels.
#pragma once

#include <array>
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

// find_security_entry over one table for a whole run, where the same few
// level names come back user after user: the entry found for a name is
// kept with the name as it was looked up, byte for byte, and a name met
// again is not looked up again. The table must not change while this
// lives.
class SecurityLevelLookup {
 public:
  explicit SecurityLevelLookup(const SecurityLevelTable& table) : table_(table) {}

  // A name met before is told by its characters alone, compared here one
  // by one: level names are a few characters long.
  const SecurityLevelEntry* find(std::string_view name) {
    const Found& found = found_[place_of(name)];
    if (found.filled && found.name.size() == name.size()) {
      std::size_t at = 0;
      while (at < name.size() && found.name[at] == name[at]) ++at;
      if (at == name.size()) return found.entry;
    }
    return look_up(name);
  }
  // The level of that entry (level_of).
  std::uint16_t level(std::string_view name) { return level_of(find(name)); }

 private:
  struct Found {
    bool filled = false;
    std::string name;
    const SecurityLevelEntry* entry = nullptr;
  };
  // A name has one place, chosen by its length and its first and last
  // characters; a name that takes another's place puts it out.
  static constexpr std::size_t places = 16;
  static std::size_t place_of(std::string_view name) {
    if (name.empty()) return 0;
    return (name.size() * 7 + static_cast<unsigned char>(name.front()) * 3 +
            static_cast<unsigned char>(name.back())) %
           places;
  }
  const SecurityLevelEntry* look_up(std::string_view name);
  const SecurityLevelTable& table_;
  std::array<Found, places> found_;
};

}  // namespace keldramo::wildcat
