#include "convert/run.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calvex/conversion.h"
#include "calvex/given.h"
#include "calvex/judge.h"
#include "calvex/layout.h"
#include "calvex/tree.h"
#include "calvex/undo.h"
#include "convert/command_line.h"
#include "convert/convert_user.h"
#include "convert/decisions.h"
#include "convert/hints.h"
#include "convert/plan.h"
#include "convert/printers.h"
#include "convert/progress.h"
#include "convert/refusals.h"
#include "convert/report_file.h"
#include "host/directory.h"
#include "util/dates.h"
#include "util/name_key.h"
#include "util/text.h"
#include "wildcat/config.h"
#include "wildcat/users.h"

namespace keldramo {

int exit_status(RunEnd end) {
  switch (end) {
    case RunEnd::complete:
    case RunEnd::help_shown:
    case RunEnd::would_convert:
    case RunEnd::undone:
      return 0;
    case RunEnd::usage_shown:
    case RunEnd::would_refuse:
    case RunEnd::stopped:
      return 1;
  }
  return 1;
}

namespace {

// Whether SYSDAT1.DAT, the file that makes a directory a Calvex main
// directory, can be read there: the conversion's own failure when not.
Status check_system_data(Host& host, std::string_view calvex_dir,
                         const calvex::RetryPolicy& retry) {
  const calvex::Tree tree(host, calvex_dir, retry);
  const Result<calvex::SystemData> system = tree.read_system_data(OpenKind::read_only);
  if (!system) return system.failure();
  return {};
}

std::int32_t compute_base_day() {
  char first_day[date_text_size] = "01/01/00";
  return date_to_day_number(first_day);
}

// What the run reads: the WildCat side.
struct WildcatSide {
  std::int32_t base_day = 0;
  wildcat::SecurityLevelTable levels;
  std::unique_ptr<wildcat::UserFile> users;
  std::size_t record_size = 0;
};

// One conversion: its checks, which make the plan, then the writes, which
// the Calvex side does in the order that keeps every user.
class Run {
 public:
  Run(Host& host, const CommandLine& line, const RunOptions& options, Progress& progress)
      : host_(host), line_(line), options_(options), progress_(progress) {
    // Without a report the decisions are only counted: a run of the largest
    // file can decide something for every user, and the list would grow
    // with them for nothing.
    if (line_.report_file.empty())
      plan_.decisions = DecisionRecord(DecisionRecord::Listing::counts_only);
    summarise(RunSummary::Ended::nothing_written, 0, 0);
  }

  Ran run();

 private:
  bool resuming() const { return line_.resume; }
  // A real run stops at its first refusal; a dry run notes each in its plan
  // and goes on.
  Status refuse(Status refusal);
  // Everything read, nothing written: the users converted in memory, every
  // refusal looked for.
  Status prepare();
  Status look_at_journal();
  // A resume refused by the journal it found, unless the directory is no
  // Calvex main directory at all.
  Status resume_refused(Status refusal);
  // Every file of the tree judged for what the run will do with it, before
  // the start-up reads any: what fails here fails a dry run the same way.
  Status judge_tree();
  Status open_wildcat_side();
  // The first pass over ALLUSERS.DAT: the users to come and what the
  // conversion will decide for them. Only the name, and what the conversion
  // will decide, are made here: the rest of a record waits for the loop
  // that writes it, so the checks cost little beside the conversion.
  Status first_pass();
  // Whether ALLUSERS.DAT is the file of a conversion a repair kept in part,
  // read to its end from record `from` on to tell: past the room, that
  // refusal names --resume, which may fit where a whole run does not.
  Result<bool> kept_in_part(long from);
  Status check_names_and_indexes();
  // The writes: calvex::Conversion::run over ALLUSERS.DAT's second pass.
  Status convert_and_save();
  Status write_report(FailureKind on_failure);
  // An interrupt came before the first write: the run ends, nothing of
  // the tree changed.
  bool stop_before_writing();
  // The run's end at a failure, told with `hint` (empty: none).
  Ran stopped(const Failure& failure, const std::string& hint) const;
  void summarise(RunSummary::Ended ended, long converted, long users_now) {
    if (options_.summary) *options_.summary = {ended, converted, users_now, line_.calvex_dir};
  }

