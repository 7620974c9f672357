// The Calvex side of one conversion: the tree, its journal and its user
// database, owned together, so that the journal is written and every file
// made durable in the one order that keeps a power cut, a kill or a second
// run from costing a user. The caller reads the WildCat side, converts the
// records and decides what refuses a run; this object does every write.
//
// Its steps, in order:
//   open_journal, lock_journal, read_journal   the journal a run before left
//   start_up                                   the user database
//   find_users_written_before                  (a resume)
//   plan                                       the users to come
//   run                                        the journal durable, the
//                                              missing files made, each user
//                                              the source gives written, the
//                                              files synced, both indexes
//                                              saved, the journal complete
// Undoing a conversion is calvex/undo.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "calvex/database.h"
#include "calvex/journal.h"
#include "calvex/record_file.h"
#include "calvex/tree.h"
#include "host/host.h"
#include "util/bytes.h"
#include "util/failure.h"

namespace keldramo::calvex {

struct ConversionOptions {
  RetryPolicy retry;
  // Only looks: the journal and every file open for reading, under shared
  // locks, nothing created and nothing written, so that a copy nobody may
  // write can be looked at. Only the steps up to plan may be taken.
  bool read_only = false;
  // Finishes the unfinished conversion the journal names; its journal,
  // which names every user of the whole conversion, is kept.
  bool resume = false;
};

// The ALLUSERS.DAT a run reads, as the journal names it.
struct Source {
  std::string path;  // on the host, as its open gave it (made absolute in the journal)
  std::uint32_t checksum = 0;
  std::uint64_t length = 0;  // of its whole records
};

// What the run is writing: a wait may be given up only while nothing of the
// user being written has moved.
enum class Writing { other, user_record, rest_of_user, indexes };

// The four points of the index saves.
enum class IndexStep { sorting_users, saving_users, sorting_aliases, saving_aliases };

class IndexProgress {
 public:
  virtual void index_step(IndexStep step) = 0;

 protected:
  ~IndexProgress() = default;
};

// What a conversion tells as it goes, each step as it begins. A printer
// turns each call into the run's lines.
class ConversionProgress : public IndexProgress {
 public:
  // A wait for the file at `host_path`, which another program holds, that
  // has lasted a while; `seconds_left` of it to go.
  virtual void waiting(std::string_view host_path, unsigned seconds_left) = 0;
  // An interrupt came during a wait for the file at `host_path` while the
  // run was `writing` (the user `name`, where it writes one): told once.
  virtual void stopping(Writing writing, std::string_view host_path, std::string_view name) = 0;
  // An interrupt came before the first write: the run ends here.
  virtual void stopping_before_writing() = 0;
  // What was told so far goes out now (before every wait).
  virtual void flush() = 0;
  // A resume: of `users_of_conversion`, `written_before` were converted
  // before; `to_come` are left.
  virtual void resuming(long written_before, std::size_t users_of_conversion, long to_come) = 0;
  // The Calvex files of `files` (created_* bits of journal.h) the run made
  // since they were missing: the indexes among them, or the others.
  virtual void created(std::uint32_t files, bool indexes) = 0;
  // A user written whole (both records).
  virtual void converted(std::string_view name) = 0;

 protected:
  ~ConversionProgress() = default;
};

// The users a conversion writes, in order, read from a source of records
// one at a time. The caller reads and converts them: this side knows
// nothing of where they come from.
class UserSource {
 public:
  // A record is left to read.
  virtual bool more() const = 0;
  // Reads the next record: true with the user to write in `record`
  // (user::record_size bytes); false for a record that holds none (a free
  // slot, a user written before). A failure ends the run before it.
  virtual Result<bool> next(std::span<std::byte> record) = 0;
  // The user last handed out stands whole.
  virtual void written() = 0;
  // How many records are gone through: every one before the next user to
  // write.
  virtual std::uint64_t consumed() const = 0;
  // Every record is read: the source may let go of what it reads.
  virtual void close() = 0;

 protected:
  ~UserSource() = default;
};

// What a conversion that went through wrote.
struct Written {
  long converted = 0;  // users this run wrote
  long users_now = 0;  // in USERS.DAT
  // A run of no users after a complete one kept that one's journal.
  bool former_journal_kept = false;
};

// Each user there by number (from 1), and the name it has as stored.
using NameSink = std::function<void(long n, std::string_view name)>;

class Conversion {
 public:
  // Binds the directory; opens nothing yet. Every wait for a file another
  // program holds, and every interrupt that comes during one, is told to
  // `progress`.
  Conversion(Host& host, std::string_view typed_directory, const ConversionOptions& options,
             ConversionProgress& progress);
  const Tree& tree() const { return tree_; }
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;
  ~Conversion();

  // Opens the journal, or where there is none the file a new one is
  // written in (the lock needs a file), except when read_only. A journal that cannot be opened
  // is told by journal_status(), once the start-up has had its say: a tree
  // that cannot take a journal (no MWORK, a read-only disk) is one whose
  // start-up fails first, with the message that names what is wrong.
  void open_journal();
  // The journal could be opened (else journal_status() tells why).
  bool journal_opened() const { return journal_ != nullptr; }
  // A journal was there before this run.
  bool journal_exists() const { return journal_ && journal_->exists(); }
  // The lock only one conversion, undo or repair holds at a time (a shared
  // one when read_only): busy when another holds it.
  Status lock_journal();
  // Reads the journal there (journal_damaged when it cannot be one).
  Status read_journal();
  // The journal as read; state none where there is none or it was not read.
  const JournalContent& former() const { return former_; }

