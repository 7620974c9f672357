#include "calvex/undo.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include "calvex/index.h"
#include "calvex/index_file.h"
#include "calvex/journal.h"
#include "calvex/judge.h"
#include "calvex/layout.h"
#include "calvex/tree.h"
#include "calvex/user_files.h"
#include "host/block.h"

namespace keldramo::calvex {

namespace {

constexpr std::uint64_t user_size = user::record_size;

// The cut of USERS.DAT locks from the first byte it changes to past the
// largest file of users, so that a node adding a user meanwhile waits for
// it, and what it judges under that lock cannot change before it cuts.
constexpr std::uint64_t users_reach = static_cast<std::uint64_t>(max_record_number + 1) * user_size;
// USERS.SUP's likewise: no node writes a record past the one of the
// largest record number at the largest record size.
constexpr std::uint64_t supplementary_reach =
    largest_supplementary_file + largest_supplementary_record;

// The refusal of a journal that does not fit the tree, naming what does not.
Failure mismatch(std::string what) {
  Failure failure{FailureKind::journal_mismatch};
  failure.detail = std::move(what);
  return failure;
}

// One file undo reads or changes, opened before anything changes.
struct UndoFile {
  RecordFile file;
  bool missing = false;
  std::uint64_t length = 0;
};

// Every file undo reads or changes, judged and opened before anything
// changes, so that a file it could not go on with stops it with the tree
// as it was: each file there is a regular one, and a file that is not
// there is no link that leads nowhere, which undo could neither read nor
// make again. The data files stay open for the cuts; the indexes are
// opened again by their saves.
struct UndoFiles {
  explicit UndoFiles(const Tree& tree)
      : users{tree.user_file()},
        supplementary{tree.supplementary_file(1)},
        users_index{tree.users_index_file()},
        alias_index{tree.alias_index_file()},
        conferences{tree.conference_file()},
        file_areas{tree.file_area_file()} {}

  UndoFile users;
  UndoFile supplementary;
  UndoFile users_index;
  UndoFile alias_index;
  UndoFile conferences;
  UndoFile file_areas;
};

Status open_judged(UndoFile& one, bool read_only) {
  RecordFile& file = one.file;
  KELDRAMO_TRY(read_only ? file.open_existing_for_reading(one.missing)
                         : file.open_existing(one.missing));
  if (one.missing) return {};
  const Result<std::int64_t> length = file.length();
  if (!length) return length.failure();
  one.length = static_cast<std::uint64_t>(length.value());
  return {};
}

Status open_every_file(const Tree& tree, UndoFiles& files) {
  // The one judge of a tree first: what stands in a file's place, a link
  // that leads nowhere where undo would make the file again.
  const Result<Judgement> judged = judge_tree(tree, Command::undo);
  if (!judged) return judged.failure();
  if (!judged.value().sound()) return failure_of(judged.value().findings.front());
  KELDRAMO_TRY(open_judged(files.users, false));
  KELDRAMO_TRY(open_judged(files.supplementary, false));
  KELDRAMO_TRY(open_judged(files.users_index, false));
  KELDRAMO_TRY(open_judged(files.alias_index, false));
  KELDRAMO_TRY(open_judged(files.conferences, true));
  KELDRAMO_TRY(open_judged(files.file_areas, true));
  files.users_index.file.close();
  files.alias_index.file.close();
  return {};
}

// A region of an open file locked by this process, let go of when it goes.
class HeldRegion {
 public:
  HeldRegion() = default;
  HeldRegion(const HeldRegion&) = delete;
  HeldRegion& operator=(const HeldRegion&) = delete;
  ~HeldRegion() { release(); }

  // Takes [from, to) as the retry policy allows.
  Status take(RecordFile& file, std::uint64_t from, std::uint64_t to) {
    Stream& stream = file.stream();
    stream.position = from;
    if (const Locked locked = file.access().lock_for_transfer(stream, to - from); !locked)
      return file.failure(FailureKind::write, locked.error);
    host_ = &file.access().host();
    handle_ = stream.handle();
    from_ = from;
    length_ = to - from;
    return {};
  }
  void release() {
    if (host_ != nullptr) host_->unlock_region(handle_, from_, length_);
    host_ = nullptr;
  }

