#include "calvex/journal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "calvex/layout.h"
#include "util/bytes.h"
#include "util/name_key.h"

namespace keldramo::calvex {

namespace {

namespace at {
inline constexpr std::size_t magic = 0;
inline constexpr std::size_t version = 8;
inline constexpr std::size_t state = 10;
// The head: the state and the progress, written in place as one.
inline constexpr std::size_t progress = 12;
inline constexpr std::size_t users_written = 14;
inline constexpr std::size_t records_consumed = 18;
inline constexpr std::size_t head_checksum = 26;
inline constexpr std::size_t head_end = 30;
inline constexpr std::size_t created = 30;
inline constexpr std::size_t users_length = 34;
inline constexpr std::size_t supplementary_length = 42;
inline constexpr std::size_t users_appended = 50;
inline constexpr std::size_t wildcat_checksum = 54;
inline constexpr std::size_t wildcat_length = 58;
inline constexpr std::size_t users_tail_length = 66;
inline constexpr std::size_t supplementary_tail_length = 70;
inline constexpr std::size_t users_index_length = 74;
inline constexpr std::size_t alias_index_length = 78;
inline constexpr std::size_t path_length = 82;
inline constexpr std::size_t path = 84;
}  // namespace at

// Format version 1: no progress; the fields after the state come at once.
namespace at_1 {
inline constexpr std::size_t state_end = 12;
inline constexpr std::size_t shift = at::head_end - state_end;
inline constexpr std::size_t path = at::path - shift;
}  // namespace at_1

constexpr std::array<char, 8> magic{'K', 'E', 'L', 'D', 'R', 'A', 'M', 'O'};
constexpr std::uint16_t format_version = 2;
constexpr std::uint16_t format_version_1 = 1;
constexpr std::uint16_t state_starting = 0x5453;     // "ST"
constexpr std::uint16_t state_running = 0x5552;      // "RU"
constexpr std::uint16_t state_complete = 0x4F43;     // "CO"
constexpr std::uint16_t state_undoing = 0x4E55;      // "UN"
constexpr std::uint16_t progress_is_known = 0x4B50;  // "PK"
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
  switch (state) {
    case JournalState::complete:
      return state_complete;
    case JournalState::undoing:
      return state_undoing;
    default:
      return state_running;
  }
}

JournalState state_of(std::uint16_t code) {
  switch (code) {
    case state_complete:
      return JournalState::complete;
    case state_undoing:
      return JournalState::undoing;
    default:
      return JournalState::running;
  }
}

// The checksum of a journal's bytes before its checksum, the bytes from
// `skip_from` to `skip_to` (those that change in place) left out.
std::uint32_t checksum_of(ConstBytes bytes, std::size_t skip_from, std::size_t skip_to) {
  const std::uint32_t crc = crc32_update(0, bytes.first(skip_from));
  return crc32_update(crc, bytes.subspan(skip_to));
}

// Version 1 counted the state as two zero bytes.
std::uint32_t checksum_of_version_1(ConstBytes bytes) {
  const std::array<std::byte, 2> no_state{};
  std::uint32_t crc = crc32_update(0, bytes.first(at::state));
  crc = crc32_update(crc, no_state);
  return crc32_update(crc, bytes.subspan(at_1::state_end));
}

// The head's bytes: the state, the progress and their own checksum.
std::array<std::byte, at::head_end - at::state> head_bytes(std::uint16_t state, bool known,
                                                           std::uint64_t consumed,
                                                           std::uint32_t written) {
  std::array<std::byte, at::head_end - at::state> head{};
  put_u16(head, 0, state);
  put_u16(head, at::progress - at::state, known ? progress_is_known : 0);
  put_u32(head, at::users_written - at::state, written);
  put_u64(head, at::records_consumed - at::state, consumed);
  put_u32(head, at::head_checksum - at::state,
          crc32_update(0, ConstBytes(head).first(at::head_checksum - at::state)));
  return head;
}

void append(std::vector<std::byte>& to, ConstBytes bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

Failure damaged() { return Failure{FailureKind::journal_damaged, "KELDRAMO.JNL"}; }

// The journal is the program's own file: a link in its place is refused,
// never followed, so that neither its bytes nor its removal reach a file
// outside the tree.
RecordFile journal_file_of(const Tree& tree) {
  return RecordFile(tree.access(), tree.path(journal_file), "KELDRAMO.JNL", 1, false, true);
}

// The file a new journal is written in, under the same rule, named in
// messages as the journal it is to become.
RecordFile new_journal_file_of(const Tree& tree) {
  return RecordFile(tree.access(), tree.path(new_journal_file), "KELDRAMO.JNL", 1, false, true);
}

// How often the rename of a new journal into place is tried while another
// process has the journal there open.
constexpr int rename_attempts = 5;

// The progress of a head read back: unknown when its checksum does not
// match (torn), or when it cannot mean what it says.
void read_progress(ConstBytes bytes, JournalRecord& r) {
  const ConstBytes head = bytes.subspan(at::state, at::head_end - at::state);
  if (get_u32(head, at::head_checksum - at::state) !=
      crc32_update(0, head.first(at::head_checksum - at::state)))
    return;
  if (get_u16(bytes, at::progress) != progress_is_known) return;
  const std::uint32_t written = get_u32(bytes, at::users_written);
  const std::uint64_t consumed = get_u64(bytes, at::records_consumed);
  // Every user written was a record consumed (where those are known), and
  // no more users were written than the run had.
  if (written > r.name_keys.size()) return;
  if (consumed != 0 && (consumed < written || consumed > r.wildcat_length)) return;
  r.progress_known = true;
  r.users_written = written;
  r.records_consumed = consumed;
}

// The fields after the head of a journal whose frame (magic, version,
// checksum) was found sound, the fixed ones `shift` bytes lower than in
// format version 2; false when their lengths do not add up to the body.
bool read_fields(ConstBytes bytes, ConstBytes body, std::size_t shift, JournalRecord& r) {
  const auto field = [&](std::size_t offset) { return offset - shift; };
  r.created = get_u32(bytes, field(at::created));
  r.users_length = get_u64(bytes, field(at::users_length));
  r.supplementary_length = get_u64(bytes, field(at::supplementary_length));
  const std::uint64_t appended = get_u32(bytes, field(at::users_appended));
  r.wildcat_checksum = get_u32(bytes, field(at::wildcat_checksum));
  r.wildcat_length = get_u64(bytes, field(at::wildcat_length));
  const std::uint64_t lengths[] = {get_u16(bytes, field(at::path_length)),
                                   4 * appended,
                                   get_u32(bytes, field(at::users_tail_length)),
                                   get_u32(bytes, field(at::supplementary_tail_length)),
                                   get_u32(bytes, field(at::users_index_length)),
                                   get_u32(bytes, field(at::alias_index_length))};
  std::uint64_t total = at::path - shift;
  for (const std::uint64_t length : lengths) total += length;
  if (total != body.size()) return false;
  std::size_t offset = at::path - shift;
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
  return true;
}

}  // namespace

std::string wildcat_directory_of(const JournalRecord& record) {
  std::string_view path = record.wildcat_path;
  for (int part = 0; part < 2; ++part) {
    const std::size_t separator = path.find_last_of("/\\");
    if (separator == std::string_view::npos) return "WILDCATDIR";
    path = path.substr(0, separator);
  }
  return path.empty() ? std::string("/") : std::string(path);
}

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
  const auto progress = head_bytes(state_code(state), record.progress_known,
                                   record.records_consumed, record.users_written);
  std::memcpy(bytes.data() + at::state, progress.data(), progress.size());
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
  put_u32(sum, 0, checksum_of(bytes, at::state, at::head_end));
  append(bytes, sum);
  return bytes;
}

