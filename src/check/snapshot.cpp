#include "check/snapshot.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "share/host.h"
#include "target/database.h"
#include "target/fatal.h"
#include "target/indexes.h"
#include "target/layout.h"
#include "target/user_files.h"

namespace keldramo::check {

namespace user = calvex::user;
namespace entry = calvex::index_entry;

HostBlock::HostBlock(std::size_t size) : size_(size) {
  data_ = static_cast<std::byte*>(host().allocate(size));
  if (!data_) fail("Not enough memory!");
  std::memset(data_, 0, size);
}

HostBlock::~HostBlock() {
  if (data_) host().release(data_);
}

HostBlock::HostBlock(HostBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

HostBlock& HostBlock::operator=(HostBlock&& other) noexcept {
  if (this != &other) {
    if (data_) host().release(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ConstBytes UserTable::record(long n) const {
  return {records.data() + static_cast<std::size_t>(n - 1) * user::record_size,
          user::record_size};
}

std::string_view UserTable::name(long n) const {
  return get_text(record(n).subspan(user::name, user::name_room), 0);
}

std::string_view UserTable::alias(long n) const {
  return get_text(record(n).subspan(user::alias, user::alias_room), 0);
}

std::uint32_t IndexSnapshot::key(long i) const {
  return get_u32({entries.data() + static_cast<std::size_t>(i - 1) * entry::size, entry::size},
                 entry::key);
}

std::uint16_t IndexSnapshot::record_number(long i) const {
  return get_u16({entries.data() + static_cast<std::size_t>(i - 1) * entry::size, entry::size},
                 entry::record_number);
}

std::string bare_name(const RecordFile& file) {
  const std::string_view relative = file.relative_name;
  return std::string(relative.substr(relative.rfind('\\') + 1));
}

bool file_exists(std::string_view path) {
  const OpenResult opened = host().open(path, OpenKind::read_only);
  if (opened.handle != no_handle) {
    host().close(opened.handle);
    return true;
  }
  return opened.error != ENOENT && opened.error != ENOTDIR;
}

bool alias_index_kept() {
  read_system_data();
  alias_index_enabled = get_u16(system_data, calvex::sysdat::alias_index_enabled);
  return alias_index_enabled != 0 || file_exists(record_file_path(alias_index_file()));
}

namespace {

// Opens a file for shared reading without ever creating it: no stream when
// it is not there; one that is there but cannot be opened ends the run.
StreamPtr open_existing(const RecordFile& file) {
  const std::string path = record_file_path(file);
  StreamPtr stream = share_open(path, "r+b", deny_none);
  if (!stream && file_exists(path)) fail(file.open_message);
  return stream;
}

std::int64_t length_of(const RecordFile& file, Stream& stream) {
  const std::int64_t length = host().file_length(stream.handle());
  if (length < 0) fail(file.read_message);
  return length;
}

}  // namespace

UserTable read_user_table() {
  StreamPtr stream = open_existing(user_file);
  if (!stream) fail(user_file.open_message);
  const std::int64_t length = length_of(user_file, *stream);
  UserTable table;
  table.count = static_cast<long>(length / static_cast<std::int64_t>(user::record_size));
  table.trailing_bytes = static_cast<long>(length % static_cast<std::int64_t>(user::record_size));
  table.records = HostBlock(static_cast<std::size_t>(table.count) * user::record_size);
  read_user_records(*stream, table.count, [&](long first, ConstBytes records) {
    std::memcpy(table.records.data() + static_cast<std::size_t>(first - 1) * user::record_size,
                records.data(), records.size());
  });
  return table;
}

IndexSnapshot read_index(const RecordFile& file) {
  IndexSnapshot index;
  StreamPtr stream = open_existing(file);
  if (!stream) return index;
  index.present = true;
  const std::int64_t length = length_of(file, *stream);
  index.count = static_cast<long>(length / static_cast<std::int64_t>(entry::size));
  index.trailing_bytes = static_cast<long>(length % static_cast<std::int64_t>(entry::size));
  index.entries = HostBlock(static_cast<std::size_t>(index.count) * entry::size);
  stream->position = 0;
  const auto count = static_cast<std::size_t>(index.count);
  if (locked_read(index.entries.data(), entry::size, count, *stream) != count)
    fail(file.read_message);
  return index;
}

}  // namespace keldramo::check