 private:
  Host* host_ = nullptr;
  Handle handle_ = no_handle;
  std::uint64_t from_ = 0;
  std::uint64_t length_ = 0;
};

// The file's length now, read under a lock this process holds.
Status length_now(UndoFile& one) {
  const Result<std::int64_t> length = one.file.length();
  if (!length) return length.failure();
  one.length = static_cast<std::uint64_t>(length.value());
  return {};
}

// Reads [from, to) of the file a block at a time, under the lock this
// process holds over all of it, handing each block to `use`; false from
// `use` stops the reading.
Status read_held(RecordFile& file, std::uint64_t from, std::uint64_t to, std::size_t block_size,
                 const std::function<bool(std::uint64_t at, ConstBytes bytes)>& use) {
  Host& host = file.access().host();
  std::optional<Block> block = Block::allocate(host, block_size);
  if (!block) return Failure{FailureKind::memory};
  for (std::uint64_t at = from; at < to; at += block_size) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(block_size, to - at));
    const IoResult read = host.read_at(file.stream().handle(), {block->data(), size}, at);
    if (read.error != 0 || read.bytes != size) return file.failure(FailureKind::read, read.error);
    if (!use(at, {block->data(), size})) return {};
  }
  return {};
}

// USERS.DAT against the journal, judged under the lock of its cut: every
// whole record there before the run is still there, as many as the run is
// known to have written are there, and every whole record past the former
// ones is one the run wrote, in its place (told by its name's key, so that
// a converted user who has logged in since is still the run's), or nothing
// but zero bytes: a length that reached the disk at a power cut without its
// data, no user anyone added (in the run's first place, the torn record it
// was written over may show through instead). Gives how many records undo
// takes out.
Status check_users(const JournalRecord& record, UndoFile& users, long& removed) {
  removed = 0;
  const std::uint64_t first = record.users_length / user_size;
  if (users.missing) {
    if ((record.created & created_users) != 0) return {};
    if (record.users_length == 0) return {};
    return mismatch("USERS.DAT is not there");
  }
  const std::uint64_t length = users.length;
  if (length < record.users_length - record.users_tail.size())
    return mismatch("USERS.DAT is shorter than it was before the run");
  // At or below its former length, the file holds none of the run's
  // records: an undo cut short put it back, or the run wrote none.
  if (length <= record.users_length) return {};
  const std::uint64_t count = length / user_size;
  // No run leaves more records than the largest database holds, zero or not
  // (and none is read past them).
  if (count > static_cast<std::uint64_t>(max_record_number))
    return mismatch("USERS.DAT holds more than 32,767 records, more than any run leaves");
  // "Complete" alone does not say the run wrote all it names: a repair
  // marks an unfinished run complete to keep its users.
  const std::uint64_t reached = record.progress_known ? record.users_written : 0;
  if (count < first + reached) return mismatch("USERS.DAT is shorter than the run left it");
  // Past the point the run is known to have reached, no record is the
  // run's user: a node's user there with the name of one the run never
  // came to stays.
  const std::uint64_t named = std::min<std::uint64_t>(
      record.progress_known ? record.users_written : record.name_keys.size(),
      record.name_keys.size());
  bool foreign = false;
  constexpr std::size_t records_per_read = 256;
  KELDRAMO_TRY(read_held(users.file, first * user_size, count * user_size,
                         records_per_read * user_size, [&](std::uint64_t at, ConstBytes block) {
                           for (std::size_t r = 0; r * user_size < block.size(); ++r) {
                             const std::uint64_t k = at / user_size + r - first;  // from 0
                             const ConstBytes one = block.subspan(r * user_size, user_size);
                             const bool the_runs =
                                 (k < named && name_key_of_user(one) ==
                                                   record.name_keys[static_cast<std::size_t>(k)]) ||
                                 all_zero(one) ||
                                 (k == 0 && holds_former_tail(one, record.users_tail));
                             if (!the_runs) foreign = true;
                           }
                           return !foreign;
                         }));
  if (foreign) return Failure{FailureKind::added_after_run};
  removed = static_cast<long>(count - first);
  return {};
}

