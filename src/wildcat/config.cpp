/*
 * Reads two WildCat files through the Host: one 16-bit count from MAKEWILD.DAT, and the whole of
 * SECLEVEL.DAT into a table held in a host block. A file that cannot be opened, read or accepted
 * comes back as a Failure with its bare name and host path. The table is loaded once, then
 * searched by name from its first entry on.
 */
#include "wildcat/config.h"

#include <array>
#include <cstring>
#include <new>

#include "util/bytes.h"
#include "util/text.h"
#include "wildcat/layout.h"
#include "wildcat/read.h"

namespace keldramo::wildcat {

bool SecurityLevelTable::allocate(Host& host, std::size_t count) {
  std::optional<Block> block = Block::allocate(host, count * sizeof(SecurityLevelEntry));
  // The members change only once the block is there, so a failed allocation leaves the table as it
  // was.
  if (!block) return false;
  block_ = std::move(*block);
  // The entries are plain bytes; starting their lifetime here keeps the
  // block's zeroed content as their value.
  new (block_.data()) SecurityLevelEntry[count];
  count_ = count;
  return true;
}

Result<std::uint16_t> read_config(Host& host, const std::string& wildcat_dir) {
  const OpenResult file = host.open(wildcat_dir + files::config, OpenKind::read_only);
  if (file.handle == no_handle)
    return refused_to_read(
        Failure{FailureKind::wildcat_open, "MAKEWILD.DAT", file.host_path, file.error});
  std::array<std::byte, config::read_size> image{};
  const IoResult got = read_waiting(host, file.handle, image, 0);
  host.close(file.handle);
  if (got.error != 0)
    return Failure{FailureKind::wildcat_read, "MAKEWILD.DAT", file.host_path, got.error};
  // A file shorter than the image is accepted from least_size bytes on; the tail that was not read
  // stays zero.
  if (got.bytes < config::least_size)
    return Failure{FailureKind::wildcat_damaged, "MAKEWILD.DAT", file.host_path};
  return get_u16(image, config::user_extension_count);
}

namespace {

// Closes the file however its reader ends, an exception (memory that ran
// out) too.
struct ClosedWhenDone {
  Host& host;
  Handle handle;
  ~ClosedWhenDone() { host.close(handle); }
};

}  // namespace

Result<SecurityLevelTable> load_security_levels(Host& host, const std::string& wildcat_dir) {
  const OpenResult file = host.open(wildcat_dir + files::security_levels, OpenKind::read_only);
  if (file.handle == no_handle)
    return refused_to_read(
        Failure{FailureKind::wildcat_open, "SECLEVEL.DAT", file.host_path, file.error});
  // Made only after the open succeeded, so every return below closes a real handle.
  const ClosedWhenDone closer{host, file.handle};
  const auto failed = [&](FailureKind kind, int error) {
    return Failure{kind, "SECLEVEL.DAT", file.host_path, error};
  };
  const std::int64_t length = host.file_length(file.handle);
  // A negative length carries the error value negated: -5 is reported as error 5.
  if (length < 0) return failed(FailureKind::wildcat_read, static_cast<int>(-length));
  // The division rounds down, so a tail shorter than one record is ignored. The limit is checked
  // before the count sizes an allocation.
  const std::uint64_t records = static_cast<std::uint64_t>(length) / seclevel::record_size;
  if (records > seclevel::most_records) return failed(FailureKind::wildcat_damaged, 0);
  const auto count = static_cast<std::size_t>(records);
  SecurityLevelTable table;
  // An empty file skips the allocation and gives an empty table, not a failure.
  if (count != 0 && !table.allocate(host, count)) return failed(FailureKind::wildcat_memory, 0);
  std::array<std::byte, seclevel::record_size> record{};
  for (std::size_t i = 0; i < count; ++i) {
    const IoResult got =
        read_waiting(host, file.handle, record, static_cast<std::uint64_t>(i) * record.size());
    // A short read fails too, even with error 0, so no entry is filled from a partial record.
    if (got.error != 0 || got.bytes != record.size())
      return failed(FailureKind::wildcat_read, got.error);
    const std::string name = counted_to_text(record, seclevel::name, security_name_room);
    // The name is already cut to security_name_room and holds no NUL, so size() + 1 copies it
    // whole with its terminator.
    std::memcpy(table[i].name, name.c_str(), name.size() + 1);
    table[i].level = get_u16(record, seclevel::level);
  }
  return table;
}

const SecurityLevelEntry* find_security_entry(const SecurityLevelTable& table,
                                              std::string_view name) {
  // Where names differ only in letter case, the first in file order wins. The pointer refers into
  // the table's own storage.
  for (std::size_t i = 0; i < table.size(); ++i)
    if (equal_ignoring_case(table[i].name, name)) return &table[i];
  return nullptr;
}

std::uint16_t find_security_level(const SecurityLevelTable& table, std::string_view name) {
  return level_of(find_security_entry(table, name));
}

}  // namespace keldramo::wildcat