  // Opens the user database: reads SYSDAT1.DAT, counts and loads what is
  // there (as Database::open, nothing created). For a resume the index
  // entries come from the journal read.
  Status start_up();
  // Why the journal could not be opened, once the start-up went well. For a
  // look only (read_only) only a journal no run could open (a link or a
  // pipe in its place) counts. Without MWORK the failure is the first file
  // the start-up would have created there, MCONF.DAT.
  Status journal_status() const;

  // The users USERS.DAT held at start-up.
  long existing_user_count() const { return database_->existing_user_count(); }
  // Reads the users there, handing each name to `names`.
  Status each_existing_name(const NameSink& names);
  // Reads the users there once, handing each name to `names` (where it is
  // not empty), and judges the index entries loaded at start-up by the keys
  // of their records: the bare names of the indexes that do not name every
  // user there once (their order aside, which the save mends), USERS.IDX
  // before ALIAS.IDX.
  Result<std::vector<std::string>> wrong_loaded_indexes(const NameSink& names);

  // A resume: tells from USERS.DAT (and the journal's progress, where it is
  // known) how many of its users the unfinished conversion wrote. Where
  // USERS.DAT does not fit the journal (users gone, or one there the
  // conversion did not write), a resume_users_changed failure whose detail
  // says what; the caller gives the hint.
  Status find_users_written_before();
  long written_before() const { return written_before_; }

  // The users to come, by their name keys in order, and the file they come
  // from: reads what undoing will need (the journal of a resume names it
  // all already) and makes room for their index entries.
  Status plan(Source source, std::vector<std::uint32_t> name_keys);
  // The bytes the run needs free in MWORK, the journal included, and the
  // bytes free there (negative where the host cannot tell).
  std::uint64_t space_needed() const;
  std::int64_t free_space() const { return database_->free_space(); }

  // The conversion itself, once planned: makes the journal durable before
  // anything of the tree changes (a resume's marked running again; a run of
  // no users after a complete one keeps that one, so it can still be
  // undone); creates the missing files and from then on holds interrupts
  // for the points where all is whole; writes each user `source` gives
  // (its USERS.DAT record after checking, under its lock, that no node has
  // added a user; its all-zero USERS.SUP record; its index entries); then
  // syncs USERS.DAT and USERS.SUP, stops there on an interrupt, checks no
  // node added a user, sorts and saves both indexes, makes the directory
  // entries of a created index durable, and marks the journal complete.
  // Each step is told to the progress as it begins. A run that stops after
  // the journal is durable records how far it got (where it cannot, a
  // resume tells it from USERS.DAT).
  Result<Written> run(UserSource& source);
  // The journal was made durable: a failure of run() came after the tree
  // may have begun to change.
  bool begun() const { return begun_; }
  // Users this run has written so far.
  long users_written() const { return database_->users_written(); }
  // The files the run makes because they are missing (created_* bits of
  // journal.h): known once planned; the data files are made as the run
  // begins, the indexes by their saves.
  std::uint32_t files_missing() const { return database_->missing_files(); }
  // An interrupt came before the first write: told to the progress once,
  // whether a wait told it already or not.
  void tell_stopping_before_writing();
  // A journal this run created and has not written is removed, so that a
  // refused run leaves the tree as it found it.
  void discard_unwritten_journal();

 private:
  // The first record after the `before` ones there before the run that is
  // not the run's own user there (one all zero only where no other is), or
  // 0 where every one is.
  Result<long> first_record_not_the_runs(long before);
  Status begin();
  Status start_writing();
  Status write_users(UserSource& source);
  Status append_user(ConstBytes user_record);
  Status finish(std::uint64_t records_consumed);
  Status save_indexes();
  void record_progress(std::uint64_t records_consumed);
  std::uint32_t users_of_conversion() const;
  // Every wait for a file another program holds comes here.
  bool on_wait(const WaitNotice& notice);
  // An interrupt came during a wait for the file at `host_path`: says at
  // once what the run does about it, and gives the wait up (false) where
  // nothing has been written yet, or nothing of the user being written;
  // else the run waits on to finish it.
  bool stop_wait(std::string_view host_path);

  Host& host_;
  ConversionProgress& progress_;
  unsigned wait_ms_;  // between two tries of a blocked open or lock
  Tree tree_;
  bool read_only_;
  bool resume_;
  std::unique_ptr<Journal> journal_;
  std::optional<Failure> journal_failure_;
  JournalContent former_;
  std::unique_ptr<Database> database_;
  JournalRecord record_;  // of this run (not of a resume)
  long users_to_come_ = 0;
  long written_before_ = 0;
  bool keep_former_journal_ = false;
  bool begun_ = false;
  Writing writing_ = Writing::other;
  std::string_view writing_name_;  // of the user being written, as stored
  bool stop_told_ = false;
};

}  // namespace keldramo::calvex
