#include "calvex/journal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "util/bytes.h"
#include "util/name_key.h"

namespace keldramo::calvex {

namespace {

namespace at {
inline constexpr std::size_t magic = 0;
inline constexpr std::size_t version = 8;
inline constexpr std::size_t state = 10;
inline constexpr std::size_t created = 12;
inline constexpr std::size_t users_length = 16;
inline constexpr std::size_t supplementary_length = 24;
inline constexpr std::size_t users_appended = 32;
inline constexpr std::size_t wildcat_checksum = 36;
inline constexpr std::size_t wildcat_length = 40;
inline constexpr std::size_t users_tail_length = 48;
inline constexpr std::size_t supplementary_tail_length = 52;
inline constexpr std::size_t users_index_length = 56;
inline constexpr std::size_t alias_index_length = 60;
inline constexpr std::size_t path_length = 64;
inline constexpr std::size_t path = 66;
}  // namespace at

constexpr std::array<char, 8> magic{'K', 'E', 'L', 'D', 'R', 'A', 'M', 'O'};
constexpr std::uint16_t format_version = 1;
constexpr std::uint16_t state_starting = 0x5453;  // "ST"
constexpr std::uint16_t state_running = 0x5552;   // "RU"
constexpr std::uint16_t state_complete = 0x4F43;  // "CO"
constexpr std::size_t checksum_size = 4;

// The lock that keeps one conversion, undo or repair at a time on a tree:
// one byte far past anything the journal holds, so that it never covers a
// byte another program reads.
constexpr std::uint64_t lock_offset = 0x4000'0000;
constexpr std::uint64_t lock_length = 1;

void put_u64(Bytes bytes, std::size_t offset, std::uint64_t value) {
  put_u32(bytes, offset, static_cast<std::uint32_t>(value));
  put_u32(bytes, offset + 4, static_cast<std::uint32_t>(value >> 32));
}

std::uint64_t get_u64(ConstBytes bytes, std::size_t offset) {
  return get_u32(bytes, offset) | static_cast<std::uint64_t>(get_u32(bytes, offset + 4)) << 32;
}

std::uint16_t state_code(JournalState state) {
  return state == JournalState::complete ? state_complete : state_running;
}

// The checksum of a journal's bytes before its checksum, the state as 0.
std::uint32_t checksum_of(ConstBytes bytes) {
  const std::array<std::byte, 2> no_state{};
  std::uint32_t crc = crc32_update(0, bytes.first(at::state));
  crc = crc32_update(crc, no_state);
  return crc32_update(crc, bytes.subspan(at::state + 2));
}

void append(std::vector<std::byte>& to, ConstBytes bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

Failure damaged() { return Failure{FailureKind::journal_damaged, "KELDRAMO.JNL"}; }

}  // namespace

std::uint64_t journal_size(const JournalRecord& record) {
  return at::path + record.wildcat_path.size() + 4 * record.name_keys.size() +
         record.users_tail.size() + record.supplementary_tail.size() + record.users_index.size() +
         record.alias_index.size() + checksum_size;
}

std::vector<std::byte> encode_journal(const JournalRecord& record, JournalState state) {
  std::vector<std::byte> bytes(at::path);
  const Bytes head(bytes);
  std::memcpy(bytes.data() + at::magic, magic.data(), magic.size());
  put_u16(head, at::version, format_version);
  put_u16(head, at::state, state_code(state));
  put_u32(head, at::created, record.created);
  put_u64(head, at::users_length, record.users_length);
  put_u64(head, at::supplementary_length, record.supplementary_length);
  put_u32(head, at::users_appended, static_cast<std::uint32_t>(record.name_keys.size()));
  put_u32(head, at::wildcat_checksum, record.wildcat_checksum);
  put_u64(head, at::wildcat_length, record.wildcat_length);
  put_u32(head, at::users_tail_length, static_cast<std::uint32_t>(record.users_tail.size()));
  put_u32(head, at::supplementary_tail_length,
          static_cast<std::uint32_t>(record.supplementary_tail.size()));
  put_u32(head, at::users_index_length, static_cast<std::uint32_t>(record.users_index.size()));
  put_u32(head, at::alias_index_length, static_cast<std::uint32_t>(record.alias_index.size()));
  put_u16(head, at::path_length, static_cast<std::uint16_t>(record.wildcat_path.size()));
  append(bytes, std::as_bytes(std::span(record.wildcat_path)));
  for (const std::uint32_t crc : record.name_keys) {
    std::array<std::byte, 4> word{};
    put_u32(word, 0, crc);
    append(bytes, word);
  }
  append(bytes, record.users_tail);
  append(bytes, record.supplementary_tail);
  append(bytes, record.users_index);
  append(bytes, record.alias_index);
  std::array<std::byte, checksum_size> sum{};
  put_u32(sum, 0, checksum_of(bytes));
  append(bytes, sum);
  return bytes;
}

Result<JournalContent> decode_journal(std::span<const std::byte> bytes) {
  JournalContent content;
  if (bytes.empty()) return content;
  if (bytes.size() < at::path + checksum_size) return damaged();
  const std::uint16_t state = get_u16(bytes, at::state);
  // A journal being written: the run had not begun to change the tree.
  if (state == state_starting) return content;
  if (std::memcmp(bytes.data(), magic.data(), magic.size()) != 0 ||
      get_u16(bytes, at::version) != format_version ||
      (state != state_running && state != state_complete))
    return damaged();
  const ConstBytes body = bytes.first(bytes.size() - checksum_size);
  if (get_u32(bytes, bytes.size() - checksum_size) != checksum_of(body)) return damaged();

  JournalRecord& r = content.record;
  r.created = get_u32(bytes, at::created);
  r.users_length = get_u64(bytes, at::users_length);
  r.supplementary_length = get_u64(bytes, at::supplementary_length);
  const std::uint64_t appended = get_u32(bytes, at::users_appended);
  r.wildcat_checksum = get_u32(bytes, at::wildcat_checksum);
  r.wildcat_length = get_u64(bytes, at::wildcat_length);
  const std::uint64_t lengths[] = {get_u16(bytes, at::path_length), 4 * appended,
                                   get_u32(bytes, at::users_tail_length),
                                   get_u32(bytes, at::supplementary_tail_length),
                                   get_u32(bytes, at::users_index_length),
                                   get_u32(bytes, at::alias_index_length)};
  std::uint64_t total = at::path;
  for (const std::uint64_t length : lengths) total += length;
  if (total != body.size()) return damaged();
  std::size_t offset = at::path;
  const auto take = [&](std::uint64_t length) {
    const ConstBytes piece = body.subspan(offset, static_cast<std::size_t>(length));
    offset += static_cast<std::size_t>(length);
    return piece;
  };
  const ConstBytes path = take(lengths[0]);
  r.wildcat_path.assign(reinterpret_cast<const char*>(path.data()), path.size());
  const ConstBytes sums = take(lengths[1]);
  for (std::size_t i = 0; i < appended; ++i) r.name_keys.push_back(get_u32(sums, 4 * i));
  const auto copy = [&](std::vector<std::byte>& into, std::uint64_t length) {
    const ConstBytes piece = take(length);
    into.assign(piece.begin(), piece.end());
  };
  copy(r.users_tail, lengths[2]);
  copy(r.supplementary_tail, lengths[3]);
  copy(r.users_index, lengths[4]);
  copy(r.alias_index, lengths[5]);
  content.state = state == state_complete ? JournalState::complete : JournalState::running;
  return content;
}

Result<std::unique_ptr<Journal>> Journal::open(const Tree& tree, bool create) {
  RecordFile file(tree.access(), tree.path(journal_file), "KELDRAMO.JNL", 1);
  bool missing = false;
  KELDRAMO_TRY(file.open_existing(missing));
  std::unique_ptr<Journal> journal(new Journal(tree, std::move(file)));
  if (missing && create) {
    KELDRAMO_TRY(journal->file_.open());
    journal->created_ = true;
  }
  return journal;
}

Result<std::unique_ptr<Journal>> Journal::open_for_reading(const Tree& tree) {
  RecordFile file(tree.access(), tree.path(journal_file), "KELDRAMO.JNL", 1);
  bool missing = false;
  KELDRAMO_TRY(file.open_existing_for_reading(missing));
  return std::unique_ptr<Journal>(new Journal(tree, std::move(file)));
}

Journal::~Journal() {
  if (locked_ && file_.is_open())
    tree_.host().unlock_region(file_.stream().handle(), lock_offset, lock_length);
}

Status Journal::lock(LockKind kind) {
  Host& host = tree_.host();
  const int error = host.lock_region(file_.stream().handle(), lock_offset, lock_length, kind);
  if (error != 0) return Failure{FailureKind::busy, "KELDRAMO.JNL", {}, error};
  locked_ = true;
  // A run refused while this one opened the file may have removed the file
  // it created before letting go of the lock: the lock taken is then on a
  // file no longer there, which guards nothing. Taken for busy: running
  // again finds the journal as it now is.
  const OpenResult there = host.open(file_.path(), OpenKind::read_only);
  if (there.handle != no_handle) {
    host.close(there.handle);
  } else if (there.error == ENOENT || there.error == ENOTDIR) {
    host.unlock_region(file_.stream().handle(), lock_offset, lock_length);
    locked_ = false;
    return Failure{FailureKind::busy, "KELDRAMO.JNL", {}, there.error};
  }
  return {};
}

Result<JournalContent> Journal::read() {
  if (!file_.is_open()) return JournalContent{};
  const Result<std::int64_t> length = file_.length();
  if (!length) return length.failure();
  std::vector<std::byte> bytes(static_cast<std::size_t>(length.value()));
  if (bytes.empty()) return JournalContent{};
  const IoResult got = tree_.host().read_at(file_.stream().handle(), bytes, 0);
  if (got.error != 0 || got.bytes != bytes.size())
    return file_.failure(FailureKind::read, got.error);
  return decode_journal(bytes);
}

Status Journal::write_state(JournalState state) { return write_state_code(state_code(state)); }

Status Journal::write_state_code(std::uint16_t state) {
  std::array<std::byte, 2> code{};
  put_u16(code, 0, state);
  Host& host = tree_.host();
  const Handle handle = file_.stream().handle();
  const IoResult put = host.write_at(handle, code, at::state);
  if (put.error != 0 || put.bytes != code.size())
    return file_.failure(FailureKind::write, put.error);
  if (const int error = host.sync(handle); error != 0)
    return file_.failure(FailureKind::write, error);
  return {};
}

Status Journal::write_running(const JournalRecord& record) {
  std::vector<std::byte> bytes = encode_journal(record, JournalState::running);
  // Written "starting" first: until the whole journal is durable, a power
  // cut leaves one that says the tree was not touched. The journal there
  // (a complete one's) is marked so before it is overwritten, since a torn
  // write may keep any of its old blocks.
  put_u16(bytes, at::state, state_starting);
  Host& host = tree_.host();
  const Handle handle = file_.stream().handle();
  const Result<std::int64_t> old_length = file_.length();
  if (!old_length) return old_length.failure();
  if (old_length.value() >= static_cast<std::int64_t>(at::state + 2))
    KELDRAMO_TRY(write_state_code(state_starting));
  if (const int error = host.set_length(handle, 0); error != 0)
    return file_.failure(FailureKind::write, error);
  const IoResult put = host.write_at(handle, bytes, 0);
  if (put.error != 0 || put.bytes != bytes.size())
    return file_.failure(FailureKind::write, put.error);
  if (const int error = host.sync(handle); error != 0)
    return file_.failure(FailureKind::write, error);
  if (const int error = host.sync_directory(tree_.path(files::work_directory)); error != 0)
    return file_.failure(FailureKind::write, error);
  written_ = true;
  return write_state(JournalState::running);
}

Status Journal::mark_complete() { return write_state(JournalState::complete); }

Status Journal::remove() {
  Host& host = tree_.host();
  if (locked_) host.unlock_region(file_.stream().handle(), lock_offset, lock_length);
  locked_ = false;
  file_.close();
  const int error = host.remove(file_.path());
  if (error != 0 && error != ENOENT) return file_.failure(FailureKind::write, error);
  if (const int synced = host.sync_directory(tree_.path(files::work_directory)); synced != 0)
    return file_.failure(FailureKind::write, synced);
  return {};
}

void Journal::discard_if_created() {
  // Only the process that holds the lock may take the file away: another
  // run that opened it at the same moment may be using it.
  if (!created_ || written_ || !locked_) return;
  Host& host = tree_.host();
  // Removed while the lock is still held, so that a run that opened the
  // file meanwhile and takes the lock next finds it gone (see lock()). A
  // host that cannot remove an open file has it removed once it is closed.
  const int removed = host.remove(file_.path());
  host.unlock_region(file_.stream().handle(), lock_offset, lock_length);
  locked_ = false;
  file_.close();
  if (removed != 0) host.remove(file_.path());
  created_ = false;
}

}  // namespace keldramo::calvex
