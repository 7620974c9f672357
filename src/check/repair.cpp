#include "check/repair.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "calvex/index.h"
#include "calvex/index_file.h"
#include "calvex/layout.h"
#include "calvex/sort.h"
#include "calvex/user_files.h"
#include "check/report.h"

namespace keldramo::check {

namespace {

Status rebuild(calvex::RecordFile file, const IndexSnapshot& index, const UserTable& users,
               IndexKind kind, std::FILE* out) {
  Host& host = file.access().host();
  const std::string& name = file.name();
  const Result<std::vector<std::string>> problems =
      index_problems(host, index, users, kind, false);
  if (!problems) return problems.failure();
  if (problems.value().empty()) {
    std::fprintf(out, "%s: consistent, left as it is\n", name.c_str());
    return {};
  }
  calvex::UserIndex rebuilt;
  if (!rebuilt.grow(host, static_cast<std::size_t>(users.count)))
    return Failure{FailureKind::memory};
  for (long n = 1; n <= users.count; ++n) rebuilt.set(n, key_of(users, n, kind));
  calvex::sort_index(host, rebuilt.data(), users.count);
  KELDRAMO_TRY(calvex::save_index_file(file, rebuilt.entries(users.count)));
  std::fprintf(out, "%s: %s, rebuilt from USERS.DAT with %s (it held %ld)\n", name.c_str(),
               count_of(static_cast<long>(problems.value().size()), "problem", "problems").c_str(),
               count_of(users.count, "entry", "entries").c_str(), index.count);
  return {};
}

}  // namespace

Status cut_never_written(const calvex::Tree& tree, const calvex::JournalRecord& record,
                         std::FILE* out) {
  constexpr std::uint64_t size = calvex::user::record_size;
  const Result<UserTable> read = read_user_table(tree);
  if (!read) return read.failure();
  const UserTable& users = read.value();
  if (users.count > calvex::max_record_number) return {};
  const auto before = static_cast<long>(
      std::min<std::uint64_t>(record.users_length / size,
                              static_cast<std::uint64_t>(calvex::max_record_number)));
  calvex::NeverWrittenPlaces places(before, record.users_tail, record.name_keys);
  for (long n = 1; n <= users.count; ++n) places.see(n, users.record(n));
  const long from = places.from(users.count);
  if (from > users.count) return {};
  calvex::RecordFile file = tree.user_file();
  KELDRAMO_TRY(file.open());
  const std::uint64_t cut = static_cast<std::uint64_t>(from - 1) * size;
  const std::uint64_t whole = static_cast<std::uint64_t>(users.count) * size;
  const std::uint64_t end = whole + static_cast<std::uint64_t>(users.trailing_bytes);
  // Bytes past the last whole record are cut only when they are zero too.
  const Result<std::vector<std::byte>> trailing = file.read_from(whole, size);
  if (!trailing) return trailing.failure();
  if (!calvex::all_zero(trailing.value())) return {};
  // The lock reaches past the end, so that a node appending a user now
  // waits, and the length is looked at under it: a user a node added since
  // the file was read is never cut away.
  Host& host = tree.host();
  calvex::Stream& stream = file.stream();
  const std::uint64_t reach = static_cast<std::uint64_t>(calvex::max_record_number + 1) * size;
  stream.position = cut;
  if (const calvex::Locked locked = file.access().lock_for_transfer(stream, reach - cut); !locked)
    return file.failure(FailureKind::write, locked.error);
  const std::int64_t length = host.file_length(stream.handle());
  int error = 0;
  const bool unchanged = length >= 0 && static_cast<std::uint64_t>(length) == end;
  if (unchanged) error = host.set_length(stream.handle(), cut);
  host.unlock_region(stream.handle(), cut, reach - cut);
  if (error != 0) return file.failure(FailureKind::write, error);
  if (!unchanged) {
    std::fprintf(out, "USERS.DAT: left as it is, since it changed during the repair\n");
    return {};
  }
  if (error = host.sync(stream.handle()); error != 0)
    return file.failure(FailureKind::write, error);
  if (error = file.close(); error != 0) return file.failure(FailureKind::write, error);
  std::fprintf(out,
               "USERS.DAT: %s after record %ld, places of the conversion that did not finish "
               "that a power cut left never written, cut away\n",
               count_of(users.count - from + 1, "record", "records").c_str(), from - 1);
  return {};
}

Result<RepairInput> read_for_repair(const calvex::Tree& tree) {
  RepairInput input;
  const Result<bool> alias_kept = alias_index_kept(tree);
  if (!alias_kept) return alias_kept.failure();
  input.alias_kept = alias_kept.value();
  Result<UserTable> users = read_user_table(tree);
  if (!users) return users.failure();
  input.users = std::move(users.value());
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

Status repair_indexes(const calvex::Tree& tree, const RepairInput& input, std::FILE* out) {
  if (input.users.count > calvex::max_record_number) {
    std::fprintf(out, "USERS.DAT: more users than the %ld an index can name; nothing repaired\n",
                 calvex::max_record_number);
    return {};
  }
  KELDRAMO_TRY(rebuild(tree.users_index_file(), input.names, input.users, IndexKind::users, out));
  if (input.alias_kept)
    return rebuild(tree.alias_index_file(), input.aliases, input.users, IndexKind::alias, out);
  return {};
}

namespace {

// Zero bytes from the file's end to `due`, a block at a time, each block
// under a lock over its own bytes so that no node waits long.
Status pad_with_zeros(calvex::RecordFile& file, std::uint64_t from, std::uint64_t due) {
  constexpr std::size_t block_size = 64 * 1024;
  Host& host = file.access().host();
  const Result<Block> zeros = block_of(host, block_size);
  if (!zeros) return zeros.failure();
  // Room first: a full disk shows up before anything changes.
  if (const int error = host.reserve(file.stream().handle(), due); error != 0)
    return file.failure(FailureKind::write, error);
  for (std::uint64_t at = from; at < due;) {
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(block_size, due - at));
    file.stream().position = at;
    if (const calvex::Moved written =
            file.access().locked_write(zeros.value().data(), length, 1, file.stream());
        written.items != 1)
      return file.failure(FailureKind::write, written.error);
    at += length;
  }
  return {};
}

Status cut_to(calvex::RecordFile& file, std::uint64_t length, std::uint64_t due) {
  Host& host = file.access().host();
  calvex::Stream& stream = file.stream();
  stream.position = due;
  if (const calvex::Locked locked = file.access().lock_for_transfer(stream, length - due); !locked)
    return file.failure(FailureKind::write, locked.error);
  const int error = host.set_length(stream.handle(), due);
  host.unlock_region(stream.handle(), due, length - due);
  if (error != 0) return file.failure(FailureKind::write, error);
  return {};
}

}  // namespace

Status repair_supplementary(const calvex::Tree& tree, const RepairInput& input, std::FILE* out) {
  const SupplementarySnapshot& sup = input.supplementary;
  if (input.users.count > calvex::max_record_number) return {};
  if (sup.consistent()) {
    std::fprintf(out, "USERS.SUP: consistent, left as it is\n");
    return {};
  }
  const Result<long> users_now = count_users(tree);
  if (!users_now) return users_now.failure();
  if (users_now.value() != input.users.count) {
    std::fprintf(out, "USERS.SUP: left as it is, since USERS.DAT changed during the repair\n");
    return {};
  }
  calvex::RecordFile file = tree.supplementary_file(sup.record_size);
  KELDRAMO_TRY(file.open());
  const auto length = static_cast<std::uint64_t>(sup.length);
  const auto due = static_cast<std::uint64_t>(sup.due());
  if (length < due)
    KELDRAMO_TRY(pad_with_zeros(file, length, due));
  else
    KELDRAMO_TRY(cut_to(file, length, due));
  Host& host = tree.host();
  if (const int error = host.sync(file.stream().handle()); error != 0)
    return file.failure(FailureKind::write, error);
  if (const int error = file.close(); error != 0) return file.failure(FailureKind::write, error);
  const std::string records = records_due(sup);
  if (!sup.present)
    std::fprintf(out, "USERS.SUP: not there, made with %llu zero bytes (%s)\n",
                 static_cast<unsigned long long>(due), records.c_str());
  else if (length < due)
    std::fprintf(out, "USERS.SUP: %s, padded with zero bytes to %llu (%s)\n",
                 count_of(static_cast<long>(length), "byte", "bytes").c_str(),
                 static_cast<unsigned long long>(due), records.c_str());
  else
    std::fprintf(out, "USERS.SUP: %s, cut to %llu (%s)\n",
                 count_of(static_cast<long>(length), "byte", "bytes").c_str(),
                 static_cast<unsigned long long>(due), records.c_str());
  return {};
}

}  // namespace keldramo::check