// USERS.SUP against the journal, judged under the lock of its cut: its
// bytes before the run are still there, the bytes it keeps are exactly
// those from the first new record on, and the room the run left between
// its former end and the first new record (a USERS.SUP shorter than
// USERS.DAT's users) still holds nothing: a node that wrote an existing
// user's record there since has written what undo must not cut away.
Status check_supplementary(const JournalRecord& record, UndoFile& supplementary,
                           std::uint64_t record_size) {
  if (supplementary.missing) {
    if ((record.created & created_supplementary) != 0 || record.supplementary_length == 0)
      return {};
    return mismatch("USERS.SUP is not there");
  }
  if (supplementary.length < record.supplementary_length - record.supplementary_tail.size())
    return mismatch("USERS.SUP is shorter than it was before the run");
  const std::uint64_t first = record.users_length / user_size;
  const std::uint64_t former_records_end = first * record_size;
  const std::uint64_t past_records =
      record.supplementary_length - std::min(record.supplementary_length, former_records_end);
  if (record.supplementary_tail.size() > past_records)
    return mismatch(
        "the bytes of USERS.SUP it keeps reach into the records of users there "
        "before the run");
  if (record.supplementary_tail.size() < past_records)
    return mismatch(
        "the bytes of USERS.SUP it keeps are fewer than those past the records of users there "
        "before the run");
  const std::uint64_t gap_end = std::min(supplementary.length, former_records_end);
  if (gap_end <= record.supplementary_length) return {};
  bool written = false;
  constexpr std::size_t block = 64 * 1024;
  KELDRAMO_TRY(read_held(supplementary.file, record.supplementary_length, gap_end, block,
                         [&](std::uint64_t, ConstBytes bytes) {
                           written = !all_zero(bytes);
                           return !written;
                         }));
  if (written)
    return mismatch(
        "USERS.SUP holds records of users there before the run that were "
        "written after it");
  return {};
}

// A file the run created and left empty is taken away again; one that holds
// anything was filled by someone else since.
Status check_created_empty(const JournalRecord& record, std::uint32_t bit, const UndoFile& one) {
  if ((record.created & bit) == 0 || one.missing || one.length == 0) return {};
  return mismatch(one.file.name() + " holds records, though the run created it empty");
}

// Cuts the file at its former `length` and puts back its former bytes under
// the first new record (`tail`, which ended the file there), under the lock
// this process holds over all of it; durably. Cut first: a file at its
// former length holds none of the run's records, which an undo run again
// after a failure here can tell, whatever of the tail was written; a tail
// written first would leave the run's first record looking like nobody's.
Status restore_tail(UndoFile& one, std::uint64_t length, const std::vector<std::byte>& tail) {
  RecordFile& file = one.file;
  Host& host = file.access().host();
  const Handle handle = file.stream().handle();
  if (one.length > length) {
    if (const int error = host.set_length(handle, length); error != 0)
      return file.failure(FailureKind::write, error);
  }
  if (!tail.empty()) {
    const IoResult written = host.write_at(handle, tail, length - tail.size());
    if (written.error != 0 || written.bytes != tail.size())
      return file.failure(FailureKind::write, written.error);
  }
  if (const int error = host.sync(handle); error != 0)
    return file.failure(FailureKind::write, error);
  return {};
}

Status remove_if_created(const Tree& tree, const JournalRecord& record, std::uint32_t bit,
                         const char* relative, const char* name) {
  if ((record.created & bit) == 0) return {};
  const int error = tree.host().remove(tree.path(relative));
  if (error != 0 && error != ENOENT) return Failure{FailureKind::write, name, {}, error};
  return {};
}

Status restore_index(const Tree& tree, RecordFile file, const JournalRecord& record,
                     std::uint32_t bit, const std::vector<std::byte>& former,
                     const char* relative) {
  if (record.created & bit)
    return remove_if_created(tree, record, bit, relative, file.name().c_str());
  return save_index_file(file, former);
}