Result<JournalContent> decode_journal(std::span<const std::byte> bytes) {
  JournalContent content;
  if (bytes.empty()) return content;
  // A header of zero bytes is a journal a power cut caught being written:
  // the disk kept the length it was given but not its data. Its header is
  // durable before it can say "running", so the tree was not touched.
  const ConstBytes header = bytes.first(std::min(bytes.size(), at::state + 2));
  if (std::all_of(header.begin(), header.end(), [](std::byte b) { return b == std::byte{0}; }))
    return content;
  if (bytes.size() < at_1::path + checksum_size) return damaged();
  const std::uint16_t state = get_u16(bytes, at::state);
  // A journal being written: the run had not begun to change the tree.
  if (state == state_starting) return content;
  if (std::memcmp(bytes.data(), magic.data(), magic.size()) != 0 ||
      (state != state_running && state != state_complete && state != state_undoing))
    return damaged();
  const std::uint16_t version = get_u16(bytes, at::version);
  if (version != format_version && version != format_version_1) return damaged();
  const bool first_version = version == format_version_1;
  // The fixed fields of version 2 from their offsets; those of version 1
  // from the same offsets less the head it lacks.
  const std::size_t shift = first_version ? at_1::shift : 0;
  const std::size_t path_at = at::path - shift;
  if (bytes.size() < path_at + checksum_size) return damaged();
  const ConstBytes body = bytes.first(bytes.size() - checksum_size);
  const std::uint32_t sum = get_u32(bytes, bytes.size() - checksum_size);
  if (sum !=
      (first_version ? checksum_of_version_1(body) : checksum_of(body, at::state, at::head_end)))
    return damaged();

  JournalRecord& r = content.record;
  if (!read_fields(bytes, body, shift, r)) return damaged();
  if (!first_version) read_progress(bytes, r);
  content.state = state_of(state);
  return content;
}

