#include "convert/run.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "calvex/database.h"
#include "calvex/journal.h"
#include "calvex/layout.h"
#include "calvex/tree.h"
#include "calvex/undo.h"
#include "calvex/user_files.h"
#include "convert/command_line.h"
#include "convert/convert_user.h"
#include "convert/decisions.h"
#include "host/directory.h"
#include "util/shown.h"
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
      return 1;
  }
  return 1;
}

namespace {

// Most names a refusal lists before it only counts the rest.
constexpr std::size_t listed_duplicates = 20;

// A sysop's Ctrl-C (or a shutdown's SIGTERM or SIGHUP) is honoured only
// where every file is whole: between two users, and before the indexes are
// rewritten. The users written so far stay, as after any failure in the
// loop.
Status stop_if_interrupted(Host& host) {
  if (host.interrupt_pending()) return Failure{FailureKind::interrupted};
  return {};
}

std::int32_t compute_base_day() {
  char first_day[date_text_size] = "01/01/00";
  return date_to_day_number(first_day);
}

const char* name_of(const UserRecord& record) {
  return reinterpret_cast<const char*>(record.data());
}

// The name as names are compared for duplicates: letters of either case
// alike.
std::string folded(std::string_view name) {
  std::string text(name);
  for (char& c : text) c = to_upper(c);
  return text;
}

// A name fits the string's own room (at most 30 characters), so folding it
// costs no heap.
std::uint32_t folded_key(std::string_view name) { return name_key(folded(name)); }

std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Output is flushed at least this often while the run works, so that a
// pipe or a log follows it without a write per user.
constexpr std::uint64_t flush_interval_ms = 250;
// A wait this long for a file another program holds is shown.
constexpr unsigned shown_wait_ms = 2000;

std::string bare_name(std::string_view path) {
  const auto separator = path.find_last_of("/\\");
  return std::string(separator == std::string_view::npos ? path : path.substr(separator + 1));
}

// One conversion: everything it learns before it writes, then the writes.
class Conversion {
 public:
  Conversion(Host& host, const CommandLine& line, const RunOptions& options)
      : host_(host), line_(line), options_(options), out_(options.out) {
    // Output goes out before every wait, and a wait that has lasted a while
    // is shown, so that a sysop sees why nothing moves.
    options_.retry.on_wait = [this](const calvex::WaitNotice& notice) {
      if (host_.interrupt_pending() && !stop_wait(shown_path(bare_name(notice.host_path))))
        return false;
      if (notice.waited_ms >= shown_wait_ms &&
          notice.waited_ms < shown_wait_ms + options_.retry.wait_ms)
        std::fprintf(out_,
                     "Waiting: another program holds %s; trying for up to %u more seconds\n",
                     shown_path(bare_name(notice.host_path)).c_str(),
                     (notice.left_ms + 999) / 1000);
      std::fflush(out_);
      return true;
    };
  }

  Result<RunEnd> run();

 private:
  bool dry_run() const { return line_.dry_run; }
  bool resuming() const { return line_.resume; }
  // Everything read, nothing written: the users converted in memory, every
  // refusal looked for. A real run stops at the first refusal; a dry run
  // notes each and goes on.
  Status prepare();
  Status refuse(Failure failure);
  Status open_journal();
  Status convert_in_memory();
  // What the unfinished conversion a resume finishes wrote, told from
  // USERS.DAT (and the journal's progress, where it is known).
  Status find_users_written_before();
  Status check_resumed_source();
  Status check_already_converted();
  // The ways on after a conversion stopped, as a hint.
  std::string ways_on(bool resume_applies) const;
  Status read_existing_users();
  Status check_duplicates();
  Status check_loaded_index(ConstBytes entries,
                            const std::vector<std::uint32_t>& keys, const char* file);
  Status check_space();
  // The room the users to come and `journal_bytes` of journal need.
  Status check_room(std::uint64_t journal_bytes);
  Result<RunEnd> report_dry_run();
  // What was decided for the users: the summary lines, and the --report
  // file, which is checked before anything else and written last.
  void print_decisions();
  Failure report_failure(FailureKind kind, int error) const;
  Status check_report_file();
  Status write_report(FailureKind on_failure);
  // The writes, once the journal is durable.
  Status convert_and_save();
  void record_progress();
  Status save_indexes();

  // A name of the files, and a path, as the terminal shows them.
  std::string shown_name(std::string_view name) const {
    return shown(name, Origin::stored, options_.utf8);
  }
  std::string shown_path(std::string_view path) const {
    return shown(path, Origin::path, options_.utf8);
  }
  // Flushes the output when the last flush is a while back.
  void flush_now_and_then() {
    const std::uint64_t now = host_.now_ms();
    if (now - last_flush_ms_ < flush_interval_ms) return;
    std::fflush(out_);
    last_flush_ms_ = now;
  }
  // A hint where the failure suggests the directories were given wrongly.
  void add_hint(Failure& failure) const;
  // An interrupt came during a wait for `file`: says at once what the run
  // does about it, and gives the wait up (false) where nothing of the user
  // being written has moved yet; else the run waits on to finish it.
  bool stop_wait(const std::string& file);
  // What the run is writing, for the line an interrupt during a wait gets.
  enum class Writing { other, user_record, rest_of_user, indexes };

