#include "check/repair.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "calvex/index.h"
#include "calvex/layout.h"
#include "calvex/sort.h"
#include "calvex/user_files.h"

namespace keldramo::check {

Result<CutDone> cut_never_written(const calvex::Tree& tree, const calvex::JournalRecord& record) {
  constexpr std::uint64_t size = calvex::user::record_size;
  const Result<UserTable> read = read_user_table(tree);
  if (!read) return read.failure();
  const UserTable& users = read.value();
  if (users.count > calvex::max_record_number) return CutDone{};
  const auto before = static_cast<long>(std::min<std::uint64_t>(
      record.users_length / size, static_cast<std::uint64_t>(calvex::max_record_number)));
  calvex::NeverWrittenPlaces places(before, record.users_tail, record.name_keys);
  for (long n = 1; n <= users.count; ++n) places.see(n, users.record(n));
  const long from = places.from(users.count);
  if (from > users.count) return CutDone{};
  calvex::RecordFile file = tree.user_file();
  KELDRAMO_TRY(file.open());
  const std::uint64_t cut = static_cast<std::uint64_t>(from - 1) * size;
  const std::uint64_t whole = static_cast<std::uint64_t>(users.count) * size;
  const std::uint64_t end = whole + static_cast<std::uint64_t>(users.trailing_bytes);
  // Bytes past the last whole record are cut only when they are zero too.
  const Result<std::vector<std::byte>> trailing = file.read_from(whole, size);
  if (!trailing) return trailing.failure();
  if (!calvex::all_zero(trailing.value())) return CutDone{};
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
  if (!unchanged) return CutDone{.kind = CutDone::Kind::changed};
  if (error = host.sync(stream.handle()); error != 0)
    return file.failure(FailureKind::write, error);
  if (error = file.close(); error != 0) return file.failure(FailureKind::write, error);
  return CutDone{.kind = CutDone::Kind::cut, .records = users.count - from + 1, .after = from - 1};
}

namespace {

// How often an index is judged anew when USERS.DAT changes under it.
constexpr int index_rounds = 3;

// The lock of an index held from before its read to after its rewrite,
// let go however the repair of it ends.
class IndexLock {
 public:
  IndexLock(Host& host, Handle handle, std::uint64_t reach)
      : host_(host), handle_(handle), reach_(reach) {}
  ~IndexLock() { release(); }
  IndexLock(const IndexLock&) = delete;
  IndexLock& operator=(const IndexLock&) = delete;
  void release() {
    if (reach_ != 0) host_.unlock_region(handle_, 0, reach_);
    reach_ = 0;
  }

