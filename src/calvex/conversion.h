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
//   begin                                      the journal durable
//   start_writing                              the missing files made
//   append_user ...                            one call a user
//   finish                                     the files synced, both indexes
//                                              saved, the journal complete
// A run that stops with a message after begin calls record_progress.
// Undoing a conversion is calvex/undo.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

class Conversion {
 public:
  // Binds the directory; opens nothing yet.
  Conversion(Host& host, std::string_view typed_directory, const ConversionOptions& options);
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

  // What the start-up learnt.
  long existing_user_count() const { return database_->existing_user_count(); }
  bool alias_index_enabled() const { return database_->alias_index_enabled(); }
  ConstBytes loaded_users_index() const { return database_->loaded_users_index(); }
  ConstBytes loaded_alias_index() const { return database_->loaded_alias_index(); }
  Status read_existing_users(const std::function<void(long first, ConstBytes records)>& use) {
    return database_->read_existing_users(use);
  }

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

  // Makes the journal durable before anything of the tree changes (a
  // resume's marked running again; a run of no users after a complete one
  // keeps that one, so it can still be undone).
  Status begin();
  bool keeps_former_journal() const { return keep_former_journal_; }
  // The tree's first changes: creates the missing files, and from then on
  // holds interrupts for the points where all is whole. A resume also
  // completes the supplementary record of the last user where a stop cut
  // it short.
  Status start_writing();

  // Writes the next user's USERS.DAT record (after checking, under its
  // lock, that no node has added a user), its all-zero USERS.SUP record,
  // and its index entries.
  Status append_user(ConstBytes user_record);
  Writing writing() const { return writing_; }
  // Users this run has written.
  long users_written() const { return database_->users_written(); }
  // The files the run makes because they are missing (created_* bits of
  // journal.h): known once planned; the data files are made by
  // start_writing, the indexes by their saves.
  std::uint32_t files_missing() const { return database_->missing_files(); }

  // After the last user: syncs USERS.DAT and USERS.SUP, stops there on an
  // interrupt, checks no node added a user, sorts and saves both indexes
  // (telling `progress` each step), makes the directory entries of a
  // created index durable, and marks the journal complete with
  // `records_consumed` WildCat records gone through.
  Status finish(std::uint64_t records_consumed, IndexProgress& progress);
  // Where the run stops with a message after begin: how far it got, made
  // durable where it can be (where it cannot, a resume tells it from
  // USERS.DAT).
  void record_progress(std::uint64_t records_consumed);
  // A journal this run created and has not written is removed, so that a
  // refused run leaves the tree as it found it.
  void discard_unwritten_journal();

 private:
  // The first record after the `before` ones there before the run that is
  // not the run's own user there (one all zero only where no other is), or
  // 0 where every one is.
  Result<long> first_record_not_the_runs(long before);
  Status save_indexes(IndexProgress& progress);
  std::uint32_t users_of_conversion() const;

  Host& host_;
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
  Writing writing_ = Writing::other;
};

}  // namespace keldramo::calvex
