#include "calvex/undo.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include "calvex/index.h"
#include "calvex/index_file.h"
#include "calvex/journal.h"
#include "calvex/layout.h"
#include "calvex/tree.h"
#include "calvex/user_files.h"
#include "host/block.h"

namespace keldramo::calvex {

namespace {

constexpr std::uint64_t user_size = user::record_size;
constexpr std::uint32_t every_created_bit = created_conferences | created_file_areas |
                                            created_users | created_supplementary |
                                            created_users_index | created_alias_index;

// The refusal of a journal that does not fit the tree, naming what does not.
Failure mismatch(std::string what) {
  Failure failure{FailureKind::journal_mismatch};
  failure.detail = std::move(what);
  return failure;
}

// The way on after a refusal: the repair keeps every user there.
std::string keep_hint(std::string_view typed_directory) {
  return "To keep the tree as it is, with indexes that name every user in it: keldramo-check "
         "--repair " +
         std::string(typed_directory);
}

// What undo takes from the tree before it changes anything: every length
// the checks and the steps need, read once.
struct Found {
  bool users_missing = false;
  std::uint64_t users_length = 0;
  bool supplementary_missing = false;
  std::uint64_t supplementary_length = 0;
  std::uint64_t supplementary_record_size = 0;  // of the tree as it is now
};

// The fields of the journal against what each can mean, before the tree is
// looked at: lengths within the largest database, tails no longer than the
// partial record they stand for, created files that were empty.
std::string field_that_does_not_fit(const JournalRecord& record) {
  const std::uint64_t first = record.users_length / user_size;
  if (first > static_cast<std::uint64_t>(max_record_number))
    return "USERS.DAT's length before the run is past 32,767 records";
  if (record.name_keys.size() > static_cast<std::uint64_t>(max_record_number) - first)
    return "the converted users it names would take USERS.DAT past 32,767 records";
  if (record.users_tail.size() > record.users_length % user_size)
    return "the bytes of USERS.DAT it keeps are longer than the partial record they stand for";
  if (record.supplementary_tail.size() > record.supplementary_length)
    return "the bytes of USERS.SUP it keeps are longer than USERS.SUP was";
  const std::uint64_t most_index =
      static_cast<std::uint64_t>(max_record_number) * index_entry::size;
  if (record.users_index.size() > most_index || record.alias_index.size() > most_index)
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
  if ((record.created & created_users_index) == 0 &&
      record.users_index.size() < first * index_entry::size)
    return "the USERS.IDX it keeps names fewer entries than there were users before the run";
  return {};
}

// A file's length now, or missing.
Status length_of(RecordFile file, bool& missing, std::uint64_t& length) {
  length = 0;
  KELDRAMO_TRY(file.open_existing_for_reading(missing));
  if (missing) return {};
  const Result<std::int64_t> bytes = file.length();
  if (!bytes) return bytes.failure();
  length = static_cast<std::uint64_t>(bytes.value());
  return {};
}

// Reads [from, to) of the file a block at a time, each under a lock over
// exactly its bytes, handing each to `use`; false from `use` stops the
// reading.
Status read_range(const SharedAccess& access, RecordFile& file, std::uint64_t from,
                  std::uint64_t to, std::size_t block_size,
                  const std::function<bool(std::uint64_t at, ConstBytes bytes)>& use) {
  std::optional<Block> block = Block::allocate(access.host(), block_size);
  if (!block) return Failure{FailureKind::memory};
  for (std::uint64_t at = from; at < to; at += block_size) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(block_size, to - at));
    file.stream().position = at;
    if (const Moved read = access.locked_read(block->data(), 1, size, file.stream());
        read.items != size)
      return file.failure(FailureKind::read, read.error);
    if (!use(at, {block->data(), size})) return {};
  }
  return {};
}