std::string what_no_run_writes(const JournalRecord& record, bool alias_index_kept) {
  constexpr std::uint64_t user_size = user::record_size;
  constexpr std::uint32_t every_created_bit = created_conferences | created_file_areas |
                                              created_users | created_supplementary |
                                              created_users_index | created_alias_index;
  const std::uint64_t first = record.users_length / user_size;
  if (first > static_cast<std::uint64_t>(max_record_number))
    return "USERS.DAT's length before the run is past 32,767 records";
  if (record.name_keys.size() > static_cast<std::uint64_t>(max_record_number) - first)
    return "the converted users it names would take USERS.DAT past 32,767 records";
  // The run keeps the partial record its first user is written over, all
  // of it: a USERS.DAT that ended in part of a record is put back to that
  // length with those bytes.
  if (record.users_tail.size() > record.users_length % user_size)
    return "the bytes of USERS.DAT it keeps are longer than the partial record they stand for";
  if (record.users_tail.size() < record.users_length % user_size)
    return "the bytes of USERS.DAT it keeps are shorter than the partial record they stand for";
  if (record.supplementary_tail.size() > record.supplementary_length)
    return "the bytes of USERS.SUP it keeps are longer than USERS.SUP was";
  if (record.users_index.size() > largest_index_file ||
      record.alias_index.size() > largest_index_file)
    return "an index it keeps is longer than 32,767 entries";
  if ((record.created & ~every_created_bit) != 0) return "it names a file the run cannot create";
  if ((record.created & created_users) != 0 &&
      (record.users_length != 0 || !record.users_tail.empty()))
    return "it says the run created USERS.DAT, yet gives its length before the run";
  if ((record.created & created_supplementary) != 0 &&
      (record.supplementary_length != 0 || !record.supplementary_tail.empty()))
    return "it says the run created USERS.SUP, yet gives its length before the run";
  if ((record.created & created_users_index) != 0 && (!record.users_index.empty() || first != 0))
    return "it says the run created USERS.IDX, yet keeps its bytes or users stood before it";
  if ((record.created & created_alias_index) != 0 && !record.alias_index.empty())
    return "it says the run created ALIAS.IDX, yet keeps its bytes";
  // A run refuses an index of a part entry, and one of fewer entries than
  // users, before it writes anything.
  const auto judged = [&](const std::vector<std::byte>& index, const char* name) -> std::string {
    if (index.size() % index_entry::size != 0)
      return std::string("the ") + name + " it keeps is not a whole number of 6-byte entries";
    if (index.size() < first * index_entry::size)
      return std::string("the ") + name +
             " it keeps names fewer entries than there were users before the run";
    return {};
  };
  if ((record.created & created_users_index) == 0) {
    if (std::string what = judged(record.users_index, "USERS.IDX"); !what.empty()) return what;
  }
  if ((record.created & created_alias_index) == 0 && alias_index_kept)
    return judged(record.alias_index, "ALIAS.IDX");
  return {};
}

