#include "wildcat/config.h"

#include <array>
#include <cstring>
#include <new>

#include "share/host.h"
#include "wildcat/read.h"
#include "util/bytes.h"
#include "util/text.h"
#include "wildcat/layout.h"

namespace keldramo {

namespace layout = wildcat;

SecurityLevelTable& SecurityLevelTable::operator=(SecurityLevelTable&& other) noexcept {
  if (this != &other) {
    if (entries_) host().release(entries_);
    entries_ = other.entries_;
    count_ = other.count_;
    other.entries_ = nullptr;
    other.count_ = 0;
  }
  return *this;
}

SecurityLevelTable::~SecurityLevelTable() {
  if (entries_) host().release(entries_);
}

bool SecurityLevelTable::allocate(std::size_t count) {
  void* block = host().allocate(count * sizeof(SecurityLevelEntry));
  if (!block) return false;
  entries_ = new (block) SecurityLevelEntry[count]{};
  count_ = count;
  return true;
}

std::uint16_t read_wildcat_config(const std::string& wildcat_dir,
                                  std::optional<WildcatFailure>& failure) {
  OpenResult file = host().open(wildcat_dir + "MAKEWILD.DAT", OpenKind::read_only);
  if (file.handle == no_handle) {
    failure = WildcatFailure{WildcatFailure::open, file.host_path};
    return 0;
  }
  std::array<std::byte, layout::config::read_size> image{};
  const IoResult got = read_wildcat_bytes(file.handle, image, 0);
  host().close(file.handle);
  if (got.error != 0) {
    failure = WildcatFailure{WildcatFailure::read, file.host_path};
    return 0;
  }
  return get_u16(image, layout::config::user_extension_count);
}

SecurityLevelTable load_security_levels(const std::string& wildcat_dir,
                                        std::optional<WildcatFailure>& failure) {
  SecurityLevelTable table;
  OpenResult file = host().open(wildcat_dir + "SECLEVEL.DAT", OpenKind::read_only);
  if (file.handle == no_handle) {
    failure = WildcatFailure{WildcatFailure::open, file.host_path};
    return table;
  }
  const std::int64_t length = host().file_length(file.handle);
  const std::size_t count =
      length > 0 ? static_cast<std::size_t>(length) / layout::seclevel::record_size : 0;
  if (length < 0) {
    failure = WildcatFailure{WildcatFailure::read, file.host_path};
  } else if (count != 0 && !table.allocate(count)) {
    failure = WildcatFailure{WildcatFailure::memory, file.host_path};
  } else {
    std::array<std::byte, layout::seclevel::record_size> record{};
    for (std::size_t i = 0; i < count; ++i) {
      const IoResult got =
          read_wildcat_bytes(file.handle, record, static_cast<std::uint64_t>(i) * record.size());
      if (got.error != 0 || got.bytes != record.size()) {
        failure = WildcatFailure{WildcatFailure::read, file.host_path};
        break;
      }
      const std::string name = counted_to_text(record, layout::seclevel::name, security_name_room);
      std::memcpy(table[i].name, name.c_str(), name.size() + 1);
      table[i].level = get_u16(record, layout::seclevel::level);
    }
  }
  host().close(file.handle);
  return table;
}

std::uint16_t find_security_level(const SecurityLevelTable& table, std::string_view name) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (equal_ignoring_case(table[i].name, name)) return table[i].level;
  }
  return 1;
}

}  // namespace keldramo
