#include "check/snapshot.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <span>

#include "calvex/database.h"
#include "calvex/layout.h"
#include "calvex/user_files.h"

namespace keldramo::check {

namespace user = calvex::user;
namespace entry = calvex::index_entry;

// Block::allocate signals failure with an empty optional; here it becomes a Failure, which callers
// hand on like any read error.
Result<Block> block_of(Host& host, std::size_t size) {
  std::optional<Block> block = Block::allocate(host, size);
  if (!block) return Failure{FailureKind::memory};
  return std::move(*block);
}

ConstBytes UserTable::record(long n) const {
  return {records.data() + static_cast<std::size_t>(n - 1) * user::record_size, user::record_size};
}

std::string_view UserTable::name(long n) const {
  return get_text(record(n).subspan(user::name, user::name_room), 0);
}

std::string_view UserTable::alias(long n) const {
  return get_text(record(n).subspan(user::alias, user::alias_room), 0);
}

// Valid only for 1..count of an index whose entries were read; an oversized one has a count but an
// empty block.
calvex::IndexEntry IndexSnapshot::entry(long i) const {
  return calvex::index_entry_at(entries.bytes(), i);
}

namespace {

// Whole items of `size` bytes in `length` bytes, as many as a long holds
// (a count past a database's limit only needs to show that it is past).
long whole_items(std::int64_t length, std::size_t size) {
  // The division drops a partial last item: 105 bytes in items of 10 give 10. Where long has 32
  // bits, the cap keeps a huge count large instead of letting it wrap to a small or negative
  // number that would pass the limit tests.
  const std::int64_t items = length / static_cast<std::int64_t>(size);
  return static_cast<long>(std::min<std::int64_t>(items, std::numeric_limits<long>::max()));
}

// Whether the DOS path names a file that is there (whether or not it can be
// opened for shared use).
bool file_exists(Host& host, std::string_view path) {
  const OpenResult opened = host.open(path, OpenKind::read_only);
  if (opened.handle != no_handle) {
    host.close(opened.handle);
    return true;
  }
  // These two errors mean that the name or a directory on its path does not exist. Any other, such
  // as a refused access, is taken as the file being there.
  return opened.error != ENOENT && opened.error != ENOTDIR;
}

}  // namespace

// The file is looked for only when the system data does not ask for an alias index. When it does
// and the file is missing, the answer is still true, and read_index then delivers an absent index.
Result<bool> alias_index_kept(const calvex::Tree& tree) {
  const Result<calvex::SystemData> system = tree.read_system_data(OpenKind::read_only);
  if (!system) return system.failure();
  return system.value().alias_index_enabled() != 0 ||
         file_exists(tree.host(), tree.path(calvex::files::alias_index));
}

namespace {

// The length of a file that may be missing: -1 when it is not there.
Result<std::int64_t> length_if_there(calvex::RecordFile& file) {
  bool missing = false;
  KELDRAMO_TRY(file.open_existing_for_reading(missing));
  if (missing) return std::int64_t{-1};
  return file.length();
}

}  // namespace

Result<SupplementarySnapshot> read_supplementary(const calvex::Tree& tree, long users) {
  // Sized as the run sizes the records it writes; but where the run would
  // make a missing file, the check and the repair are judging the records
  // there, which no missing file can size: none counted would cut them away.
  const Result<calvex::SupplementaryParts> parts =
      calvex::count_supplementary_parts(tree, true, calvex::WhenMissing::refuse);
  if (!parts) return parts.failure();
  SupplementarySnapshot snapshot;
  snapshot.users = users;
  snapshot.record_size = parts.value().record_size();
  calvex::RecordFile supplementary = tree.supplementary_file(snapshot.record_size);
  const Result<std::int64_t> length = length_if_there(supplementary);
  if (!length) return length.failure();
  snapshot.present = length.value() >= 0;
  snapshot.length = snapshot.present ? length.value() : 0;
  return snapshot;
}

Result<long> count_users(const calvex::Tree& tree) {
  calvex::RecordFile file = tree.user_file();
  const Result<std::int64_t> length = length_if_there(file);
  if (!length) return length.failure();
  if (length.value() < 0) return file.failure(FailureKind::open, ENOENT);
  return whole_items(length.value(), user::record_size);
}

// For an overlong file read_user_table succeeds with a count and no records. That suits
// check_database, which reports the count, but a lister would walk an empty block, so here it is a
// failure.
Result<UserTable> read_user_list(const calvex::Tree& tree) {
  const Result<calvex::SystemData> system = tree.read_system_data(OpenKind::read_only);
  if (!system) return system.failure();
  Result<UserTable> users = read_user_table(tree);
  if (!users) return users.failure();
  // Record numbers end at 32,767: a longer file is no user file to list.
  if (users.value().too_many())
    return Failure{FailureKind::damaged, "USERS.DAT", users.value().host_path};
  return users;
}

Result<UserTable> read_user_table(const calvex::Tree& tree) {
  calvex::RecordFile file = tree.user_file();
  bool missing = false;
  KELDRAMO_TRY(file.open_existing_for_reading(missing));
  if (missing) return file.failure(FailureKind::open, ENOENT);
  const Result<std::int64_t> length = file.length();
  if (!length) return length.failure();
  UserTable table;
  table.host_path = file.stream().host_path();
  table.count = whole_items(length.value(), user::record_size);
  table.trailing_bytes =
      static_cast<long>(length.value() % static_cast<std::int64_t>(user::record_size));
  // Past what a database holds, nothing is read: the length says enough.
  if (table.too_many()) return table;
  Result<Block> records =
      block_of(tree.host(), static_cast<std::size_t>(table.count) * user::record_size);
  if (!records) return records.failure();
  table.records = std::move(records.value());
  // Records arrive in blocks, first being the number of the block's first record: a block starting
  // at record 101 is copied to 100 times the record size. The destination must already have room
  // for all count records.
  KELDRAMO_TRY(calvex::read_user_records(
      tree.access(), file, table.count, [&](long first, ConstBytes block) {
        std::memcpy(table.records.data() + static_cast<std::size_t>(first - 1) * user::record_size,
                    block.data(), block.size());
      }));
  return table;
}

Result<IndexSnapshot> read_index(calvex::RecordFile file) {
  bool missing = false;
  KELDRAMO_TRY(file.open_existing_for_reading(missing));
  if (missing) return IndexSnapshot{};
  return read_open_index(file, false);
}

Result<IndexSnapshot> read_open_index(calvex::RecordFile& file, bool locked) {
  IndexSnapshot index;
  index.present = true;
  const Result<std::int64_t> length = file.length();
  if (!length) return length.failure();
  index.length = length.value();
  index.count = whole_items(length.value(), entry::size);
  index.trailing_bytes = static_cast<long>(length.value() % static_cast<std::int64_t>(entry::size));
  index.oversized = static_cast<std::uint64_t>(length.value()) > calvex::largest_index_file;
  if (index.oversized) return index;
  Host& host = file.access().host();
  Result<Block> entries = block_of(host, static_cast<std::size_t>(index.count) * entry::size);
  if (!entries) return entries.failure();
  index.entries = std::move(entries.value());
  if (locked) {
    // The caller's lock covers the file: a lock of the read's own would be
    // a second one over the same bytes.
    std::span<std::byte> left(index.entries.data(), index.entries.size());
    for (std::uint64_t at = 0; !left.empty();) {
      const IoResult read = host.read_at(file.stream().handle(), left, at);
      if (read.bytes == 0) return file.failure(FailureKind::read, read.error);
      at += read.bytes;
      left = left.subspan(read.bytes);
    }
    return index;
  }
  file.stream().position = 0;
  const auto count = static_cast<std::size_t>(index.count);
  if (const calvex::Moved read =
          file.access().locked_read(index.entries.data(), entry::size, count, file.stream());
      read.items != count)
    return file.failure(FailureKind::read, read.error);
  return index;
}

Result<DatabaseSnapshot> read_database(const calvex::Tree& tree) {
  DatabaseSnapshot input;
  const Result<bool> alias_kept = alias_index_kept(tree);
  if (!alias_kept) return alias_kept.failure();
  input.alias_kept = alias_kept.value();
  Result<UserTable> users = read_user_table(tree);
  if (!users) return users.failure();
  input.users = std::move(users.value());
  // The remaining members keep their defaults, and a default supplementary snapshot even counts as
  // consistent, so callers must test users.too_many() before they look at anything else.
  if (input.users.count > calvex::max_record_number) return input;
  Result<IndexSnapshot> names = read_index(tree.users_index_file());
  if (!names) return names.failure();
  input.names = std::move(names.value());
  if (input.alias_kept) {
    Result<IndexSnapshot> aliases = read_index(tree.alias_index_file());
    if (!aliases) return aliases.failure();
    input.aliases = std::move(aliases.value());
  }
  Result<SupplementarySnapshot> supplementary = read_supplementary(tree, input.users.count);
  if (!supplementary) return supplementary.failure();
  input.supplementary = supplementary.value();
  return input;
}

}  // namespace keldramo::check