Result<std::unique_ptr<Journal>> Journal::open(const Tree& tree, bool create) {
  RecordFile file = journal_file_of(tree);
  bool missing = false;
  KELDRAMO_TRY(file.open_existing(missing));
  std::unique_ptr<Journal> journal(new Journal(tree, std::move(file), new_journal_file_of(tree)));
  // Nothing is made at the journal's own path until a journal is whole:
  // the lock is taken on the file the new one will be written in.
  if (missing && create) KELDRAMO_TRY(journal->new_file_.open());
  // An undo that finds no journal still clears what a killed run left.
  if (missing && !create) journal->remove_leftover();
  return journal;
}

Result<std::unique_ptr<Journal>> Journal::open_for_reading(const Tree& tree) {
  RecordFile file = journal_file_of(tree);
  bool missing = false;
  KELDRAMO_TRY(file.open_existing_for_reading(missing));
  return std::unique_ptr<Journal>(new Journal(tree, std::move(file), new_journal_file_of(tree)));
}

Journal::~Journal() {
  // A new journal file not renamed into place is no journal: it goes, so
  // that a run ended by a failure of memory leaves nothing behind either.
  if (new_file_locked_) remove_new_file();
  if (locked_ && file_.is_open())
    tree_.host().unlock_region(file_.stream().handle(), lock_offset, lock_length);
}

namespace {

// Whether an open failed because nothing is there: EACCES too, which is
// what Windows answers for a file removed while another still has it open.
bool nothing_there(int error) { return error == ENOENT || error == ENOTDIR || error == EACCES; }

}  // namespace

Result<bool> Journal::still_at(const std::string& path, RecordFile& file) {
  Host& host = tree_.host();
  const OpenResult there = host.open(path, OpenKind::read_only_no_link);
  if (there.handle == no_handle) {
    if (nothing_there(there.error)) return false;
    return Failure{FailureKind::open, "KELDRAMO.JNL", there.host_path, there.error};
  }
  const FileIdentity found = host.identity(there.handle);
  const FileIdentity locked = host.identity(file.stream().handle());
  host.close(there.handle);
  if (found.error != 0 || locked.error != 0)
    return file.failure(FailureKind::read, found.error != 0 ? found.error : locked.error);
  return same_file(found, locked);
}

Status Journal::lock_at(RecordFile& file, const std::string& path, LockKind kind) {
  Host& host = tree_.host();
  const Handle handle = file.stream().handle();
  const int error = host.lock_region(handle, lock_offset, lock_length, kind);
  if (error != 0) return Failure{FailureKind::busy, "KELDRAMO.JNL", {}, error};
  // Between this run's open and its lock, the run that held the lock may
  // have removed the file (a refused run, an undo), or renamed a new
  // journal into its place: the lock is then on a file no longer there,
  // which guards nothing. Taken for busy: running again finds the journal
  // as it now is.
  const Result<bool> there = still_at(path, file);
  if (!there || !there.value()) {
    host.unlock_region(handle, lock_offset, lock_length);
    if (!there) return there.failure();
    return Failure{FailureKind::busy, "KELDRAMO.JNL", {}, ENOENT};
  }
  return {};
}

Status Journal::lock(LockKind kind) {
  if (file_.is_open()) {
    KELDRAMO_TRY(lock_at(file_, tree_.path(journal_file), kind));
    locked_ = true;
    if (kind == LockKind::exclusive) remove_leftover();
    return {};
  }
  if (!new_file_.is_open()) return {};
  KELDRAMO_TRY(lock_at(new_file_, tree_.path(new_journal_file), LockKind::exclusive));
  new_file_locked_ = true;
  // A journal put in place since this run found none (a run that held this
  // lock renamed its own there): this run must look at it first.
  const OpenResult there = tree_.host().open(tree_.path(journal_file), OpenKind::read_only_no_link);
  if (there.handle == no_handle && nothing_there(there.error)) return {};
  remove_new_file();
  if (there.handle == no_handle)
    return Failure{FailureKind::open, "KELDRAMO.JNL", there.host_path, there.error};
  tree_.host().close(there.handle);
  return Failure{FailureKind::busy, "KELDRAMO.JNL", {}, EEXIST};
}

