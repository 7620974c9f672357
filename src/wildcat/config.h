// MAKEWILD.DAT and SECLEVEL.DAT: the extension size of a user record and
// the security levels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace keldramo {

// Why a WildCat file could not be had, and the host path that was tried.
// A damaged file is one whose content cannot be what WildCat wrote.
struct WildcatFailure {
  enum Kind { open, read, memory, damaged };
  Kind kind;
  std::string host_path;
};

// user_extension_count, or the failure. A short file counts its missing
// bytes as zero. Any count is taken: the record size is not bound to 16
// bits, so a large count widens the record.
std::uint16_t read_wildcat_config(const std::string& wildcat_dir,
                                  std::optional<WildcatFailure>& failure);

// A level name holds up to 255 characters (the most a counted string
// carries), so the whole stored name is compared.
inline constexpr std::size_t security_name_room = 255;

struct SecurityLevelEntry {
  char name[security_name_room + 1];
  std::uint16_t level;
};

// One block of entries in SECLEVEL.DAT order, possibly empty. It owns its
// block, which comes from the host's heap.
class SecurityLevelTable {
 public:
  SecurityLevelTable() = default;
  SecurityLevelTable(SecurityLevelTable&& other) noexcept
      : entries_(other.entries_), count_(other.count_) {
    other.entries_ = nullptr;
    other.count_ = 0;
  }
  SecurityLevelTable& operator=(SecurityLevelTable&& other) noexcept;
  SecurityLevelTable(const SecurityLevelTable&) = delete;
  SecurityLevelTable& operator=(const SecurityLevelTable&) = delete;
  ~SecurityLevelTable();

  // False when the block cannot be had.
  bool allocate(std::size_t count);
  std::size_t size() const { return count_; }
  SecurityLevelEntry& operator[](std::size_t i) { return entries_[i]; }
  const SecurityLevelEntry& operator[](std::size_t i) const { return entries_[i]; }

 private:
  SecurityLevelEntry* entries_ = nullptr;
  std::size_t count_ = 0;
};

SecurityLevelTable load_security_levels(const std::string& wildcat_dir,
                                        std::optional<WildcatFailure>& failure);

// The level of the first entry whose name equals `name` with a-z taken as
// A-Z; 1 when none does.
std::uint16_t find_security_level(const SecurityLevelTable& table, std::string_view name);

}  // namespace keldramo