// The undo itself, once the journal is read and locked: every file opened
// and judged, USERS.DAT and USERS.SUP judged again under the locks of their
// cuts, the journal marked undoing, and only then the changes. The locks of
// the cuts are held until both indexes are put back, so that no node can
// add a user whose entries the former indexes would then lack.
Status undo_tree(const Tree& tree, Journal& journal, const JournalContent& content,
                 UndoOutcome& outcome, bool& begun) {
  const JournalRecord& record = content.record;
  UndoFiles files(tree);
  KELDRAMO_TRY(open_every_file(tree, files));
  const Result<SystemData> system = tree.read_system_data(OpenKind::read_only);
  if (!system) return system.failure();
  if (const std::string what =
          what_no_run_writes(record, system.value().alias_index_enabled() != 0);
      !what.empty())
    return mismatch(what);
  KELDRAMO_TRY(check_created_empty(record, created_conferences, files.conferences));
  KELDRAMO_TRY(check_created_empty(record, created_file_areas, files.file_areas));
  const std::uint64_t record_size =
      files.conferences.length / conference_record_size * conference_entry_size +
      files.file_areas.length / file_area_record_size * file_area_entry_size;

  HeldRegion users_cut;
  if (!files.users.missing) {
    const std::uint64_t from = record.users_length / user_size * user_size;
    KELDRAMO_TRY(users_cut.take(files.users.file, from,
                                std::max(users_reach, files.users.length + user_size)));
    KELDRAMO_TRY(length_now(files.users));
  }
  KELDRAMO_TRY(check_users(record, files.users, outcome.users_removed));
  HeldRegion supplementary_cut;
  if (!files.supplementary.missing) {
    const std::uint64_t from =
        record.supplementary_length -
        std::min(record.supplementary_length,
                 static_cast<std::uint64_t>(record.supplementary_tail.size()));
    KELDRAMO_TRY(supplementary_cut.take(
        files.supplementary.file, std::min(from, files.supplementary.length),
        std::max(supplementary_reach, files.supplementary.length) + largest_supplementary_record));
    KELDRAMO_TRY(length_now(files.supplementary));
  }
  KELDRAMO_TRY(check_supplementary(record, files.supplementary, record_size));

  // Nothing has changed yet. From here every step can be made again, and
  // the journal says that an undo is under way until the last of them.
  KELDRAMO_TRY(journal.mark_undoing());
  begun = true;
  if (!files.users.missing)
    KELDRAMO_TRY(restore_tail(files.users, record.users_length, record.users_tail));
  if (!files.supplementary.missing)
    KELDRAMO_TRY(
        restore_tail(files.supplementary, record.supplementary_length, record.supplementary_tail));
  KELDRAMO_TRY(restore_index(tree, tree.users_index_file(), record, created_users_index,
                             record.users_index, files::users_index));
  KELDRAMO_TRY(restore_index(tree, tree.alias_index_file(), record, created_alias_index,
                             record.alias_index, files::alias_index));
  supplementary_cut.release();
  users_cut.release();
  // Closed before the files the run created are removed: a host that
  // cannot remove an open file must be able to remove them.
  for (UndoFile* one : {&files.users, &files.supplementary, &files.conferences, &files.file_areas})
    one->file.close();
  KELDRAMO_TRY(remove_if_created(tree, record, created_users, files::users, "USERS.DAT"));
  KELDRAMO_TRY(
      remove_if_created(tree, record, created_supplementary, files::supplementary, "USERS.SUP"));
  KELDRAMO_TRY(
      remove_if_created(tree, record, created_conferences, files::conferences, "MCONF.DAT"));
  KELDRAMO_TRY(remove_if_created(tree, record, created_file_areas, files::file_areas, "FAREA.DAT"));
  if (const int error = tree.host().sync_directory(tree.path(files::work_directory)); error != 0)
    return Failure{FailureKind::write, "MWORK", {}, error};
  return journal.remove();
}

}  // namespace

Result<UndoOutcome> undo_conversion(Host& host, std::string_view typed_directory,
                                    const RetryPolicy& retry, UndoReached& reached) {
  reached = {};
  const Tree tree(host, typed_directory, retry);
  Result<std::unique_ptr<Journal>> opened = Journal::open(tree, false);
  if (!opened) return opened.failure();
  Journal& journal = *opened.value();
  if (!journal.exists()) return Failure{FailureKind::nothing_to_undo};
  KELDRAMO_TRY(journal.lock());
  const Result<JournalContent> content = journal.read();
  if (!content) return content.failure();
  const JournalState state = content.value().state;
  if (state == JournalState::none) return Failure{FailureKind::nothing_to_undo};

  UndoOutcome outcome;
  outcome.run_was_complete = state == JournalState::complete;
  reached.begun_before = state == JournalState::undoing;
  KELDRAMO_TRY(undo_tree(tree, journal, content.value(), outcome, reached.begun));
  return outcome;
}

}  // namespace keldramo::calvex