Result<JournalContent> Journal::read() {
  if (!file_.is_open()) return JournalContent{};
  const Result<std::int64_t> length = file_.length();
  if (!length) return length.failure();
  // The most a journal can hold, every field at its limit: the path's
  // 16-bit length, a name key per record, the former tails of USERS.DAT
  // and USERS.SUP and both former indexes at most as long as those files
  // can be. A longer file is no journal, and is not read into memory.
  constexpr std::uint64_t largest_journal = at::path + 0xFFFF + 4 * max_record_number +
                                            largest_users_file + largest_supplementary_file +
                                            2 * largest_index_file + checksum_size;
  if (static_cast<std::uint64_t>(length.value()) > largest_journal) return damaged();
  std::vector<std::byte> bytes(static_cast<std::size_t>(length.value()));
  if (bytes.empty()) return JournalContent{};
  const IoResult got = tree_.host().read_at(file_.stream().handle(), bytes, 0);
  if (got.error != 0 || got.bytes != bytes.size())
    return file_.failure(FailureKind::read, got.error);
  Result<JournalContent> content = decode_journal(bytes);
  if (content && content.value().state != JournalState::none) {
    const JournalRecord& r = content.value().record;
    version_1_ = get_u16(bytes, at::version) == format_version_1;
    if (version_1_) former_ = std::make_unique<JournalRecord>(r);
    progress_known_ = r.progress_known;
    records_consumed_ = r.records_consumed;
    users_written_ = r.users_written;
    state_ = get_u16(bytes, at::state);
  }
  return content;
}

Status Journal::write_head(std::uint16_t state) {
  Host& host = tree_.host();
  const Handle handle = file_.stream().handle();
  if (version_1_) {
    // A journal of the former version is written anew in this one: its
    // own layout has no room for the progress.
    JournalRecord record = *former_;
    record.progress_known = progress_known_;
    record.records_consumed = records_consumed_;
    record.users_written = users_written_;
    return write_whole(record, state);
  }
  const auto head = head_bytes(state, progress_known_, records_consumed_, users_written_);
  const IoResult put = host.write_at(handle, head, at::state);
  if (put.error != 0 || put.bytes != head.size())
    return file_.failure(FailureKind::write, put.error);
  if (const int error = host.sync(handle); error != 0)
    return file_.failure(FailureKind::write, error);
  state_ = state;
  return {};
}

Status Journal::write_running(const JournalRecord& record) {
  return write_whole(record, state_running);
}

Status Journal::open_new_file() {
  KELDRAMO_TRY(new_file_.open());
  if (Status locked = lock_at(new_file_, tree_.path(new_journal_file), LockKind::exclusive);
      !locked) {
    new_file_.close();
    return locked;
  }
  new_file_locked_ = true;
  return {};
}

Status Journal::rename_into_place() {
  Host& host = tree_.host();
  const RetryPolicy& policy = tree_.access().policy();
  for (int attempt = 1;; ++attempt) {
    const int error = host.rename(tree_.path(new_journal_file), tree_.path(journal_file));
    if (error == 0) return {};
    const bool in_use = error == EACCES || error == EAGAIN || error == EBUSY;
    if (!in_use || attempt >= rename_attempts) return new_file_.failure(FailureKind::write, error);
    if (file_.is_open()) {
      // A host that cannot replace a file that is open (Windows): the
      // journal there is let go of first. A run that opens it meanwhile
      // keeps the rename off, and finds the tree unchanged.
      if (locked_) host.unlock_region(file_.stream().handle(), lock_offset, lock_length);
      locked_ = false;
      file_.close();
      continue;
    }
    // Another process looks at the journal there (a check): it soon lets go.
    host.wait_ms(policy.wait_ms);
  }
}