  Host& host_;
  const CommandLine& line_;
  const RunOptions& options_;
  Progress& progress_;
  std::unique_ptr<calvex::Conversion> calvex_;
  WildcatSide wildcat_;
  NameKeys names_;  // for the duplicate check
  // What the first pass judged of ALLUSERS.DAT, which the writes hold to.
  wildcat::JudgedRecords judged_;
  Plan plan_;
};

// The users the writes take from ALLUSERS.DAT, on the second pass: each
// record held to what the first pass judged of it, the free slots and the
// users an unfinished run wrote passed over, each user converted.
class WildcatUsers final : public calvex::UserSource {
 public:
  WildcatUsers(WildcatSide& wildcat, wildcat::JudgedRecords& judged, long written_before)
      : wildcat_(wildcat), judged_(judged), written_before_(written_before) {}

  bool more() const override { return next_index_ < wildcat_.users->record_count(); }
  Result<bool> next(std::span<std::byte> record) override;
  void written() override { consumed_ = static_cast<std::uint64_t>(next_index_); }
  std::uint64_t consumed() const override { return consumed_; }
  // ALLUSERS.DAT is let go before the indexes are saved.
  void close() override { wildcat_.users.reset(); }

 private:
  WildcatSide& wildcat_;
  wildcat::JudgedRecords& judged_;
  long written_before_;
  long next_index_ = 0;  // of the record to read next
  long live_seen_ = 0;
  std::uint64_t consumed_ = 0;
  UserRecord converted_{};
};

Result<bool> WildcatUsers::next(std::span<std::byte> record) {
  const long index = next_index_;
  const wildcat::UserFile& users = *wildcat_.users;
  const Result<ConstBytes> wildcat_record = wildcat_.users->read(index);
  if (!wildcat_record) return wildcat_record.failure();
  // The checks held for the records the first pass read: a record not as
  // it was then (a name taken since, a free slot filled, a user gone) ends
  // the run before it.
  if (!judged_.same(index, wildcat_record.value())) {
    Failure changed{FailureKind::wildcat_changed, "ALLUSERS.DAT", users.path()};
    changed.detail = "record " + std::to_string(index + 1) + " of " + users.path();
    return changed;
  }
  ++next_index_;
  const bool free_slot = wildcat::is_free_slot(wildcat_record.value());
  if (!free_slot) ++live_seen_;
  if (free_slot || live_seen_ <= written_before_) {
    consumed_ = static_cast<std::uint64_t>(next_index_);
    return false;
  }
  convert_user(wildcat_record.value(), wildcat_.levels, wildcat_.base_day, converted_);
  std::copy(converted_.begin(), converted_.end(), record.begin());
  return true;
}

Status Run::refuse(Status refusal) {
  if (refusal || !line_.dry_run) return refusal;
  plan_.refusals.push_back(refusal.failure());
  return {};
}

Status Run::look_at_journal() {
  calvex::ConversionOptions options{options_.retry, line_.dry_run, line_.resume};
  calvex_ = std::make_unique<calvex::Conversion>(host_, line_.calvex_dir, options, progress_);
  calvex_->open_journal();
  // A journal that cannot be opened is told once the start-up has had its
  // say (a swapped or wrong directory fails there first, with its hint);
  // until then there is no journal to judge, and none to resume.
  if (!calvex_->journal_opened()) return {};
  // Another conversion, undo or repair is changing the tree: nothing in it
  // can be judged now, by a dry run either. Where there is no journal yet,
  // the lock is taken on the file the new one will be written in.
  if (Status locked = calvex_->lock_journal(); !locked) return locked;
  if (calvex_->journal_exists()) {
    // A resume goes no further than a journal it cannot finish.
    if (Status read = calvex_->read_journal(); !read)
      return resuming() ? resume_refused(std::move(read)) : refuse(read);
  }
  const Status fits = check_former_journal(calvex_->former(), resuming());
  // A tree an undo half put back, or a run half wrote, is no tree to plan
  // on: a dry run stops there as the run does. (Past a run's users the
  // indexes lack entries, which the start-up would report as a fault of
  // their own, with a way on that leaves out the undo and the resume.)
  if (resuming()) return resume_refused(fits);
  if (!fits && (fits.failure().kind == FailureKind::undo_unfinished ||
                fits.failure().kind == FailureKind::unfinished_run))
    return fits;
  return refuse(fits);
}

Status Run::resume_refused(Status refusal) {
  if (refusal) return refusal;
  // MWORK or a WildCat directory given for the Calvex one is told as the
  // conversion tells it, not as a tree with nothing to resume.
  KELDRAMO_TRY(check_system_data(host_, line_.calvex_dir, options_.retry));
  return refusal;
}

Status Run::judge_tree() {
  const Result<calvex::Judgement> judged = calvex::judge_tree(
      calvex_->tree(), resuming() ? calvex::Command::resume : calvex::Command::convert);
  if (!judged) return judged.failure();
  if (!judged.value().sound()) return calvex::failure_of(judged.value().findings.front());
  return {};
}

Status Run::open_wildcat_side() {
  wildcat_.base_day = compute_base_day();
  const std::string wildcat_dir = wildcat_directory_text(line_.wildcat_dir);
  host_.bind_directory(wildcat_dir, line_.wildcat_dir);
  const Result<std::uint16_t> extension_count = wildcat::read_config(host_, wildcat_dir);
  if (!extension_count) return extension_count.failure();
  Result<wildcat::SecurityLevelTable> levels = wildcat::load_security_levels(host_, wildcat_dir);
  if (!levels) return levels.failure();
  wildcat_.levels = std::move(levels.value());
  wildcat_.record_size =
      wildcat::user::fixed_size + wildcat::user::bytes_per_extension * extension_count.value();
  Result<std::unique_ptr<wildcat::UserFile>> opened =
      wildcat::UserFile::open(host_, wildcat_dir, wildcat_.record_size);
  if (!opened) return opened.failure();
  wildcat_.users = std::move(opened.value());
  if (const long long trailing = wildcat_.users->trailing_bytes(); trailing != 0)
    progress_.trailing_bytes(trailing);
  return {};
}

Status Run::first_pass() {
  wildcat::UserFile& users = *wildcat_.users;
  const long existing = calvex_->existing_user_count();
  // What the pass keeps is bounded by the room below the largest record
  // number (the start-up refused a USERS.DAT already past it), never by the
  // file's length: the pass stops at the first user past the room.
  const long room = std::max(0L, calvex::max_record_number - existing);
  const auto most = static_cast<std::size_t>(std::min(users.record_count(), room));
  plan_.name_keys.reserve(most);
  // A resume judges the users the run before wrote too.
  judged_.reserve(std::min(static_cast<std::size_t>(users.record_count()),
                           most + static_cast<std::size_t>(plan_.written_before)));
  // The folded keys serve the duplicate check alone: it refuses the
  // duplicates, or --allow-duplicates keeps them and tells each.
  names_.reserve(most + static_cast<std::size_t>(existing));
  UserDecisions decided;
  const wildcat::SecurityLevelTable& levels = wildcat_.levels;
  const std::vector<std::uint32_t>& journal_keys = calvex_->former().record.name_keys;
  plan_.first_remaining_index = users.record_count();
  if (resuming()) plan_.decisions.mark_resumed();
  for (long index = 0; index < users.record_count(); ++index) {
    // Nothing is written yet: an interrupt ends the pass, and the run.
    if (host_.interrupt_pending()) return Failure{FailureKind::interrupted};
    const Result<ConstBytes> wildcat_record = users.read(index);
    if (!wildcat_record) return wildcat_record.failure();
    if (wildcat::is_free_slot(wildcat_record.value())) continue;
    const ConvertedName converted(wildcat_record.value());
    const std::string_view name = converted.view();
    const std::uint32_t key = name_key(name);
    ++plan_.live_in_file;
    if (resuming()) {
      const auto at = static_cast<std::size_t>(plan_.live_in_file - 1);
      if (at >= journal_keys.size() || journal_keys[at] != key) plan_.keys_match = false;
      // Written by the run this one finishes: what it decided for them
      // follows from the record as well, so that the report lists every
      // user of the conversion.
      if (plan_.live_in_file <= plan_.written_before) {
        judged_.note_live(index, wildcat_record.value());
        decided.clear();
        note_decisions(wildcat_record.value(), levels, decided);
        if (!decided.empty()) plan_.decisions.add(index + 1, name, decided, true);
        continue;
      }
      if (plan_.live_in_file == plan_.written_before + 1) plan_.first_remaining_index = index;
    }
    // A user past the room: the rest of the file need not be read, not
    // even by a dry run, which notes the refusal and looks no further;
    // unless it is the file of a conversion kept in part, which the checks
    // after the pass then refuse as such.
    if (plan_.users == room) {
      const Result<bool> kept = kept_in_part(index);
      if (!kept) return kept.failure();
      if (kept.value()) return {};
      Failure too_many{FailureKind::too_many_converted};
      const auto users = [](long n) { return grouped(n) + (n == 1 ? " user" : " users"); };
      too_many.lines = {
          "  USERS.DAT holds " + users(existing) + ", room for " + grouped(room) + " more",
          "  ALLUSERS.DAT has at least " + users(room + 1) + " to convert"};
      return refuse(std::move(too_many));
    }
    judged_.note_live(index, wildcat_record.value());
    decided.clear();
    note_decisions(wildcat_record.value(), levels, decided);
    if (!decided.empty()) plan_.decisions.add(index + 1, name, decided);
    ++plan_.users;
    plan_.name_keys.push_back(key);
    names_.emplace_back(folded_name_key(name), static_cast<std::uint32_t>(existing + plan_.users));
    progress_.planned_user(name);
  }
  return {};
}

Status Run::check_names_and_indexes() {
  const Result<std::vector<std::string>> wrong_indexes =
      calvex_->wrong_loaded_indexes([this](long n, std::string_view name) {
        names_.emplace_back(folded_name_key(name), static_cast<std::uint32_t>(n));
      });
  if (!wrong_indexes) return wrong_indexes.failure();
  std::vector<Duplicate> duplicates;
  KELDRAMO_TRY(find_duplicates(*calvex_, *wildcat_.users, std::move(names_), duplicates));
  names_ = {};
  if (!duplicates.empty()) {
    if (line_.allow_duplicates)
      plan_.decisions.add_duplicates(std::move(duplicates));
    else
      KELDRAMO_TRY(refuse(duplicates_refusal(duplicates)));
  }
  // An index loaded at start-up that does not name every user there once
  // by the key of their record: a run would save it on.
  for (const std::string& file : wrong_indexes.value()) {
    Failure wrong{FailureKind::index_mismatch, file};
    wrong.detail = file;
    KELDRAMO_TRY(refuse(std::move(wrong)));
  }
  return {};
}

Status Run::prepare() {
  KELDRAMO_TRY(check_main_directory(host_, line_.calvex_dir, FailureKind::calvex_directory));
  KELDRAMO_TRY(check_main_directory(host_, line_.wildcat_dir, FailureKind::wildcat_directory));
  // Before anything is read or written: a run that could not leave its
  // report behind is refused while refusing costs nothing.
  if (!line_.report_file.empty())
    KELDRAMO_TRY(check_report_file(host_, line_.report_file, line_.wildcat_dir, line_.calvex_dir));
  KELDRAMO_TRY(look_at_journal());
  KELDRAMO_TRY(judge_tree());
  KELDRAMO_TRY(calvex_->start_up());
  // A resume goes no further than a journal it cannot open, a dry one
  // either: there is nothing to finish.
  if (resuming())
    KELDRAMO_TRY(calvex_->journal_status());
  else
    KELDRAMO_TRY(refuse(calvex_->journal_status()));
  if (resuming()) {
    KELDRAMO_TRY(calvex_->find_users_written_before());
    plan_.written_before = calvex_->written_before();
    plan_.users_of_conversion = calvex_->former().record.name_keys.size();
  }
  KELDRAMO_TRY(open_wildcat_side());
  KELDRAMO_TRY(first_pass());

  const wildcat::UserFile& users = *wildcat_.users;
  plan_.source = {users.path(), users.checksum().value_or(0),
                  static_cast<std::uint64_t>(users.record_count()) * wildcat_.record_size};
  // The file is told by its checksum, which only a pass through the whole
  // of it has: a dry run of too many users stopped short, and cannot tell.
  if (users.checksum()) {
    if (resuming())
      KELDRAMO_TRY(check_resumed_source(calvex_->former().record, plan_));
    else
      KELDRAMO_TRY(refuse(check_already_converted(calvex_->former(), plan_.source)));
  }
  KELDRAMO_TRY(check_names_and_indexes());

  KELDRAMO_TRY(calvex_->plan(plan_.source, std::move(plan_.name_keys)));
  plan_.space_needed = calvex_->space_needed();
  plan_.free_space = calvex_->free_space();
  // Where the host cannot tell its free space the run goes on: every write
  // is safe against a full disk anyway.
  if (plan_.free_space >= 0 && static_cast<std::uint64_t>(plan_.free_space) < plan_.space_needed)
    KELDRAMO_TRY(refuse(Failure{FailureKind::disk_space}));
  return {};
}

Result<bool> Run::kept_in_part(long from) {
  const calvex::JournalContent& former = calvex_->former();
  if (resuming() || former.state != calvex::JournalState::complete ||
      !calvex::partly_converted(former))
    return false;
  wildcat::UserFile& users = *wildcat_.users;
  // Only a file of the length that conversion read can be its file, and
  // reading it through costs no more than that conversion's pass did.
  const auto length = static_cast<std::uint64_t>(users.record_count()) * wildcat_.record_size;
  if (former.record.wildcat_length != length) return false;
  for (long index = from; index < users.record_count(); ++index) {
    if (host_.interrupt_pending()) return Failure{FailureKind::interrupted};
    const Result<ConstBytes> record = users.read(index);
    if (!record) return record.failure();
  }
  return users.checksum() == former.record.wildcat_checksum;
}

Status Run::write_report(FailureKind on_failure) {
  if (line_.report_file.empty()) return {};
  return write_report_file(host_, line_.report_file, plan_.decisions.csv(), on_failure);
}

bool Run::stop_before_writing() {
  if (!host_.interrupt_pending()) return false;
  if (!calvex_) {
    progress_.stopping_before_writing();
    return true;
  }
  calvex_->discard_unwritten_journal();
  calvex_->tell_stopping_before_writing();
  return true;
}

Status Run::convert_and_save() {
  const long record_count = wildcat_.users->record_count();
  WildcatUsers users(wildcat_, judged_, plan_.written_before);
  const Result<calvex::Written> written = calvex_->run(users);
  if (!written) return written.failure();
  Outcome outcome;
  outcome.converted = written.value().converted;
  outcome.free_slots =
      record_count - (resuming() ? plan_.first_remaining_index : 0) - outcome.converted;
  outcome.users_now = written.value().users_now;
  outcome.none_converted = plan_.written_before + outcome.converted == 0;
  outcome.former_journal_kept = written.value().former_journal_kept;
  progress_.done(outcome);
  summarise(RunSummary::Ended::complete, outcome.converted, outcome.users_now);
  return {};
}

Ran Run::stopped(const Failure& failure, const std::string& hint) const {
  return Ran(failure, failure_report(failure, line_.calvex_dir, hint, options_.utf8));
}

Ran Run::run() {
  // The journal read by now, if any, is what a hint names.
  static const calvex::JournalRecord no_journal;
  const auto facts = [this] {
    return HintFacts{line_, calvex_ ? calvex_->former().record : no_journal, options_.utf8};
  };
  // Until the first write an interrupt ends the run at once, and says so;
  // from then on it waits for a point where all is whole.
  host_.catch_interrupts();
  const Status prepared = prepare();
  if (stop_before_writing()) return RunEnd::stopped;
  if (!prepared) {
    if (calvex_) calvex_->discard_unwritten_journal();
    const calvex::GivenDirectories given =
        calvex::given_directories(host_, calvex::main_directory_text(line_.calvex_dir),
                                  wildcat_directory_text(line_.wildcat_dir));
    return stopped(prepared.failure(), hint_before_writing(prepared.failure(), facts(), given));
  }
  plan_.files_missing = calvex_->files_missing();
  if (line_.dry_run) {
    summarise(RunSummary::Ended::dry_run, 0, 0);
    progress_.planned(plan_);
    if (Status written = write_report(FailureKind::report_unwritable); !written)
      return stopped(written.failure(), {});
    return plan_.refusals.empty() ? RunEnd::would_convert : RunEnd::would_refuse;
  }
  if (stop_before_writing()) return RunEnd::stopped;
  if (Status done = convert_and_save(); !done) {
    // Before the journal is durable nothing of the tree has changed.
    if (!calvex_->begun()) return stopped(done.failure(), {});
    summarise(RunSummary::Ended::stopped_midway, calvex_->users_written(), 0);
    return stopped(done.failure(), hint_after_writing_began(done.failure(), facts()));
  }
  progress_.decisions(plan_.decisions);
  if (Status written = write_report(FailureKind::report_write); !written)
    return stopped(written.failure(), {});
  return RunEnd::complete;
}

Ran undo(Host& host, const CommandLine& line, const RunOptions& options, Progress& progress) {
  calvex::UndoReached reached;
  // A node holding what the undo must lock is waited for as the run waits,
  // and told as the run tells it: a sysop sees why nothing moves.
  const calvex::RetryPolicy retry = calvex::telling_long_waits(
      options.retry,
      [&progress](std::string_view host_path, unsigned seconds_left) {
        progress.waiting(host_path, seconds_left);
      },
      [&progress] { progress.flush(); });
  // Told with the hint the conversion gives the same failure: a SYSDAT1.DAT
  // not there says which directory was given instead.
  const auto stopped = [&](const Failure& failure) {
    const calvex::GivenDirectories given =
        calvex::given_directories(host, calvex::main_directory_text(line.calvex_dir));
    return Ran(failure, failure_report(failure, line.calvex_dir,
                                       hint_after_undo(failure, reached, line, given, options.utf8),
                                       options.utf8));
  };
  if (Status there = check_main_directory(host, line.calvex_dir, FailureKind::calvex_directory);
      !there)
    return stopped(there.failure());
  const Result<calvex::UndoOutcome> undone =
      calvex::undo_conversion(host, line.calvex_dir, retry, reached);
  if (!undone) {
    // MWORK or a WildCat directory holds no journal of its own: it is told
    // as the conversion tells it, not as a tree with nothing to undo.
    if (undone.failure().kind == FailureKind::nothing_to_undo) {
      if (Status system = check_system_data(host, line.calvex_dir, retry); !system)
        return stopped(system.failure());
    }
    return stopped(undone.failure());
  }
  if (options.summary)
    *options.summary = {RunSummary::Ended::undone, undone.value().users_removed, 0,
                        line.calvex_dir};
  print_undone(options.out, undone.value().users_removed);
  return RunEnd::undone;
}

}  // namespace

Ran run_conversion(Host& host, int argc, char** argv, const RunOptions& options) {
  const CommandLine line = parse_command_line(argc, argv);
  std::FILE* out = options.out;
  switch (line.action) {
    case CommandLine::Action::version:
      print_version(out);
      return RunEnd::help_shown;
    case CommandLine::Action::help:
      print_banner(out);
      print_usage(out, true);
      return RunEnd::help_shown;
    case CommandLine::Action::unknown_option:
    case CommandLine::Action::missing_value:
    case CommandLine::Action::conflict:
    case CommandLine::Action::wrong_count:
      print_banner(out);
      print_command_line_problem(out, line, options.utf8);
      print_usage(out, line.action != CommandLine::Action::wrong_count);
      return RunEnd::usage_shown;
    case CommandLine::Action::undo:
    case CommandLine::Action::convert:
      break;
  }
  print_banner(out);
  const PrinterOptions printing{out, options.utf8, line.calvex_dir, !line.report_file.empty()};
  if (line.action == CommandLine::Action::undo) {
    RunPrinter printer(host, printing);
    return undo(host, line, options, printer);
  }
  if (line.dry_run) {
    DryRunPrinter printer(host, printing);
    return Run(host, line, options, printer).run();
  }
  RunPrinter printer(host, printing);
  return Run(host, line, options, printer).run();
}

}  // namespace keldramo