 private:
  Host& host_;
  Handle handle_;
  std::uint64_t reach_;
};

// The users' entries sorted as the converter saves them.
Result<Block> rebuilt_entries(Host& host, const UserTable& users, IndexKind kind) {
  calvex::UserIndex rebuilt;
  if (!rebuilt.grow(host, static_cast<std::size_t>(users.count)))
    return Failure{FailureKind::memory};
  for (long n = 1; n <= users.count; ++n) rebuilt.set(n, key_of(users, n, kind));
  calvex::sort_index(host, rebuilt.data(), users.count);
  const ConstBytes entries = rebuilt.entries(users.count);
  Result<Block> block = block_of(host, entries.size());
  if (!block) return block.failure();
  std::copy(entries.begin(), entries.end(), block.value().data());
  return block;
}

// Writes the entries over the index file, under the lock the caller holds
// over all of it: room first, so that a full disk shows up while the old
// index is whole; the entries; a sync; the cut to their length last, and a
// sync again, so that a failure never leaves the index shorter than it was.
Status rewrite_locked(calvex::RecordFile& file, ConstBytes entries) {
  Host& host = file.access().host();
  const Handle handle = file.stream().handle();
  if (const int error = host.reserve(handle, entries.size()); error != 0)
    return file.failure(FailureKind::write, error);
  for (std::uint64_t at = 0; at < entries.size();) {
    const IoResult written = host.write_at(handle, entries.subspan(at), at);
    if (written.bytes == 0) return file.failure(FailureKind::write, written.error);
    at += written.bytes;
  }
  if (const int error = host.sync(handle); error != 0)
    return file.failure(FailureKind::write, error);
  if (const int error = host.set_length(handle, entries.size()); error != 0)
    return file.failure(FailureKind::write, error);
  if (const int error = host.sync(handle); error != 0)
    return file.failure(FailureKind::write, error);
  return {};
}

}  // namespace

Result<IndexRepair> repair_index(const calvex::Tree& tree, const UserTable& users,
                                 const IndexFindings& found_before) {
  const IndexKind kind = found_before.kind;
  IndexRepair done{.kind = kind,
                   .problems = static_cast<long>(found_before.problems.size()),
                   .entries = found_before.entries,
                   .held = found_before.entries};
  // Nothing to write, nothing a node wrote to overwrite.
  if (!found_before.needs_rebuild()) return done;
  Host& host = tree.host();
  calvex::RecordFile file =
      kind == IndexKind::users ? tree.users_index_file() : tree.alias_index_file();
  KELDRAMO_TRY(file.open());
  std::optional<UserTable> read_again;
  const UserTable* judged = &users;
  for (int round = 1;; ++round) {
    const Result<std::int64_t> before = file.length();
    if (!before) return before.failure();
    // Every byte an index can hold, and whatever an oversized one holds
    // past them: a node writing any entry waits.
    const std::uint64_t reach = std::max<std::uint64_t>(
        {calvex::largest_index_file, static_cast<std::uint64_t>(before.value()), 1});
    calvex::Stream& stream = file.stream();
    stream.position = 0;
    if (const calvex::Locked locked = file.access().lock_for_transfer(stream, reach); !locked)
      return file.failure(FailureKind::write, locked.error);
    IndexLock lock(host, stream.handle(), reach);
    // A user a node added meanwhile has no entry in what was judged.
    const Result<long> users_now = count_users(tree);
    if (!users_now) return users_now.failure();
    if (users_now.value() != judged->count) {
      lock.release();
      if (round == index_rounds) {
        done.changed = true;
        return done;
      }
      Result<UserTable> again = read_user_table(tree);
      if (!again) return again.failure();
      if (again.value().too_many()) {
        done.changed = true;
        return done;
      }
      read_again = std::move(again.value());
      judged = &*read_again;
      continue;
    }
    const Result<IndexSnapshot> index = read_open_index(file, true);
    if (!index) return index.failure();
    const Result<IndexFindings> found = check_index(host, index.value(), *judged, kind);
    if (!found) return found.failure();
    done.problems = static_cast<long>(found.value().problems.size());
    done.entries = done.held = found.value().entries;
    if (!found.value().needs_rebuild()) return done;
    const Result<Block> entries = rebuilt_entries(host, *judged, kind);
    if (!entries) return entries.failure();
    KELDRAMO_TRY(rewrite_locked(file, entries.value().bytes()));
    lock.release();
    if (const int error = file.close(); error != 0) return file.failure(FailureKind::write, error);
    done.rebuilt = true;
    done.entries = judged->count;
    return done;
  }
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

}  // namespace

Result<SupplementaryRepair> repair_supplementary(const calvex::Tree& tree,
                                                 const Findings& findings) {
  using Kind = SupplementaryRepair::Kind;
  const SupplementarySnapshot& sup = findings.supplementary;
  if (sup.consistent()) return SupplementaryRepair{Kind::consistent, sup};
  const Result<long> users_now = count_users(tree);
  if (!users_now) return users_now.failure();
  if (users_now.value() != findings.users) return SupplementaryRepair{Kind::changed, sup};
  calvex::RecordFile file = tree.supplementary_file(sup.record_size);
  KELDRAMO_TRY(file.open());
  const auto length = static_cast<std::uint64_t>(sup.length);
  const auto due = static_cast<std::uint64_t>(sup.due());
  if (length < due)
    KELDRAMO_TRY(pad_with_zeros(file, length, due));
  else
    KELDRAMO_TRY(file.cut_to(due));
  Host& host = tree.host();
  if (const int error = host.sync(file.stream().handle()); error != 0)
    return file.failure(FailureKind::write, error);
  if (const int error = file.close(); error != 0) return file.failure(FailureKind::write, error);
  const Kind kind = !sup.present ? Kind::made : length < due ? Kind::padded : Kind::cut;
  return SupplementaryRepair{kind, sup};
}

std::uint32_t users_written_by(const calvex::JournalRecord& record, const UserTable& users) {
  const auto before = static_cast<long>(record.users_length / calvex::user::record_size);
  // Never more than USERS.DAT holds after its never-written places are cut.
  if (record.progress_known)
    return static_cast<std::uint32_t>(
        std::clamp<long>(users.count - before, 0, static_cast<long>(record.users_written)));
  std::uint32_t written = 0;
  for (long n = before + 1; n <= users.count; ++n) {
    if (written >= record.name_keys.size() ||
        calvex::name_key_of_user(users.record(n)) != record.name_keys[written])
      break;
    ++written;
  }
  return written;
}

}  // namespace keldramo::check