Status Journal::write_whole(const JournalRecord& record, std::uint16_t state) {
  std::vector<std::byte> bytes = encode_journal(record, JournalState::running);
  const auto head =
      head_bytes(state, record.progress_known, record.records_consumed, record.users_written);
  std::memcpy(bytes.data() + at::state, head.data(), head.size());
  if (!new_file_locked_) KELDRAMO_TRY(open_new_file());
  Host& host = tree_.host();
  const Handle handle = new_file_.stream().handle();
  // Until the rename, the journal there (if any) is the one that counts:
  // nothing of this one needs to be in any order.
  if (const int error = host.set_length(handle, 0); error != 0)
    return new_file_.failure(FailureKind::write, error);
  const IoResult put = host.write_at(handle, bytes, 0);
  if (put.error != 0 || put.bytes != bytes.size())
    return new_file_.failure(FailureKind::write, put.error);
  if (const int error = host.sync(handle); error != 0)
    return new_file_.failure(FailureKind::write, error);
  KELDRAMO_TRY(rename_into_place());
  // The file renamed is the journal now, and holds the lock: the one it
  // replaced is let go of.
  if (file_.is_open()) {
    if (locked_) host.unlock_region(file_.stream().handle(), lock_offset, lock_length);
    file_.close();
  }
  file_.take_stream_of(new_file_);
  locked_ = true;
  new_file_locked_ = false;
  version_1_ = false;
  former_.reset();
  progress_known_ = record.progress_known;
  records_consumed_ = record.records_consumed;
  users_written_ = record.users_written;
  state_ = state;
  if (const int error = host.sync_directory(tree_.path(files::work_directory)); error != 0)
    return file_.failure(FailureKind::write, error);
  return {};
}

Status Journal::record_progress(std::uint64_t records_consumed, std::uint32_t users_written) {
  progress_known_ = true;
  records_consumed_ = records_consumed;
  users_written_ = users_written;
  return write_head(state_);
}

Status Journal::mark_complete(std::uint64_t records_consumed, std::uint32_t users_written) {
  progress_known_ = true;
  records_consumed_ = records_consumed;
  users_written_ = users_written;
  return write_head(state_complete);
}

Status Journal::mark_undoing() {
  if (state_ == state_undoing) return {};
  return write_head(state_undoing);
}

Status Journal::mark_running_again() {
  progress_known_ = false;
  records_consumed_ = 0;
  users_written_ = 0;
  return write_head(state_running);
}

bool Journal::held_by_another() {
  if (!file_.is_open() || locked_) return false;
  Host& host = tree_.host();
  const Handle handle = file_.stream().handle();
  // A shared lock: a read-only handle can take one, and it is refused
  // while another process holds the exclusive lock of lock().
  const int error = host.lock_region(handle, lock_offset, lock_length, LockKind::shared);
  if (error == 0) {
    host.unlock_region(handle, lock_offset, lock_length);
    return false;
  }
  return error == EAGAIN || error == EACCES || error == EWOULDBLOCK;
}

Status Journal::remove() {
  Host& host = tree_.host();
  const std::string path = tree_.path(journal_file);
  // Removed while the lock is still held, so that a run that opened the
  // file meanwhile and takes the lock next finds it gone (see lock()).
  int error = host.remove(path);
  if (locked_) host.unlock_region(file_.stream().handle(), lock_offset, lock_length);
  locked_ = false;
  file_.close();
  // A host that cannot remove a file open elsewhere, once it is closed.
  if (error != 0 && error != ENOENT) error = host.remove(path);
  if (error != 0 && error != ENOENT) return file_.failure(FailureKind::write, error);
  if (const int synced = host.sync_directory(tree_.path(files::work_directory)); synced != 0)
    return file_.failure(FailureKind::write, synced);
  return {};
}

void Journal::remove_new_file() {
  Host& host = tree_.host();
  const std::string path = tree_.path(new_journal_file);
  const int removed = host.remove(path);
  host.unlock_region(new_file_.stream().handle(), lock_offset, lock_length);
  new_file_locked_ = false;
  new_file_.close();
  if (removed != 0) host.remove(path);
}

void Journal::remove_leftover() {
  // A KELDRAMO.JN$ nobody holds is a killed run's: it never counted as a
  // journal, and goes. One that a run holds is that run's to keep or let go.
  bool missing = false;
  if (!new_file_.open_existing(missing) || missing) return;
  if (!lock_at(new_file_, tree_.path(new_journal_file), LockKind::exclusive)) {
    new_file_.close();
    return;
  }
  new_file_locked_ = true;
  remove_new_file();
}

void Journal::discard_if_created() {
  if (!new_file_.is_open()) return;
  // Only the process that holds the lock may take the file away: another
  // run that opened it at the same moment may be using it.
  if (!new_file_locked_) {
    new_file_.close();
    return;
  }
  remove_new_file();
}

}  // namespace keldramo::calvex
