#include "calvex/conversion.h"

#include <array>
#include <cerrno>
#include <string>
#include <utility>

#include "calvex/index.h"
#include "calvex/judge.h"
#include "calvex/layout.h"
#include "calvex/user_files.h"

namespace keldramo::calvex {

namespace {

// The policy with every wait handed to `on_wait`.
RetryPolicy telling_waits(RetryPolicy policy, std::function<bool(const WaitNotice&)> on_wait) {
  policy.on_wait = std::move(on_wait);
  return policy;
}

std::string_view name_in(ConstBytes user_record) {
  return get_text(user_record.subspan(user::name, user::name_room), 0);
}

}  // namespace

Conversion::Conversion(Host& host, std::string_view typed_directory,
                       const ConversionOptions& options, ConversionProgress& progress)
    : host_(host),
      progress_(progress),
      wait_ms_(options.retry.wait_ms),
      tree_(host, typed_directory,
            telling_waits(options.retry,
                          [this](const WaitNotice& notice) { return on_wait(notice); })),
      read_only_(options.read_only),
      resume_(options.resume) {}

bool Conversion::on_wait(const WaitNotice& notice) {
  if (host_.interrupt_pending() && !stop_wait(notice.host_path)) return false;
  // Output goes out before every wait, and a wait that has lasted a while
  // is shown, so that a sysop sees why nothing moves.
  if (wait_to_tell(notice, wait_ms_))
    progress_.waiting(notice.host_path, (notice.left_ms + 999) / 1000);
  progress_.flush();
  return true;
}

bool Conversion::stop_wait(std::string_view host_path) {
  // Before the first write the wait is given up at once: the run ends with
  // nothing changed.
  if (!begun_) {
    if (!stop_told_) {
      stop_told_ = true;
      progress_.stopping_before_writing();
    }
    return false;
  }
  const bool stop = writing_ == Writing::user_record;
  if (!stop_told_) {
    stop_told_ = true;
    progress_.stopping(writing_, host_path, writing_name_);
  }
  return !stop;
}

void Conversion::tell_stopping_before_writing() {
  if (stop_told_) return;
  stop_told_ = true;
  progress_.stopping_before_writing();
}

Conversion::~Conversion() = default;

void Conversion::open_journal() {
  Result<std::unique_ptr<Journal>> journal =
      read_only_ ? Journal::open_for_reading(tree_) : Journal::open(tree_, true);
  if (!journal) {
    journal_failure_ = journal.failure();
    return;
  }
  journal_ = std::move(journal.value());
}

Status Conversion::lock_journal() {
  return journal_->lock(read_only_ ? LockKind::shared : LockKind::exclusive);
}

Status Conversion::read_journal() {
  Result<JournalContent> content = journal_->read();
  if (!content) return content.failure();
  former_ = std::move(content.value());
  return {};
}

Status Conversion::start_up() {
  OpenOptions options;
  options.create_missing = false;
  options.read_only = read_only_;
  options.resumed = resume_ ? &former_.record : nullptr;
  Result<std::unique_ptr<Database>> database = Database::open(tree_, options);
  if (!database) return database.failure();
  database_ = std::move(database.value());
  return {};
}

Status Conversion::journal_status() const {
  if (!journal_failure_) return {};
  const int error = journal_failure_->error;
  // A look only is refused for what stands in the journal's place, as the
  // run is; not for what it may not do there.
  if (read_only_) {
    if (stands_in_place_of_file(error)) return *journal_failure_;
    return {};
  }
  // Without MWORK, the first file the start-up would have created there.
  if (error == ENOENT || error == ENOTDIR) {
    // Looked for, so that the message names where the host would have
    // made it.
    RecordFile conferences = tree_.conference_file();
    bool missing = false;
    if (Status looked = conferences.open_existing_for_reading(missing); !looked)
      return looked.failure();
    return conferences.failure(FailureKind::open, error);
  }
  return *journal_failure_;
}

Result<long> Conversion::first_record_not_the_runs(long before) {
  const std::vector<std::uint32_t>& keys = former_.record.name_keys;
  // The record named is a user's where there is one: a place a power cut
  // left all zero before it is no user anyone added.
  long foreign = 0;
  long zero = 0;
  KELDRAMO_TRY(database_->read_existing_users([&](long first, ConstBytes records) {
    each_user_record(first, records, [&](long n, ConstBytes one) {
      if (n <= before || foreign != 0) return;
      if (name_key_of_user(one) == keys[static_cast<std::size_t>(n - before - 1)]) return;
      if (!all_zero(one))
        foreign = n;
      else if (zero == 0)
        zero = n;
    });
  }));
  return foreign != 0 ? foreign : zero;
}

Status Conversion::find_users_written_before() {
  const JournalRecord& former = former_.record;
  // The places a power cut left never written (all zero bytes) after the
  // run's users are no users: they count as records of the file, but the
  // users written are those before them, and the resume writes over them.
  const long there = database_->existing_user_count();
  const long records = there + database_->never_written_records();
  const auto before = static_cast<long>(former.users_length / user::record_size);
  const auto runs = static_cast<long>(former.name_keys.size());
  const long after = there - before;
  std::string what;
  if (after < 0) {
    what = "it holds " + std::to_string(there) + " users, fewer than the " +
           std::to_string(before) + " there before the conversion";
  } else if (records - before > runs) {
    what = "it holds " + std::to_string(records - before) + " users after the " +
           std::to_string(before) + " there before the conversion, which had only " +
           std::to_string(runs) + " to write";
  } else {
    const Result<long> foreign = first_record_not_the_runs(before);
    if (!foreign) return foreign.failure();
    if (foreign.value() != 0)
      what = "record " + std::to_string(foreign.value()) +
             " is not the user the conversion wrote there (a node may have added it)";
    else if (former.progress_known && after > static_cast<long>(former.users_written))
      what = "it holds " + std::to_string(after) + " users after the " + std::to_string(before) +
             " there before the conversion, which had written " +
             std::to_string(former.users_written) + " (a node may have added the others)";
    else if (former.progress_known && records - before < static_cast<long>(former.users_written))
      what = "it holds " + std::to_string(records - before) + " users after the " +
             std::to_string(before) + " there before the conversion, which had written " +
             std::to_string(former.users_written);
  }
  if (!what.empty()) {
    Failure changed{FailureKind::resume_users_changed};
    changed.detail = std::move(what);
    return changed;
  }
  written_before_ = after;
  return {};
}

Status Conversion::each_existing_name(const NameSink& names) {
  return database_->read_existing_users([&](long first, ConstBytes records) {
    each_user_record(first, records, [&](long n, ConstBytes one) { names(n, name_in(one)); });
  });
}

Result<std::vector<std::string>> Conversion::wrong_loaded_indexes(const NameSink& names) {
  const long existing = existing_user_count();
  const auto count = static_cast<std::size_t>(existing) + 1;
  std::vector<std::uint32_t> name_keys(count, 0);
  std::vector<std::uint32_t> alias_keys(count, 0);
  KELDRAMO_TRY(database_->read_existing_users([&](long first, ConstBytes records) {
    each_user_record(first, records, [&](long n, ConstBytes one) {
      const auto at = static_cast<std::size_t>(n);
      name_keys[at] = name_key_of_user(one);
      alias_keys[at] = alias_key_of_user(one);
      if (names) names(n, name_in(one));
    });
  }));
  std::vector<std::string> wrong;
  if (existing == 0) return wrong;
  // The entries loaded, one per user there: the rule of every index, less
  // the order, which the save mends.
  const auto judge = [&](ConstBytes entries, const std::vector<std::uint32_t>& keys,
                         const char* file) -> Status {
    const IndexRead loaded{.entries = entries, .count = existing};
    const Result<std::vector<IndexProblem>> problems = judge_index(host_, loaded, keys);
    if (!problems) return problems.failure();
    if (index_saves_wrong(problems.value())) wrong.emplace_back(file);
    return {};
  };
  KELDRAMO_TRY(judge(database_->loaded_users_index(), name_keys, "USERS.IDX"));
  if (database_->alias_index_enabled())
    KELDRAMO_TRY(judge(database_->loaded_alias_index(), alias_keys, "ALIAS.IDX"));
  return wrong;
}

Status Conversion::plan(Source source, std::vector<std::uint32_t> name_keys) {
  users_to_come_ = static_cast<long>(name_keys.size());
  KELDRAMO_TRY(database_->reserve_index_entries(existing_user_count() + users_to_come_));
  if (resume_) return {};
  KELDRAMO_TRY(database_->describe_for_undo(record_));
  // Absolute, so that the hints naming its directory hold from wherever
  // they are followed.
  record_.wildcat_path = host_.absolute_path(source.path);
  record_.wildcat_checksum = source.checksum;
  record_.wildcat_length = source.length;
  record_.name_keys = std::move(name_keys);
  return {};
}

std::uint64_t Conversion::space_needed() const {
  return database_->space_needed(users_to_come_, resume_ ? 0 : journal_size(record_));
}

Status Conversion::begin() {
  if (resume_) {
    // Until this run says how far it got, a kill leaves the progress to be
    // told from USERS.DAT.
    KELDRAMO_TRY(journal_->mark_running_again());
  } else if (users_to_come_ == 0 && former_.state == JournalState::complete) {
    keep_former_journal_ = true;
  } else if (Status written = journal_->write_running(record_); !written) {
    journal_->discard_if_created();
    return written;
  }
  return {};
}

Status Conversion::start_writing() {
  KELDRAMO_TRY(database_->create_missing_files());
  // From here on an interrupt waits for the next point where all is whole.
  host_.catch_interrupts();
  // A run stopped between a user's two records left USERS.SUP short of the
  // last one.
  if (resume_ && written_before_ > 0)
    KELDRAMO_TRY(database_->complete_supplementary_record(existing_user_count()));
  return {};
}

Status Conversion::append_user(ConstBytes user_record) {
  const long n = database_->index_entry_count() + 1;
  // Until its USERS.DAT record is written a wait may be given up; from then
  // on the user is finished first, so that it stands whole.
  writing_ = Writing::user_record;
  KELDRAMO_TRY(database_->write_user_record(n, user_record));
  writing_ = Writing::rest_of_user;
  KELDRAMO_TRY(database_->write_supplementary_record(n));
  // The keys are those of the record as written, never the first pass's:
  // an ALLUSERS.DAT changed between the two passes must not leave an index
  // entry that does not find its user.
  KELDRAMO_TRY(database_->append_index_entries(n, user_record));
  writing_ = Writing::other;
  return {};
}

std::uint32_t Conversion::users_of_conversion() const {
  return static_cast<std::uint32_t>(written_before_ + database_->users_written());
}

Result<Written> Conversion::run(UserSource& source) {
  KELDRAMO_TRY(begin());
  begun_ = true;
  if (Status written = write_users(source); !written) {
    writing_name_ = {};
    record_progress(source.consumed());
    return written.failure();
  }
  const long converted = database_->users_written();
  return Written{converted, existing_user_count() + converted, keep_former_journal_};
}

Status Conversion::write_users(UserSource& source) {
  KELDRAMO_TRY(start_writing());
  progress_.created(files_missing(), false);
  if (resume_) progress_.resuming(written_before_, former_.record.name_keys.size(), users_to_come_);
  std::array<std::byte, user::record_size> record{};
  while (source.more()) {
    // A sysop's Ctrl-C (or a shutdown's SIGTERM or SIGHUP) is honoured
    // only where every file is whole: between two users, and before the
    // indexes are rewritten. The users written so far stay, as after any
    // failure in the loop.
    if (host_.interrupt_pending()) return Failure{FailureKind::interrupted};
    const Result<bool> user = source.next(record);
    if (!user) return user.failure();
    if (!user.value()) continue;
    // The name shown while the user is written lives in `record`.
    writing_name_ = name_in(record);
    KELDRAMO_TRY(append_user(record));
    progress_.converted(writing_name_);
    writing_name_ = {};
    source.written();
  }
  source.close();
  KELDRAMO_TRY(finish(source.consumed()));
  progress_.created(files_missing(), true);
  return {};
}

Status Conversion::save_indexes() {
  IndexProgress& progress = progress_;
  progress.index_step(IndexStep::saving_users);
  KELDRAMO_TRY(database_->save_users_index());
  progress.index_step(IndexStep::sorting_aliases);
  database_->sort_alias_index();
  progress.index_step(IndexStep::saving_aliases);
  KELDRAMO_TRY(database_->save_alias_index());
  // A created index's directory entry must outlast a power cut as its bytes
  // do.
  if (record_.created & (created_users_index | created_alias_index)) {
    const int error = host_.sync_directory(tree_.path(files::work_directory));
    if (error != 0) return Failure{FailureKind::write, "MWORK", {}, error};
  }
  return {};
}

Status Conversion::finish(std::uint64_t records_consumed) {
  IndexProgress& progress = progress_;
  // The users index is sorted (in memory) while the disk writes the users'
  // records, which the sync then waits for; the indexes are saved only once
  // the records are durable, so that no index names a record a power cut
  // could take. Each step is told as it begins; the alias index's sort
  // comes after the users index's save, where its line stands.
  database_->start_writing_back_user_files();
  progress.index_step(IndexStep::sorting_users);
  database_->sort_users_index();
  KELDRAMO_TRY(database_->sync_user_files());
  // An interrupt is honoured here too, before the indexes are rewritten.
  if (host_.interrupt_pending()) return Failure{FailureKind::interrupted};
  KELDRAMO_TRY(database_->check_no_users_added());
  writing_ = Writing::indexes;
  KELDRAMO_TRY(save_indexes());
  writing_ = Writing::other;
  if (keep_former_journal_) return {};
  return journal_->mark_complete(records_consumed, users_of_conversion());
}

void Conversion::record_progress(std::uint64_t records_consumed) {
  if (keep_former_journal_ || !journal_) return;
  (void)journal_->record_progress(records_consumed, users_of_conversion());
}

void Conversion::discard_unwritten_journal() {
  if (journal_) journal_->discard_if_created();
}

}  // namespace keldramo::calvex
