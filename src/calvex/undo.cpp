#include "calvex/undo.h"

#include <algorithm>
#include <cerrno>

#include "calvex/index.h"
#include "calvex/index_file.h"
#include "calvex/journal.h"
#include "calvex/layout.h"
#include "calvex/tree.h"
#include "calvex/user_files.h"
#include "util/name_key.h"

namespace keldramo::calvex {

namespace {

// Puts back the file's former bytes under the first new record (`tail`,
// which ended the file at its former `length`) and cuts it there; durably.
// The file is cut where the tail begins before the tail is written: a power
// cut or a kill between the two then leaves a file that ends sooner, never
// a record that is half the former tail and half a converted user, which
// an undo run again could not tell from a node's user.
Status restore_tail(RecordFile& file, std::uint64_t length, const std::vector<std::byte>& tail) {
  KELDRAMO_TRY(file.cut_to(length - tail.size()));
  if (!tail.empty()) {
    file.stream().position = length - tail.size();
    if (file.access().locked_write(tail.data(), tail.size(), 1, file.stream()) != 1)
      return file.failure(FailureKind::write);
  }
  if (const int error = file.access().host().sync(file.stream().handle()); error != 0)
    return file.failure(FailureKind::write, error);
  return {};
}

// A record the run was writing whose data never reached the disk, though
// its length did (a power cut): zero bytes, or, in the run's first record,
// the torn record the run wrote it over (`former`) with zeros after it.
// Nobody's user looks like either.
bool unwritten(ConstBytes one, ConstBytes former) {
  const auto zero = [](std::byte b) { return b == std::byte{0}; };
  if (std::all_of(one.begin(), one.end(), zero)) return true;
  const auto kept = static_cast<std::ptrdiff_t>(std::min(one.size(), former.size()));
  return std::equal(former.begin(), former.begin() + kept, one.begin()) &&
         std::all_of(one.begin() + kept, one.end(), zero);
}

// Every whole record of USERS.DAT after the users there before the run is
// a user the run wrote, in its place (told by the key of its name, so that
// a converted user who has logged in since is still the run's), or one it
// was writing when the power went (unwritten): a node's user added since is
// refused.
Status check_only_the_runs_records(const SharedAccess& access, RecordFile& users,
                                   const JournalRecord& record, long& removed) {
  const Result<long> count = users.count();
  if (!count) return count.failure();
  const long before = static_cast<long>(record.users_length / user::record_size);
  removed = count.value() > before ? count.value() - before : 0;
  if (static_cast<std::size_t>(removed) > record.name_keys.size())
    return Failure{FailureKind::added_after_run};
  bool foreign = false;
  KELDRAMO_TRY(read_user_records(access, users, count.value(), [&](long first, ConstBytes block) {
    for (std::size_t r = 0; r * user::record_size < block.size(); ++r) {
      const long n = first + static_cast<long>(r);
      if (n <= before) continue;
      const ConstBytes one = block.subspan(r * user::record_size, user::record_size);
      const ConstBytes former = n == before + 1 ? ConstBytes(record.users_tail) : ConstBytes();
      if (!unwritten(one, former) &&
          name_key_of_user(one) != record.name_keys[static_cast<std::size_t>(n - before - 1)])
        foreign = true;
    }
  }));
  if (foreign) return Failure{FailureKind::added_after_run};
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
  if (record.created & bit) return remove_if_created(tree, record, bit, relative, file.name().c_str());
  return save_index_file(file, former);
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
  RecordFile users = tree.user_file();
  bool users_missing = false;
  KELDRAMO_TRY(users.open_existing(users_missing));
  if (!users_missing)
    KELDRAMO_TRY(check_only_the_runs_records(tree.access(), users, record, outcome.users_removed));

  // Nothing has changed yet; from here every step can be made again.
  if (!users_missing) KELDRAMO_TRY(restore_tail(users, record.users_length, record.users_tail));
  users.close();
  RecordFile supplementary = tree.supplementary_file(1);
  bool supplementary_missing = false;
  KELDRAMO_TRY(supplementary.open_existing(supplementary_missing));
  if (!supplementary_missing)
    KELDRAMO_TRY(restore_tail(supplementary, record.supplementary_length,
                              record.supplementary_tail));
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
