/*
 * Holds a Calvex user database open for one conversion. start_up reads the system data, counts
 * conferences, file areas and users, and loads both indexes, in that order because each step sizes
 * or steers the next. A run then calls describe_for_undo while the old bytes are still in place,
 * writes a user and its supplementary record, appends their index entries, and at the end sorts
 * and saves both indexes. existing_user_count_ and users_written_ tie it together: their sum is
 * the number of index entries in use, and it feeds the guard against users added by someone else.
 */
#include "calvex/database.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "calvex/index_file.h"
#include "calvex/layout.h"
#include "calvex/sort.h"
#include "calvex/user_files.h"
#include "util/text.h"

namespace keldramo::calvex {

// tree_ is declared before the two record files, so it is bound by the time they are made from it.
// The supplementary file gets record size 0 only as a placeholder: its real size is known once
// start_up has counted both parts. The write check captures this, so the object must stay at one
// address; it is held by pointer and cannot be copied.
Database::Database(std::unique_ptr<Tree> own_tree, const Tree& tree, const OpenOptions& options)
    : own_tree_(std::move(own_tree)),
      tree_(tree),
      create_missing_(options.create_missing && !options.read_only),
      read_only_(options.read_only),
      resumed_(options.resumed),
      user_file_(tree_.user_file()),
      supplementary_file_(tree_.supplementary_file(0)),
      users_added_{[this](Stream& stream) { return no_users_added(stream); },
                   FailureKind::users_added} {}

Result<std::unique_ptr<Database>> Database::open(Host& host, std::string_view typed_directory,
                                                 const OpenOptions& options) {
  auto tree = std::make_unique<Tree>(host, typed_directory, options.retry);
  // Taken before the move below: the Tree stays where it is on the heap when its unique_ptr
  // changes hands, so the reference still holds inside the database.
  const Tree& bound = *tree;
  std::unique_ptr<Database> database(new Database(std::move(tree), bound, options));
  KELDRAMO_TRY(database->start_up());
  return database;
}

Result<std::unique_ptr<Database>> Database::open(const Tree& tree, const OpenOptions& options) {
  // With no tree of its own, the database destroys none: the caller's tree is only referred to.
  std::unique_ptr<Database> database(new Database(nullptr, tree, options));
  KELDRAMO_TRY(database->start_up());
  return database;
}

Status Database::open_at_start(RecordFile& file, std::uint32_t created_bit, bool& missing) {
  missing = false;
  if (create_missing_) {
    KELDRAMO_TRY(file.open());
    // The bit is noted but `missing` stays false: the file is there now with an open stream, so
    // the caller can count it, and finds it empty.
    if (file.created()) missing_ |= created_bit;
    return {};
  }
  KELDRAMO_TRY(read_only_ ? file.open_existing_for_reading(missing) : file.open_existing(missing));
  if (!missing) return {};
  // Made later, once the journal is written: a link left in its place,
  // leading nowhere, is refused now, while refusing costs nothing.
  if (const int error = tree_.host().check_writable(file.path()); error == ELOOP)
    return file.failure(FailureKind::open, error);
  // Both ways of opening end with the same bit set, so missing_files() tells of the file whether
  // it was made at once or is still to be made.
  missing_ |= created_bit;
  return {};
}

namespace {

// Whole records of one of the two files, which is closed again.
Result<long> count_part(const Tree& tree, RecordFile file, long most, bool read_only,
                        WhenMissing when_missing, bool& missing, std::string& missing_path) {
  missing = false;
  if (when_missing == WhenMissing::create) {
    KELDRAMO_TRY(file.open());
    // Made just now, the file still counts as missing for the caller, which turns this into its
    // created bit.
    missing = file.created();
  } else {
    KELDRAMO_TRY(read_only ? file.open_existing_for_reading(missing) : file.open_existing(missing));
  }
  if (missing) {
    // Both counts share this string, so the path of the first missing file is kept when the second
    // is missing too.
    if (missing_path.empty()) missing_path = file.host_path();
    if (when_missing == WhenMissing::create) return 0L;
    // A link left in its place, leading nowhere, is told as such; a file
    // made later would not be made through it.
    if (const int error = tree.host().check_writable(file.path()); error == ELOOP)
      return file.failure(FailureKind::open, error);
    // Comes after the link check, so that a dangling link is told as ELOOP and only a file truly
    // absent as ENOENT.
    if (when_missing == WhenMissing::refuse) return file.failure(FailureKind::open, ENOENT);
    return 0L;
  }
  Result<long> count = file.count();
  // A file of exactly `most` records still passes.
  if (count && count.value() > most) return file.failure(FailureKind::damaged);
  return count;
}

}  // namespace

Failure too_many_existing(long records) {
  Failure failure{FailureKind::too_many_existing};
  failure.lines = {"  USERS.DAT holds " + grouped(records) + " records"};
  return failure;
}

// Conferences are counted first, and a failure there returns before the file areas are opened. One
// `missing` serves both calls because count_part resets it each time.
Result<SupplementaryParts> count_supplementary_parts(const Tree& tree, bool read_only,
                                                     WhenMissing when_missing) {
  SupplementaryParts parts;
  bool missing = false;
  const Result<long> conferences =
      count_part(tree, tree.conference_file(), most_conferences, read_only, when_missing, missing,
                 parts.first_missing_path);
  if (!conferences) return conferences.failure();
  parts.conferences = conferences.value();
  if (missing) parts.missing |= created_conferences;
  const Result<long> file_areas =
      count_part(tree, tree.file_area_file(), most_file_areas, read_only, when_missing, missing,
                 parts.first_missing_path);
  if (!file_areas) return file_areas.failure();
  parts.file_areas = file_areas.value();
  if (missing) parts.missing |= created_file_areas;
  return parts;
}

// The order matters: the system data says whether there is an alias index file, the counts give
// the supplementary record size, and the user count, corrected on a resume, decides how many index
// entries are loaded. A failure leaves the object half set up, and both forms of open then destroy
// it.
Status Database::start_up() {
  Host& host = tree_.host();
  Result<SystemData> system =
      tree_.read_system_data(read_only_ ? OpenKind::read_only : OpenKind::read_write);
  if (!system) return system.failure();
  system_data_ = system.value();

  const Result<SupplementaryParts> parts = count_supplementary_parts(
      tree_, read_only_, create_missing_ ? WhenMissing::create : WhenMissing::note);
  if (!parts) return parts.failure();
  conference_count_ = parts.value().conferences;
  file_area_count_ = parts.value().file_areas;
  missing_ |= parts.value().missing;

  // With 3 conferences of 10 bytes and 5 file areas of 2 bytes the blocks take 30 and 10 bytes,
  // and a supplementary record is 40 bytes long.
  const std::size_t conference_bytes = conference_entry_size * conference_count_;
  const std::size_t file_area_bytes = file_area_entry_size * file_area_count_;
  supplementary_record_size_ = parts.value().record_size();
  if (conference_count_ != 0 && !conference_part_.resize(host, conference_bytes))
    return Failure{FailureKind::memory};
  if (file_area_count_ != 0 && !file_area_part_.resize(host, file_area_bytes))
    return Failure{FailureKind::memory};

  bool missing = false;
  KELDRAMO_TRY(open_at_start(user_file_, created_users, missing));
  // A file only noted as missing has no stream to count, so it stands for zero users.
  Result<long> users = missing ? Result<long>(0L) : user_file_.count();
  if (!users) return users.failure();
  existing_user_count_ = users.value();
  // Kept apart from existing_user_count_, which a resume may lower below; the difference is
  // never_written_records().
  records_at_start_ = existing_user_count_;
  if (existing_user_count_ > max_record_number) return too_many_existing(existing_user_count_);
  if (resumed_ != nullptr) {
    // A journal an undo would refuse is none a resume goes on from either;
    // judged before anything is taken from it.
    if (std::string what = what_no_run_writes(*resumed_, alias_index_enabled()); !what.empty()) {
      Failure impossible{FailureKind::journal_impossible};
      impossible.detail = std::move(what);
      return impossible;
    }
    // Must run before the indexes are loaded, since it may lower the count they are sized and
    // filled by.
    KELDRAMO_TRY(leave_out_never_written());
    KELDRAMO_TRY(note_missing_indexes());
  }
  if (existing_user_count_ != 0)
    KELDRAMO_TRY(resumed_ != nullptr ? load_resumed_indexes() : load_user_indexes());

  // Made anew now that the record size is known; the one from the constructor had size 0 and was
  // never opened.
  supplementary_file_ = tree_.supplementary_file(supplementary_record_size_);
  return open_at_start(supplementary_file_, created_supplementary, missing);
}

Status Database::create_missing_files() {
  const std::uint32_t data_files =
      created_conferences | created_file_areas | created_users | created_supplementary;
  // Missing index files alone give nothing to do here: saving the indexes is what writes them.
  if ((missing_ & data_files) == 0) return {};
  if (missing_ & created_conferences) {
    RecordFile file = tree_.conference_file();
    KELDRAMO_TRY(file.open());
  }
  if (missing_ & created_file_areas) {
    RecordFile file = tree_.file_area_file();
    KELDRAMO_TRY(file.open());
  }
  // A file found at start-up keeps the stream it has; only one noted as missing is opened, and so
  // created, here.
  if (!user_file_.is_open()) KELDRAMO_TRY(user_file_.open());
  if (!supplementary_file_.is_open()) KELDRAMO_TRY(supplementary_file_.open());
  // The new files' entries must outlast a power cut as the journal does.
  const int error = tree_.host().sync_directory(tree_.path(files::work_directory));
  if (error != 0) return Failure{FailureKind::write, "MWORK", {}, error};
  return {};
}

Status Database::read_existing_users(
    const std::function<void(long first, ConstBytes records)>& use) {
  // With no users USERS.DAT may not even be open, so it is not touched.
  if (existing_user_count_ == 0) return {};
  return read_user_records(tree_.access(), user_file_, existing_user_count_, use);
}

// Both files must be open, as their streams are used directly. No error is reported from here;
// sync_user_files is the call that returns one.
void Database::start_writing_back_user_files() {
  for (RecordFile* file : {&user_file_, &supplementary_file_})
    tree_.host().start_writeback(file->stream().handle());
}

Status Database::sync_user_files() {
  for (RecordFile* file : {&user_file_, &supplementary_file_}) {
    // The first failure ends the loop, so after an error on USERS.DAT nothing is known of
    // USERS.SUP.
    if (const int error = tree_.host().sync(file->stream().handle()); error != 0)
      return file->failure(FailureKind::write, error);
  }
  return {};
}

Status Database::load_user_indexes() {
  Host& host = tree_.host();
  const auto count = static_cast<std::size_t>(existing_user_count_);
  // Room first, for exactly one entry a user: the entries are then put in by number, counted from
  // 1.
  if (!users_index_.grow(host, count)) return Failure{FailureKind::memory};
  if (!alias_index_.grow(host, count)) return Failure{FailureKind::memory};
  KELDRAMO_TRY(load_index_file(tree_.users_index_file(), users_index_, existing_user_count_,
                               create_missing_, read_only_));
  if (alias_index_enabled())
    return load_index_file(tree_.alias_index_file(), alias_index_, existing_user_count_,
                           create_missing_, read_only_);
  // Without an alias index file of the system's own, the existing users'
  // alias entries come from their records, so the saved ALIAS.IDX names
  // every user correctly.
  return read_user_records(tree_.access(), user_file_, existing_user_count_,
                           [this](long first, ConstBytes records) {
                             each_user_record(first, records, [this](long n, ConstBytes one) {
                               alias_index_.set(n, alias_key_of_user(one));
                             });
                           });
}

// The users of a resumed run stop before the places of the run a power cut
// left never written: they are no users, and the resume writes its next
// user in the first of them.
Status Database::leave_out_never_written() {
  // The smaller value is taken before narrowing to long, so a huge length in the journal cannot
  // overflow it. `before` is the number of whole user records there when the interrupted run
  // began.
  const auto before = static_cast<long>(std::min<std::uint64_t>(
      resumed_->users_length / user::record_size, static_cast<std::uint64_t>(max_record_number)));
  if (existing_user_count_ <= before) return {};
  NeverWrittenPlaces places(before, resumed_->users_tail, resumed_->name_keys);
  KELDRAMO_TRY(read_user_records(
      tree_.access(), user_file_, existing_user_count_, [&](long first, ConstBytes records) {
        each_user_record(first, records, [&](long n, ConstBytes one) { places.see(n, one); });
      }));
  // If 107 records are there and the first place never written is 105, the count becomes 104 and
  // never_written_records() gives 3.
  existing_user_count_ = places.from(existing_user_count_) - 1;
  return {};
}

// The files are opened only to learn whether they are there, and closed again with the array. The
// alias index is looked for even when the system keeps none, because the run saves it in either
// case.
Status Database::note_missing_indexes() {
  std::pair<RecordFile, std::uint32_t> indexes[] = {
      {tree_.users_index_file(), created_users_index},
      {tree_.alias_index_file(), created_alias_index}};
  for (auto& [file, bit] : indexes) {
    bool missing = false;
    KELDRAMO_TRY(file.open_existing_for_reading(missing));
    if (missing) missing_ |= bit;
  }
  return {};
}

Status Database::load_resumed_indexes() {
  Host& host = tree_.host();
  const auto count = static_cast<std::size_t>(existing_user_count_);
  if (!users_index_.grow(host, count)) return Failure{FailureKind::memory};
  if (!alias_index_.grow(host, count)) return Failure{FailureKind::memory};
  // Splits the users in two: with 100 before the interrupted run and 104 now, entries 1 to 100
  // come from the journal and 101 to 104 from the records. Without an alias index file all 104
  // alias entries come from the records.
  const long before = std::min<long>(existing_user_count_,
                                     static_cast<long>(resumed_->users_length / user::record_size));
  const auto from_journal = [&](UserIndex& index, const std::vector<std::byte>& former,
                                const char* name) -> Status {
    const std::size_t bytes = static_cast<std::size_t>(before) * index_entry::size;
    // As a load of fewer entries than users fails.
    if (former.size() < bytes) return Failure{FailureKind::read, name};
    // The entries keep the order they had in the journal, which need not be that of the user
    // numbers; sorting before the save orders old and new together.
    std::copy_n(former.begin(), bytes, index.data());
    return {};
  };
  KELDRAMO_TRY(from_journal(users_index_, resumed_->users_index, "USERS.IDX"));
  const bool alias_file = alias_index_enabled();
  if (alias_file) KELDRAMO_TRY(from_journal(alias_index_, resumed_->alias_index, "ALIAS.IDX"));
  return read_user_records(tree_.access(), user_file_, existing_user_count_,
                           [&](long first, ConstBytes records) {
                             each_user_record(first, records, [&](long n, ConstBytes one) {
                               if (n > before) users_index_.set(n, name_key_of_user(one));
                               if (n > before || !alias_file)
                                 alias_index_.set(n, alias_key_of_user(one));
                             });
                           });
}

// Both indexes are counted whole, since saving writes the existing users' entries again: 1000
// users and 50 new ones need 50 records of each kind and 2 times 1050 index entries. `new_users`
// must not be negative, as it would wrap to a huge unsigned number.
std::uint64_t Database::space_needed(long new_users, std::uint64_t more_bytes) const {
  const auto users = static_cast<std::uint64_t>(new_users);
  const std::uint64_t total = static_cast<std::uint64_t>(existing_user_count_) + users;
  return users * (user::record_size + supplementary_record_size_) + 2 * total * index_entry::size +
         more_bytes;
}

// Test for a negative result before comparing with space_needed, which is unsigned: an errno value
// converted to it would pass for an enormous amount of space.
std::int64_t Database::free_space() const {
  return tree_.host().free_space(tree_.path(files::work_directory));
}

namespace {

// A file's length and its bytes from `from` on; nothing of a file not open,
// nor of more than `largest` bytes.
Status length_and_tail(RecordFile& file, std::uint64_t from, std::uint64_t largest,
                       std::uint64_t& length, std::vector<std::byte>& tail) {
  // Cleared first, so that a file not open leaves length 0 and no bytes, whatever the record held
  // before.
  length = 0;
  tail.clear();
  if (!file.is_open()) return {};
  const Result<std::int64_t> bytes = file.length();
  if (!bytes) return bytes.failure();
  length = static_cast<std::uint64_t>(bytes.value());
  Result<std::vector<std::byte>> read = file.read_from(from, largest);
  if (!read) return read.failure();
  tail = std::move(read.value());
  return {};
}

// An index file whole; `missing` when it is not there.
Status whole_index(RecordFile file, bool read_only, bool& missing, std::vector<std::byte>& bytes) {
  KELDRAMO_TRY(read_only ? file.open_existing_for_reading(missing) : file.open_existing(missing));
  // A missing index and an empty one both give no bytes; only `missing` tells them apart.
  bytes.clear();
  if (missing) return {};
  Result<std::vector<std::byte>> read = file.read_from(0, largest_index_file);
  if (!read) return read.failure();
  bytes = std::move(read.value());
  return {};
}

// An index the system keeps that ends in part of an entry is no index the
// run can put back as it was: an undo would not trust the journal's copy.
// The repair rebuilds it.
Status part_entry_refused(const std::vector<std::byte>& index, const char* name) {
  // An empty index passes, and so does a missing one, which was read as no bytes.
  if (index.size() % index_entry::size == 0) return {};
  Failure failure{FailureKind::read, name};
  failure.reason = "part of an entry after its last whole one";
  return failure;
}

}  // namespace

// Call it before the first record is written, while the bytes to be covered are still the old
// ones. The tails start right after the last counted user: with 100 users, at byte 100 times the
// record size, so a file ending exactly there has an empty tail.
Status Database::describe_for_undo(JournalRecord& record) {
  record.created = missing_;
  const auto existing = static_cast<std::uint64_t>(existing_user_count_);
  KELDRAMO_TRY(length_and_tail(user_file_, existing * user::record_size, largest_users_file,
                               record.users_length, record.users_tail));
  KELDRAMO_TRY(length_and_tail(supplementary_file_, existing * supplementary_record_size_,
                               largest_supplementary_file, record.supplementary_length,
                               record.supplementary_tail));
  bool missing = false;
  KELDRAMO_TRY(whole_index(tree_.users_index_file(), read_only_, missing, record.users_index));
  if (missing) record.created |= created_users_index;
  KELDRAMO_TRY(part_entry_refused(record.users_index, "USERS.IDX"));
  KELDRAMO_TRY(whole_index(tree_.alias_index_file(), read_only_, missing, record.alias_index));
  if (missing) record.created |= created_alias_index;
  // Checked only when the system keeps this index: otherwise the alias entries are built from the
  // user records, not from the file.
  if (alias_index_enabled()) KELDRAMO_TRY(part_entry_refused(record.alias_index, "ALIAS.IDX"));
  // Carries the index bits back, so that missing_files() tells of them too; after a failure above,
  // missing_ is unchanged.
  missing_ = record.created;
  return {};
}

Status Database::reserve_index_entries(long total) {
  const auto entries = static_cast<std::size_t>(total);
  if (!users_index_.grow(tree_.host(), entries)) return Failure{FailureKind::memory};
  // Has a failure kind of its own, so the caller can tell which index ran out of memory. The users
  // index keeps the room it has already gained.
  if (!alias_index_.grow(tree_.host(), entries)) return Failure{FailureKind::alias_index_memory};
  return {};
}

// True while USERS.DAT holds no whole record this run did not count or
// write. One length query: the price of the guard on every user.
bool Database::no_users_added(Stream& stream) const {
  const std::int64_t length = tree_.host().file_length(stream.handle());
  if (length < 0) return true;  // unknown: the write's own checks decide
  // The division drops a partial record at the end. With 100 users and 3 written, up to 103 whole
  // records pass. On a resume that found 107 records and counted 104, the limit stays 107 until
  // more than 3 are written, so the places still to be overwritten raise no alarm and a 108th
  // record does.
  return length / static_cast<std::int64_t>(user::record_size) <=
         std::max(existing_user_count_ + users_written_, records_at_start_);
}

Status Database::write_user_record(long n, ConstBytes user_record) {
  const std::array<RecordPart, 1> parts{{{user_record.data(), user_record.size(), 1}}};
  KELDRAMO_TRY(user_file_.write(n, parts, &users_added_));
  // Counted only after the write succeeded: the check made during the write must still see the
  // number of users before this one.
  ++users_written_;
  return {};
}

// The record is two runs of zero entries, conferences before file areas, together
// supplementary_record_size_ bytes. A count of zero makes its run empty.
Status Database::write_supplementary_record(long n) {
  const std::array<RecordPart, 2> parts{{
      {conference_part_.data(), conference_entry_size, static_cast<std::size_t>(conference_count_)},
      {file_area_part_.data(), file_area_entry_size, static_cast<std::size_t>(file_area_count_)},
  }};
  return supplementary_file_.write(n, parts);
}

// Sets the entries but does not count them: index_entry_count() grows through write_user_record,
// so both calls are needed for a user to be sorted and saved.
Status Database::append_index_entries(long n, ConstBytes user_record) {
  // The plan made room for every user to come: growing is for more.
  const auto entries = static_cast<std::size_t>(n);
  if (entries > users_index_.capacity() || entries > alias_index_.capacity())
    KELDRAMO_TRY(reserve_index_entries(n));
  users_index_.set(n, name_key_of_user(user_record));
  alias_index_.set(n, alias_key_of_user(user_record));
  return {};
}

Status Database::complete_supplementary_record(long n) {
  const Result<std::int64_t> length = supplementary_file_.length();
  if (!length) return length.failure();
  // Where record n ends, as n counts from 1. With 40-byte records and n = 3 that is byte 120: a
  // file of 80 or 100 bytes gets the whole record written, one of 120 is left alone.
  const auto due = static_cast<std::uint64_t>(n) * supplementary_record_size_;
  if (static_cast<std::uint64_t>(length.value()) >= due) return {};
  return write_supplementary_record(n);
}

// The same test as the one within each user write, for use once the last user is written, when no
// further write would notice a record added since.
Status Database::check_no_users_added() {
  if (!no_users_added(user_file_.stream())) return Failure{FailureKind::users_added};
  return {};
}

void Database::sort_users_index() {
  // Sorts only the entries in use; room reserved for users not written stays out. Sort after the
  // last append and before the save, which writes the entries in the order they have in memory.
  sort_index(tree_.host(), users_index_.data(), index_entry_count());
}

void Database::sort_alias_index() {
  sort_index(tree_.host(), alias_index_.data(), index_entry_count());
}

Status Database::save_users_index() {
  return save_index_file(tree_.users_index_file(), users_index_.entries(index_entry_count()));
}

Status Database::save_alias_index() {
  // Saved whether or not the system keeps an alias index file, as the entries in memory are
  // complete either way.
  return save_index_file(tree_.alias_index_file(), alias_index_.entries(index_entry_count()));
}

}  // namespace keldramo::calvex