// USERS.DAT against the journal: every whole record there before the run is
// still there, as many as the run is known to have written are there, and
// every whole record past the former ones is one the run wrote, in its
// place (told by its name's key, so that a converted user who has logged in
// since is still the run's), or nothing but zero bytes: a length that
// reached the disk at a power cut without its data, no user anyone added
// (in the run's first place, the torn record it was written over may show
// through instead). Gives how many records undo takes out.
Status check_users(const Tree& tree, const JournalRecord& record, const Found& found,
                   long& removed) {
  removed = 0;
  const std::uint64_t first = record.users_length / user_size;
  if (found.users_missing) {
    if ((record.created & created_users) != 0) return {};
    if (record.users_length == 0) return {};
    return mismatch("USERS.DAT is not there");
  }
  const std::uint64_t length = found.users_length;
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
  RecordFile users = tree.user_file();
  bool missing = false;
  KELDRAMO_TRY(users.open_existing_for_reading(missing));
  if (missing) return mismatch("USERS.DAT is not there");
  bool foreign = false;
  constexpr std::size_t records_per_read = 256;
  KELDRAMO_TRY(read_range(
      tree.access(), users, first * user_size, count * user_size, records_per_read * user_size,
      [&](std::uint64_t at, ConstBytes block) {
        for (std::size_t r = 0; r * user_size < block.size(); ++r) {
          const std::uint64_t k = at / user_size + r - first;  // from 0
          const ConstBytes one = block.subspan(r * user_size, user_size);
          const bool the_runs = (k < named && name_key_of_user(one) ==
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

// USERS.SUP against the journal: its bytes before the run are still there,
// and the room the run left between its former end and the first new
// record (a USERS.SUP shorter than USERS.DAT's users) still holds nothing:
// a node that wrote an existing user's record there since has written what
// undo must not cut away.
Status check_supplementary(const Tree& tree, const JournalRecord& record, const Found& found) {
  if (found.supplementary_missing) {
    if ((record.created & created_supplementary) != 0 || record.supplementary_length == 0)
      return {};
    return mismatch("USERS.SUP is not there");
  }
  if (found.supplementary_length < record.supplementary_length - record.supplementary_tail.size())
    return mismatch("USERS.SUP is shorter than it was before the run");
  const std::uint64_t first = record.users_length / user_size;
  const std::uint64_t size = found.supplementary_record_size;
  const std::uint64_t former_records_end = first * size;
  if (record.supplementary_tail.size() >
      record.supplementary_length - std::min(record.supplementary_length, former_records_end))
    return mismatch(
        "the bytes of USERS.SUP it keeps reach into the records of users there "
        "before the run");
  const std::uint64_t gap_end = std::min(found.supplementary_length, former_records_end);
  if (gap_end <= record.supplementary_length) return {};
  RecordFile supplementary = tree.supplementary_file(1);
  bool missing = false;
  KELDRAMO_TRY(supplementary.open_existing_for_reading(missing));
  if (missing) return mismatch("USERS.SUP is not there");
  bool written = false;
  constexpr std::size_t block = 64 * 1024;
  KELDRAMO_TRY(read_range(tree.access(), supplementary, record.supplementary_length, gap_end, block,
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
Status check_created_empty(const JournalRecord& record, std::uint32_t bit, RecordFile file,
                           const char* name, std::uint64_t& records) {
  records = 0;
  bool missing = false;
  std::uint64_t length = 0;
  KELDRAMO_TRY(length_of(file.with_record_size(1), missing, length));
  records = length / file.record_size();
  if ((record.created & bit) == 0 || missing || length == 0) return {};
  return mismatch(std::string(name) + " holds records, though the run created it empty");
}

// Cuts the file at its former `length` and puts back its former bytes under
// the first new record (`tail`, which ended the file there); durably. Cut
// first: a file at its former length holds none of the run's records, which
// an undo run again after a failure here can tell, whatever of the tail was
// written; a tail written first would leave the run's first record looking
// like nobody's.
Status restore_tail(RecordFile& file, std::uint64_t length, const std::vector<std::byte>& tail) {
  KELDRAMO_TRY(file.cut_to(length));
  if (!tail.empty()) {
    file.stream().position = length - tail.size();
    if (const Moved written = file.access().locked_write(tail.data(), tail.size(), 1, file.stream());
        written.items != 1)
      return file.failure(FailureKind::write, written.error);
  }
  if (const int error = file.access().host().sync(file.stream().handle()); error != 0)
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

// Every check undo makes before it changes anything.
Status check_journal_against_tree(const Tree& tree, const JournalRecord& record, long& removed) {
  if (const std::string what = field_that_does_not_fit(record); !what.empty())
    return mismatch(what);
  Found found;
  std::uint64_t conferences = 0;
  std::uint64_t file_areas = 0;
  KELDRAMO_TRY(check_created_empty(record, created_conferences, tree.conference_file(), "MCONF.DAT",
                                   conferences));
  KELDRAMO_TRY(check_created_empty(record, created_file_areas, tree.file_area_file(), "FAREA.DAT",
                                   file_areas));
  found.supplementary_record_size =
      conferences * conference_entry_size + file_areas * file_area_entry_size;
  KELDRAMO_TRY(length_of(tree.user_file(), found.users_missing, found.users_length));
  KELDRAMO_TRY(length_of(tree.supplementary_file(1), found.supplementary_missing,
                         found.supplementary_length));
  KELDRAMO_TRY(check_users(tree, record, found, removed));
  return check_supplementary(tree, record, found);
}

}  // namespace

Result<UndoOutcome> undo_conversion(Host& host, std::string_view typed_directory,
                                    const RetryPolicy& retry) {
  const Tree tree(host, typed_directory, retry);
  Result<std::unique_ptr<Journal>> opened = Journal::open(tree, false);
  if (!opened) return opened.failure();
  Journal& journal = *opened.value();
  if (!journal.exists()) return Failure{FailureKind::nothing_to_undo};
  KELDRAMO_TRY(journal.lock());
  const Result<JournalContent> content = journal.read();
  if (!content) return content.failure();
  if (content.value().state == JournalState::none) return Failure{FailureKind::nothing_to_undo};
  const JournalRecord& record = content.value().record;

  UndoOutcome outcome;
  outcome.run_was_complete = content.value().state == JournalState::complete;
  if (Status checked = check_journal_against_tree(tree, record, outcome.users_removed); !checked) {
    Failure failure = checked.failure();
    if (failure.kind == FailureKind::journal_mismatch ||
        failure.kind == FailureKind::added_after_run)
      failure.hint = keep_hint(typed_directory);
    return failure;
  }

  // Nothing has changed yet; from here every step can be made again.
  RecordFile users = tree.user_file();
  bool users_missing = false;
  KELDRAMO_TRY(users.open_existing(users_missing));
  if (!users_missing) KELDRAMO_TRY(restore_tail(users, record.users_length, record.users_tail));
  users.close();
  RecordFile supplementary = tree.supplementary_file(1);
  bool supplementary_missing = false;
  KELDRAMO_TRY(supplementary.open_existing(supplementary_missing));
  if (!supplementary_missing)
    KELDRAMO_TRY(
        restore_tail(supplementary, record.supplementary_length, record.supplementary_tail));
  supplementary.close();
  KELDRAMO_TRY(restore_index(tree, tree.users_index_file(), record, created_users_index,
                             record.users_index, files::users_index));
  KELDRAMO_TRY(restore_index(tree, tree.alias_index_file(), record, created_alias_index,
                             record.alias_index, files::alias_index));
  KELDRAMO_TRY(remove_if_created(tree, record, created_users, files::users, "USERS.DAT"));
  KELDRAMO_TRY(
      remove_if_created(tree, record, created_supplementary, files::supplementary, "USERS.SUP"));
  KELDRAMO_TRY(
      remove_if_created(tree, record, created_conferences, files::conferences, "MCONF.DAT"));
  KELDRAMO_TRY(remove_if_created(tree, record, created_file_areas, files::file_areas, "FAREA.DAT"));
  if (const int error = host.sync_directory(tree.path(files::work_directory)); error != 0)
    return Failure{FailureKind::write, "MWORK", {}, error};
  KELDRAMO_TRY(journal.remove());
  return outcome;
}

}  // namespace keldramo::calvex