  Host& host_;
  const CommandLine& line_;
  RunOptions options_;
  std::FILE* out_;
  std::uint64_t last_flush_ms_ = 0;
  Writing writing_ = Writing::other;
  std::string writing_name_;  // of the user being written, as shown
  bool stop_told_ = false;

  std::unique_ptr<calvex::Tree> tree_;
  std::unique_ptr<calvex::Journal> journal_;
  std::optional<Failure> journal_failure_;
  calvex::JournalContent former_journal_;
  std::unique_ptr<calvex::Database> database_;
  calvex::JournalRecord journal_record_;
  std::int32_t base_day_ = 0;
  std::string wildcat_dir_;
  wildcat::SecurityLevelTable levels_;
  std::unique_ptr<wildcat::UserFile> users_;
  long live_users_ = 0;
  std::vector<std::uint32_t> name_keys_of_new_;
  // (key of the folded name, who): 1..N the users there, N + k the k-th
  // user converted.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> names_;
  std::vector<std::uint32_t> name_keys_;   // of the users there, by record
  std::vector<std::uint32_t> alias_keys_;  // likewise
  std::vector<Failure> refusals_;
  DecisionRecord decisions_;
  std::uint64_t needed_ = 0;
  std::int64_t free_ = -1;
  // A resume: the live users the earlier run wrote, and whether the
  // journal's keys matched ALLUSERS.DAT's users.
  long written_before_ = 0;
  long first_remaining_index_ = 0;
  bool keys_match_ = true;
  long live_in_file_ = 0;
  // WildCat records the user loop has consumed so far.
  std::uint64_t consumed_ = 0;
  // A run that converts nobody leaves the complete journal of the run
  // before it in place, so that run can still be undone.
  bool keep_former_journal_ = false;
};

bool Conversion::stop_wait(const std::string& file) {
  const bool stop = writing_ == Writing::user_record;
  if (!stop_told_) {
    stop_told_ = true;
    std::string line;
    if (stop) {
      line = "no more waiting for " + file + "; nothing of " + writing_name_ +
             " has been written";
    } else {
      const std::string until = writing_ == Writing::rest_of_user ? writing_name_ + " is written whole"
                                : writing_ == Writing::indexes ? std::string("the indexes are saved")
                                                               : std::string("the files are whole");
      line = "once " + until + "; waiting for another program to let go of " + file;
    }
    std::fprintf(out_, "Stopping: %s\n", line.c_str());
    std::fflush(out_);
  }
  return !stop;
}

std::string Conversion::ways_on(bool resume_applies) const {
  std::string hint = "To put the Calvex tree back as it was before " +
                     std::string(resuming() ? "the conversion" : "this run") +
                     ": keldramo --undo " + line_.calvex_dir;
  if (resume_applies)
    hint += "; to finish it: keldramo --resume " + line_.wildcat_dir + " " + line_.calvex_dir;
  return hint + "; to keep them, with indexes that name them: keldramo-check --repair " +
         line_.calvex_dir;
}

Status Conversion::refuse(Failure failure) {
  if (!dry_run()) return failure;
  refusals_.push_back(std::move(failure));
  return {};
}

Status Conversion::open_journal() {
  tree_ = std::make_unique<calvex::Tree>(host_, line_.calvex_dir, options_.retry);
  // A dry run only reads, so that it can look at a copy nobody may write.
  Result<std::unique_ptr<calvex::Journal>> journal =
      dry_run() ? calvex::Journal::open_for_reading(*tree_) : calvex::Journal::open(*tree_, true);
  if (!journal) {
    // Told after the start-up has had its say: a tree that cannot take a
    // journal (no MWORK, a read-only disk) is one whose start-up fails
    // first, with the message that names what is wrong.
    journal_failure_ = journal.failure();
    return {};
  }
  journal_ = std::move(journal.value());
  Failure nothing{FailureKind::nothing_to_resume};
  nothing.hint = "To convert: keldramo " + line_.wildcat_dir + " " + line_.calvex_dir;
  if (!journal_->exists()) return resuming() ? Status(nothing) : Status();
  const LockKind lock = dry_run() ? LockKind::shared : LockKind::exclusive;
  if (Status locked = journal_->lock(lock); !locked) return refuse(locked.failure());
  Result<calvex::JournalContent> content = journal_->read();
  // A resume goes no further than a journal it cannot finish.
  if (!content) return resuming() ? content.failure() : refuse(content.failure());
  former_journal_ = std::move(content.value());
  const calvex::JournalRecord& former = former_journal_.record;
  if (resuming()) {
    if (former_journal_.state == calvex::JournalState::none) return nothing;
    const bool partly = former.progress_known && former.users_written < former.name_keys.size();
    if (former_journal_.state == calvex::JournalState::complete && !partly) {
      Failure complete{FailureKind::resume_complete};
      complete.hint = "To put the tree back as it was before it: keldramo --undo " +
                      line_.calvex_dir;
      return complete;
    }
    return {};
  }
  if (former_journal_.state == calvex::JournalState::running) {
    Failure unfinished{FailureKind::unfinished_run};
    unfinished.detail = line_.calvex_dir;
    unfinished.hint = "To finish it: keldramo --resume " + calvex::wildcat_directory_of(former) +
                      " " + line_.calvex_dir +
                      "; to keep its users, with indexes that name them: keldramo-check "
                      "--repair " + line_.calvex_dir;
    return refuse(std::move(unfinished));
  }
  return {};
}

Status Conversion::convert_in_memory() {
  const long existing = database_->existing_user_count();
  const auto most = static_cast<std::size_t>(users_->record_count());
  name_keys_of_new_.reserve(most);
  names_.reserve(most + static_cast<std::size_t>(existing));
  // Only the name, and what the conversion will decide, are made here: the
  // rest of a record waits for the loop that writes it, so the checks cost
  // little beside the conversion.
  UserDecisions decided;
  const std::vector<std::uint32_t>& journal_keys = former_journal_.record.name_keys;
  first_remaining_index_ = users_->record_count();
  for (long index = 0; index < users_->record_count(); ++index) {
    const Result<ConstBytes> wildcat_record = users_->read(index);
    if (!wildcat_record) return wildcat_record.failure();
    if (wildcat::is_free_slot(wildcat_record.value())) continue;
    const std::string name = converted_name(wildcat_record.value());
    ++live_in_file_;
    if (resuming()) {
      const auto at = static_cast<std::size_t>(live_in_file_ - 1);
      if (at >= journal_keys.size() || journal_keys[at] != name_key(name)) keys_match_ = false;
      // Written by the run this one finishes.
      if (live_in_file_ <= written_before_) continue;
      if (live_in_file_ == written_before_ + 1) first_remaining_index_ = index;
    }
    decided.clear();
    note_decisions(wildcat_record.value(), levels_, decided);
    if (!decided.empty()) decisions_.add(index + 1, name, decided);
    ++live_users_;
    name_keys_of_new_.push_back(name_key(name));
    names_.emplace_back(folded_key(name), static_cast<std::uint32_t>(existing + live_users_));
    if (dry_run()) std::fprintf(out_, "Would convert: %s\n", shown_name(name).c_str());
  }
  return {};
}

Status Conversion::find_users_written_before() {
  const calvex::JournalRecord& former = former_journal_.record;
  // The places a power cut left never written (all zero bytes) after the
  // run's users are no users: they count as records of the file, but the
  // users written are those before them, and the resume writes over them.
  const long there = database_->existing_user_count();
  const long records = there + database_->never_written_records();
  const auto before = static_cast<long>(former.users_length / calvex::user::record_size);
  const auto runs = static_cast<long>(former.name_keys.size());
  std::string what;
  const long after = there - before;
  if (after < 0) {
    what = "it holds " + std::to_string(there) + " users, fewer than the " +
           std::to_string(before) + " there before the conversion";
  } else if (records - before > runs) {
    what = "it holds " + std::to_string(records - before) + " users after the " +
           std::to_string(before) + " there before the conversion, which had only " +
           std::to_string(runs) + " to write";
  } else {
    // The record named is a user's where there is one: a place a power cut
    // left all zero before it is no user anyone added.
    long foreign = 0;
    long zero = 0;
    KELDRAMO_TRY(database_->read_existing_users([&](long first, ConstBytes records) {
      for (std::size_t r = 0; r * calvex::user::record_size < records.size(); ++r) {
        const long n = first + static_cast<long>(r);
        if (n <= before || foreign != 0) continue;
        const ConstBytes one =
            records.subspan(r * calvex::user::record_size, calvex::user::record_size);
        const auto at = static_cast<std::size_t>(n - before - 1);
        if (calvex::name_key_of_user(one) == former.name_keys[at]) continue;
        if (!calvex::all_zero(one))
          foreign = n;
        else if (zero == 0)
          zero = n;
      }
    }));
    if (foreign == 0) foreign = zero;
    if (foreign != 0)
      what = "record " + std::to_string(foreign) +
             " is not the user the conversion wrote there (a node may have added it)";
    else if (former.progress_known && after > static_cast<long>(former.users_written))
      what = "it holds " + std::to_string(after) + " users after the " + std::to_string(before) +
             " there before the conversion, which had written " +
             std::to_string(former.users_written) + " (a node may have added the others)";
    else if (former.progress_known && records - before < static_cast<long>(former.users_written))
      what = "it holds " + std::to_string(records - before) + " users after the " +
             std::to_string(before) +
             " there before the conversion, which had written " +
             std::to_string(former.users_written);
  }
  if (!what.empty()) {
    Failure changed{FailureKind::resume_users_changed};
    changed.detail = what;
    changed.hint = "To put the tree back as it was before the conversion: keldramo --undo " +
                   line_.calvex_dir + "; to keep what is there, with indexes that name it: "
                   "keldramo-check --repair " + line_.calvex_dir;
    return changed;
  }
  written_before_ = after;
  return {};
}

Status Conversion::check_resumed_source() {
  const calvex::JournalRecord& former = former_journal_.record;
  std::string what;
  if (journal_record_.wildcat_length != former.wildcat_length)
    what = users_->path() + " holds " + std::to_string(journal_record_.wildcat_length) +
           " bytes of records; the one the conversion read (" + former.wildcat_path + ") held " +
           std::to_string(former.wildcat_length);
  else if (journal_record_.wildcat_checksum != former.wildcat_checksum)
    what = users_->path() + " has the length of the one the conversion read (" +
           former.wildcat_path + "), but other content";
  if (!what.empty()) {
    Failure other{FailureKind::resume_other_source};
    other.detail = what;
    other.hint = "Give the WildCat directory of that ALLUSERS.DAT (" +
                 calvex::wildcat_directory_of(former) +
                 "); or put the tree back as it was before the conversion: keldramo --undo " +
                 line_.calvex_dir;
    return other;
  }
  // The same file, yet not the users the journal names: the journal is
  // not what it says.
  // (Where a power cut left some of the users it had written never
  // written, the resume starts before the point it recorded.)
  const bool consumed_fits =
      former.records_consumed == 0 || written_before_ < static_cast<long>(former.users_written) ||
      former.records_consumed <= static_cast<std::uint64_t>(first_remaining_index_);
  if (!keys_match_ || live_in_file_ != static_cast<long>(former.name_keys.size()) ||
      (former.progress_known && !consumed_fits))
    return Failure{FailureKind::journal_damaged, "KELDRAMO.JNL"};
  return {};
}

Status Conversion::check_already_converted() {
  const calvex::JournalRecord& former = former_journal_.record;
  // The same file is told by what it holds, whatever the path it was
  // reached by.
  if (former_journal_.state != calvex::JournalState::complete ||
      former.wildcat_checksum != journal_record_.wildcat_checksum ||
      former.wildcat_length != journal_record_.wildcat_length)
    return {};
  if (former.progress_known && former.users_written < former.name_keys.size()) {
    Failure partly{FailureKind::partly_converted};
    partly.detail = std::to_string(former.users_written) + " of its " +
                    std::to_string(former.name_keys.size()) + " users were converted";
    partly.hint = "To convert the other " +
                  std::to_string(former.name_keys.size() - former.users_written) +
                  ": keldramo --resume " + line_.wildcat_dir + " " + line_.calvex_dir +
                  "; to put the tree back as it was before that conversion: keldramo --undo " +
                  line_.calvex_dir;
    return refuse(std::move(partly));
  }
  Failure again{FailureKind::already_converted};
  again.detail = former.wildcat_path;
  return refuse(std::move(again));
}

Status Conversion::read_existing_users() {
  const long existing = database_->existing_user_count();
  name_keys_.assign(static_cast<std::size_t>(existing) + 1, 0);
  alias_keys_.assign(static_cast<std::size_t>(existing) + 1, 0);
  return database_->read_existing_users([&](long first, ConstBytes records) {
    for (std::size_t r = 0; r * calvex::user::record_size < records.size(); ++r) {
      const ConstBytes one = records.subspan(r * calvex::user::record_size, calvex::user::record_size);
      const auto n = static_cast<std::size_t>(first) + r;
      name_keys_[n] = calvex::name_key_of_user(one);
      alias_keys_[n] = calvex::alias_key_of_user(one);
      names_.emplace_back(
          folded_key(get_text(one.subspan(calvex::user::name, calvex::user::name_room), 0)),
          static_cast<std::uint32_t>(n));
    }
  });
}

Status Conversion::check_duplicates() {
  if (line_.allow_duplicates) return {};
  std::sort(names_.begin(), names_.end());
  // Who shares a key with someone before them: only those need their names
  // looked at, which takes a second look at both files.
  std::set<std::uint32_t> suspects;
  for (std::size_t i = 1; i < names_.size(); ++i) {
    if (names_[i].first != names_[i - 1].first) continue;
    suspects.insert(names_[i - 1].second);
    suspects.insert(names_[i].second);
  }
  if (suspects.empty()) return {};
  const long existing = database_->existing_user_count();
  std::map<std::uint32_t, std::string> name_of_who;       // as written
  std::map<std::uint32_t, long> wildcat_record_of;        // from 1
  KELDRAMO_TRY(database_->read_existing_users([&](long first, ConstBytes records) {
    for (std::size_t r = 0; r * calvex::user::record_size < records.size(); ++r) {
      const auto n = static_cast<std::uint32_t>(first + static_cast<long>(r));
      if (!suspects.contains(n)) continue;
      const ConstBytes one = records.subspan(r * calvex::user::record_size, calvex::user::record_size);
      name_of_who[n] = std::string(get_text(one.subspan(calvex::user::name, calvex::user::name_room), 0));
    }
  }));
  long live = 0;
  for (long index = 0; index < users_->record_count(); ++index) {
    const Result<ConstBytes> wildcat_record = users_->read(index);
    if (!wildcat_record) return wildcat_record.failure();
    if (wildcat::is_free_slot(wildcat_record.value())) continue;
    const auto who = static_cast<std::uint32_t>(existing + ++live);
    if (!suspects.contains(who)) continue;
    name_of_who[who] = converted_name(wildcat_record.value());
    wildcat_record_of[who] = index + 1;
  }
  // Each converted user whose name an earlier user (there, or converted
  // before it) already has, once, with the first that has it. The names
  // stay as stored: the message shows them.
  std::vector<std::string> lines;
  std::size_t duplicates = 0;
  std::map<std::string, std::uint32_t> first_with;
  for (const auto& [who, name] : name_of_who) {  // in order: the users there first
    const auto [at, fresh] = first_with.emplace(folded(name), who);
    if (fresh || who <= static_cast<std::uint32_t>(existing)) continue;
    ++duplicates;
    if (lines.size() == listed_duplicates) continue;
    const std::uint32_t earlier = at->second;
    std::string line = "  " + quoted(name) + " (ALLUSERS.DAT record " +
                       std::to_string(wildcat_record_of[who]) + ") is taken by ";
    if (earlier <= static_cast<std::uint32_t>(existing))
      line += "USERS.DAT record " + std::to_string(earlier);
    else
      line += "ALLUSERS.DAT record " + std::to_string(wildcat_record_of[earlier]);
    lines.push_back(line + " " + quoted(name_of_who[earlier]));
  }
  if (duplicates == 0) return {};
  if (duplicates > lines.size())
    lines.push_back("  and " + std::to_string(duplicates - lines.size()) + " more");
  Failure failure{FailureKind::duplicate_names};
  failure.lines = std::move(lines);
  return refuse(std::move(failure));
}

Status Conversion::check_loaded_index(ConstBytes entries, const std::vector<std::uint32_t>& keys,
                                      const char* file) {
  const long existing = database_->existing_user_count();
  std::vector<bool> named(static_cast<std::size_t>(existing) + 1, false);
  bool sound = true;
  for (long i = 1; i <= existing && sound; ++i) {
    const calvex::IndexEntry entry = calvex::index_entry_at(entries, i);
    const long n = entry.record_number;
    sound = n >= 1 && n <= existing && !named[static_cast<std::size_t>(n)] &&
            entry.key == keys[static_cast<std::size_t>(n)];
    if (sound) named[static_cast<std::size_t>(n)] = true;
  }
  if (sound) return {};
  Failure failure{FailureKind::index_mismatch, file};
  failure.detail = std::string(file) + ". To rebuild it first: keldramo-check --repair " +
                   line_.calvex_dir;
  return refuse(std::move(failure));
}

Status Conversion::check_space() {
  journal_record_.wildcat_path = users_->path();
  journal_record_.name_keys = std::move(name_keys_of_new_);
  return check_room(calvex::journal_size(journal_record_));
}

Status Conversion::check_room(std::uint64_t journal_bytes) {
  needed_ = database_->space_needed(live_users_, journal_bytes);
  free_ = database_->free_space();
  // Where the host cannot tell its free space the run goes on: every write
  // is safe against a full disk anyway.
  if (free_ >= 0 && static_cast<std::uint64_t>(free_) < needed_)
    return Failure{FailureKind::disk_space};
  return {};
}

Status Conversion::prepare() {
  KELDRAMO_TRY(check_main_directory(host_, line_.calvex_dir, FailureKind::calvex_directory));
  KELDRAMO_TRY(check_main_directory(host_, line_.wildcat_dir, FailureKind::wildcat_directory));
  KELDRAMO_TRY(check_report_file());
  KELDRAMO_TRY(open_journal());
  Result<std::unique_ptr<calvex::Database>> database = calvex::Database::open(
      host_, line_.calvex_dir,
      {options_.retry, false, dry_run(), resuming() ? &former_journal_.record : nullptr});
  if (!database) return database.failure();
  database_ = std::move(database.value());
  // A dry run that could not open the journal goes on, but not past one
  // that no run could open: a link or a pipe in its place.
  if (journal_failure_ && dry_run() &&
      (journal_failure_->error == ELOOP || journal_failure_->error == ENODEV))
    KELDRAMO_TRY(refuse(*journal_failure_));
  if (journal_failure_ && !dry_run()) {
    const int error = journal_failure_->error;
    // Without MWORK, the first file the start-up would have created.
    if (error == ENOENT || error == ENOTDIR)
      return Failure{FailureKind::open, "MCONF.DAT", tree_->path(calvex::files::conferences),
                     error};
    return *journal_failure_;
  }
  if (resuming()) KELDRAMO_TRY(find_users_written_before());
  base_day_ = compute_base_day();
  wildcat_dir_ = wildcat_directory_text(line_.wildcat_dir);
  host_.bind_directory(wildcat_dir_, line_.wildcat_dir);

  const Result<std::uint16_t> extension_count = wildcat::read_config(host_, wildcat_dir_);
  if (!extension_count) return extension_count.failure();
  Result<wildcat::SecurityLevelTable> levels = wildcat::load_security_levels(host_, wildcat_dir_);
  if (!levels) return levels.failure();
  levels_ = std::move(levels.value());
  const std::size_t wildcat_record_size =
      wildcat::user::fixed_size + wildcat::user::bytes_per_extension * extension_count.value();
  Result<std::unique_ptr<wildcat::UserFile>> opened =
      wildcat::UserFile::open(host_, wildcat_dir_, wildcat_record_size);
  if (!opened) return opened.failure();
  users_ = std::move(opened.value());
  if (const long long trailing = users_->trailing_bytes(); trailing == 1)
    std::fputs("Warning: ALLUSERS.DAT ends in 1 byte that is not a whole record; it is left "
               "unconverted\n",
               out_);
  else if (trailing != 0)
    std::fprintf(out_,
                 "Warning: ALLUSERS.DAT ends in %lld bytes that are not a whole record; they are "
                 "left unconverted\n",
                 trailing);

  KELDRAMO_TRY(convert_in_memory());
  // A run that would pass the largest record number an index can hold.
  const long existing = database_->existing_user_count();
  if (existing + live_users_ > calvex::max_record_number)
    KELDRAMO_TRY(refuse(Failure{FailureKind::too_many_converted}));

  journal_record_.wildcat_checksum = users_->checksum().value_or(0);
  journal_record_.wildcat_length =
      static_cast<std::uint64_t>(users_->record_count()) * wildcat_record_size;
  if (resuming())
    KELDRAMO_TRY(check_resumed_source());
  else
    KELDRAMO_TRY(check_already_converted());

  KELDRAMO_TRY(read_existing_users());
  KELDRAMO_TRY(check_duplicates());
  KELDRAMO_TRY(check_loaded_index(database_->loaded_users_index(), name_keys_, "USERS.IDX"));
  if (database_->alias_index_enabled())
    KELDRAMO_TRY(check_loaded_index(database_->loaded_alias_index(), alias_keys_, "ALIAS.IDX"));
  name_keys_ = {};
  alias_keys_ = {};
  names_ = {};

  KELDRAMO_TRY(database_->reserve_index_entries(existing + live_users_));
  if (resuming()) {
    // The journal of the run this one finishes stays: it names every user
    // of the whole conversion already.
    if (Status room = check_room(0); !room) KELDRAMO_TRY(refuse(room.failure()));
    return {};
  }
  Result<calvex::JournalRecord> record = database_->journal_record();
  if (!record) return record.failure();
  journal_record_.created = record.value().created;
  journal_record_.users_length = record.value().users_length;
  journal_record_.supplementary_length = record.value().supplementary_length;
  journal_record_.users_tail = std::move(record.value().users_tail);
  journal_record_.supplementary_tail = std::move(record.value().supplementary_tail);
  journal_record_.users_index = std::move(record.value().users_index);
  journal_record_.alias_index = std::move(record.value().alias_index);
  if (Status room = check_space(); !room) KELDRAMO_TRY(refuse(room.failure()));
  return {};
}

Result<RunEnd> Conversion::report_dry_run() {
  for (const Failure& refusal : refusals_) {
    const std::string message = message_of(refusal, options_.utf8);
    std::fputs(message.c_str(), out_);
    if (message.back() != '\n') std::fputs("\n", out_);
  }
  print_decisions();
  std::fprintf(out_, "Space the conversion needs in MWORK: %" PRIu64 " bytes", needed_);
  if (free_ >= 0) std::fprintf(out_, " (%" PRId64 " bytes free)", free_);
  std::fputs("\n", out_);
  std::fprintf(out_, "Would convert %ld %s\n", live_users_, live_users_ == 1 ? "user" : "users");
  std::fputs(refusals_.empty() ? "Nothing was written; a conversion would go ahead.\n"
                               : "Nothing was written; a conversion would be refused.\n",
             out_);
  return refusals_.empty() ? RunEnd::would_convert : RunEnd::would_refuse;
}

void Conversion::print_decisions() {
  // Level names are shown as the terminal shows names.
  const std::vector<std::string> lines = decisions_.summary();
  for (const std::string& line : lines) std::fprintf(out_, "%s\n", shown_name(line).c_str());
  // The counts do not say who: the report does, and a dry run writes one
  // for a tree already converted as well.
  if (!lines.empty() && line_.report_file.empty())
    std::fputs("Who they are, and what was decided for each: a dry run with --report FILE "
               "lists them.\n",
               out_);
}

Failure Conversion::report_failure(FailureKind kind, int error) const {
  Failure failure{kind};
  failure.detail = line_.report_file + " (" + reason_of(error) + ")";
  return failure;
}

// Before anything is read or written: a run that could not leave its
// report behind is refused while refusing costs nothing.
Status Conversion::check_report_file() {
  if (line_.report_file.empty()) return {};
  const int error = host_.check_writable(line_.report_file);
  if (error != 0) return report_failure(FailureKind::report_unwritable, error);
  return {};
}

Status Conversion::write_report(FailureKind on_failure) {
  if (line_.report_file.empty()) return {};
  const std::string csv = decisions_.csv();
  const OpenResult opened = host_.open(line_.report_file, OpenKind::create_read_write);
  if (opened.handle == no_handle) return report_failure(on_failure, opened.error);
  int error = host_.set_length(opened.handle, 0);
  if (error == 0) {
    const IoResult written =
        host_.write_at(opened.handle, std::as_bytes(std::span(csv.data(), csv.size())), 0);
    if (written.bytes != csv.size()) error = written.error != 0 ? written.error : ENOSPC;
  }
  if (error == 0) error = host_.sync(opened.handle);
  const int closed = host_.close(opened.handle);
  if (error == 0) error = closed;
  if (error == 0) return {};
  // Half a list would read as the whole of it.
  (void)host_.remove(line_.report_file);
  return report_failure(on_failure, error);
}

Status Conversion::save_indexes() {
  std::fputs("Sorting New User Index File\n", out_);
  database_->sort_users_index();
  std::fputs("Saving New User Index File\n", out_);
  KELDRAMO_TRY(database_->save_users_index());
  std::fputs("Sorting New Alias Index Files\n", out_);
  database_->sort_alias_index();
  std::fputs("Saving New Alias Index File\n", out_);
  KELDRAMO_TRY(database_->save_alias_index());
  if (journal_record_.created & (calvex::created_users_index | calvex::created_alias_index)) {
    const int error = host_.sync_directory(tree_->path(calvex::files::work_directory));
    if (error != 0) return Failure{FailureKind::write, "MWORK", {}, error};
  }
  return {};
}

Status Conversion::convert_and_save() {
  KELDRAMO_TRY(database_->create_missing_files());
  // From here on an interrupt waits for the next point where all is whole.
  host_.catch_interrupts();
  const long existing = database_->existing_user_count();
  if (resuming()) {
    // A run stopped between a user's two records left USERS.SUP short of
    // the last one.
    if (written_before_ > 0) KELDRAMO_TRY(database_->complete_supplementary_record(existing));
    std::fprintf(out_,
                 "Resuming: %ld of %zu users were converted before; converting the other %ld\n",
                 written_before_, former_journal_.record.name_keys.size(), live_users_);
  }
  UserRecord user_record{};
  long converted = 0;
  long live_seen = 0;
  for (long index = 0; index < users_->record_count(); ++index) {
    KELDRAMO_TRY(stop_if_interrupted(host_));
    const Result<ConstBytes> wildcat_record = users_->read(index);
    if (!wildcat_record) return wildcat_record.failure();
    const bool free_slot = wildcat::is_free_slot(wildcat_record.value());
    if (!free_slot) ++live_seen;
    if (free_slot || live_seen <= written_before_) {
      consumed_ = static_cast<std::uint64_t>(index) + 1;
      continue;
    }
    convert_user(wildcat_record.value(), levels_, base_day_, user_record);
    ++converted;
    const long n = existing + converted;
    writing_name_ = shown_name(name_of(user_record));
    // Until its USERS.DAT record is written a wait may be given up; from
    // then on the user is finished first, so that it stands whole.
    writing_ = Writing::user_record;
    KELDRAMO_TRY(database_->write_user_record(n, user_record));
    writing_ = Writing::rest_of_user;
    KELDRAMO_TRY(database_->write_supplementary_record(n));
    std::fprintf(out_, "Converted: %s\n", writing_name_.c_str());
    flush_now_and_then();
    KELDRAMO_TRY(database_->append_index_entries(n, user_record));
    consumed_ = static_cast<std::uint64_t>(index) + 1;
    writing_ = Writing::other;
  }
  const long free_slots =
      users_->record_count() - (resuming() ? first_remaining_index_ : 0) - converted;
  const auto records = static_cast<std::uint64_t>(users_->record_count());
  users_.reset();
  KELDRAMO_TRY(database_->sync_user_files());
  KELDRAMO_TRY(stop_if_interrupted(host_));
  KELDRAMO_TRY(database_->check_no_users_added());
  writing_ = Writing::indexes;
  KELDRAMO_TRY(save_indexes());
  writing_ = Writing::other;
  if (!keep_former_journal_)
    KELDRAMO_TRY(journal_->mark_complete(
        records, static_cast<std::uint32_t>(written_before_ + converted)));
  std::fprintf(out_, "Done: %ld users converted, %ld free slots skipped; USERS.DAT now holds %ld users\n",
               converted, free_slots, existing + converted);
  if (written_before_ + converted == 0) {
    const std::string kept =
        keep_former_journal_ ? "; the journal of the conversion before is kept, so keldramo "
                               "--undo " + shown_path(line_.calvex_dir) +
                                   " still takes that one back"
                             : "";
    std::fprintf(out_, "Nothing was converted: ALLUSERS.DAT holds no live user%s\n",
                 kept.c_str());
  }
  return {};
}

// Where a run stops with a message, how far it got is made durable, so
// that a resume, an undo and a repair know it without guessing. Where even
// that cannot be written, the progress stays unknown and is told from
// USERS.DAT.
void Conversion::record_progress() {
  if (keep_former_journal_) return;
  (void)journal_->record_progress(
      consumed_, static_cast<std::uint32_t>(written_before_ + database_->users_written()));
}

void Conversion::add_hint(Failure& failure) const {
  failure.hint = hint_for(host_, failure, line_.calvex_dir,
                          calvex::main_directory_text(line_.calvex_dir),
                          wildcat_directory_text(line_.wildcat_dir));
}

Result<RunEnd> Conversion::run() {
  if (Status prepared = prepare(); !prepared) {
    if (journal_) journal_->discard_if_created();
    Failure failure = prepared.failure();
    add_hint(failure);
    return failure;
  }
  if (dry_run()) {
    const Result<RunEnd> end = report_dry_run();
    KELDRAMO_TRY(write_report(FailureKind::report_unwritable));
    return end;
  }
  if (resuming()) {
    // Until this run says how far it got, a kill leaves the progress to be
    // told from USERS.DAT.
    KELDRAMO_TRY(journal_->mark_running_again());
  } else if (live_users_ == 0 && former_journal_.state == calvex::JournalState::complete) {
    keep_former_journal_ = true;
  } else if (Status written = journal_->write_running(journal_record_); !written) {
    journal_->discard_if_created();
    return written.failure();
  }
  if (Status done = convert_and_save(); !done) {
    Failure failure = done.failure();
    record_progress();
    // After a node added users, the rest cannot go after them.
    failure.hint = "The users converted so far stay. " +
                   ways_on(failure.kind != FailureKind::users_added);
    return failure;
  }
  print_decisions();
  KELDRAMO_TRY(write_report(FailureKind::report_write));
  return RunEnd::complete;
}

Result<RunEnd> undo(Host& host, const CommandLine& line, const RunOptions& options) {
  KELDRAMO_TRY(check_main_directory(host, line.calvex_dir, FailureKind::calvex_directory));
  const Result<calvex::UndoOutcome> undone =
      calvex::undo_conversion(host, line.calvex_dir, options.retry);
  if (!undone) {
    Failure failure = undone.failure();
    // A node's users stand after the run's: both ways on, the copy made
    // before the run or the repair that keeps them all.
    if (failure.kind == FailureKind::added_after_run)
      failure.hint = "Stop the nodes, then put back a copy of MWORK made before the conversion; "
                     "or, to keep the tree as it is, with indexes that name every user in it: "
                     "keldramo-check --repair " + line.calvex_dir;
    if (failure.hint.empty()) failure.hint = next_step(failure, line.calvex_dir);
    return failure;
  }
  std::fprintf(options.out,
               "Undone: %ld converted users taken out of USERS.DAT; USERS.SUP, USERS.IDX and "
               "ALIAS.IDX are as they were before the conversion.\n",
               undone.value().users_removed);
  return RunEnd::undone;
}

}  // namespace

Result<RunEnd> run_conversion(Host& host, int argc, char** argv, const RunOptions& options) {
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
      print_banner(out);
      std::fprintf(out, "Unknown option: %s\n\n", shown(line.unknown, Origin::path, options.utf8).c_str());
      print_usage(out, true);
      return RunEnd::usage_shown;
    case CommandLine::Action::missing_value:
      print_banner(out);
      std::fprintf(out, "Option %s needs a value\n\n", line.unknown.c_str());
      print_usage(out, true);
      return RunEnd::usage_shown;
    case CommandLine::Action::conflict:
      print_banner(out);
      std::fprintf(out, "%s\n\n", line.unknown.c_str());
      print_usage(out, true);
      return RunEnd::usage_shown;
    case CommandLine::Action::wrong_count: {
      print_banner(out);
      // The words as typed, shown as paths are.
      std::vector<std::string> extra;
      for (const std::string& word : line.extra_directories)
        extra.push_back(shown(word, Origin::path, options.utf8));
      const std::string too_many = too_many_directories_text(extra, line.directories);
      if (!too_many.empty()) std::fprintf(out, "%s\n", too_many.c_str());
      print_usage(out, false);
      return RunEnd::usage_shown;
    }
    case CommandLine::Action::undo:
      print_banner(out);
      return undo(host, line, options);
    case CommandLine::Action::convert:
      break;
  }
  print_banner(out);
  Conversion conversion(host, line, options);
  return conversion.run();
}

}  // namespace keldramo
