// An open Calvex user database: everything the conversion learns of the
// tree at start-up, the two files it appends to, and the two indexes it
// rebuilds. Closing it (destroying the object) closes every file and frees
// every block, whatever happened before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "calvex/index.h"
#include "calvex/journal.h"
#include "calvex/layout.h"
#include "calvex/record_file.h"
#include "calvex/tree.h"
#include "host/block.h"
#include "host/host.h"
#include "util/bytes.h"
#include "util/failure.h"

namespace keldramo::calvex {

// MCONF.DAT and FAREA.DAT as every command judges them before it sizes a
// USERS.SUP record from them: only their whole records are counted, each
// file opened and closed again at once. A link in the place of either that
// leads nowhere is refused (ELOOP), as is anything but a regular file (by
// the open), and a file of more records than a system has (most_conferences,
// most_file_areas) is damaged, judged by its length alone: the supplementary
// record sized from it would be too (a sparse file of 40 GiB asks for
// gigabytes a user).
struct SupplementaryParts {
  long conferences = 0;
  long file_areas = 0;
  std::uint32_t missing = 0;  // created_conferences, created_file_areas: counted as none
  std::string first_missing_path;  // the host path of the first of them missing
  std::size_t record_size() const {
    return conference_entry_size * static_cast<std::size_t>(conferences) +
           file_area_entry_size * static_cast<std::size_t>(file_areas);
  }
};

// The refusal of a USERS.DAT that already holds `records`, more than a
// record number can reach.
Failure too_many_existing(long records);

// What a missing MCONF.DAT or FAREA.DAT is to the command that counts it.
enum class WhenMissing {
  create,  // created empty now, and counted as none
  note,    // counted as none and noted in `missing`: the caller creates it later
  // Refused as not there: the count would size USERS.SUP records that are
  // there, and none counted would cut them away.
  refuse,
};

// The counts of both files, opened read-only (`read_only`) or read-write.
Result<SupplementaryParts> count_supplementary_parts(const Tree& tree, bool read_only,
                                                     WhenMissing when_missing);

struct OpenOptions {
  RetryPolicy retry;  // of the tree open(host, directory) binds; open(tree) has its own
  // False: nothing is created; a missing file reads as empty and is only
  // noted (missing_files()), to be created by create_missing_files().
  bool create_missing = true;
  // Every file opened read-only and read under shared locks, nothing
  // created (create_missing is then taken as false): a database that is only
  // looked at, as a dry run does, even on a copy that cannot be written.
  // Nothing may be written through it.
  bool read_only = false;
  // The journal of an unfinished conversion this one finishes: the index
  // entries of the users there before it come from the indexes as the
  // journal kept them, those of the users it wrote from their records, so
  // that the indexes saved are those an uninterrupted run saves.
  const JournalRecord* resumed = nullptr;
};

class Database {
 public:
  // Reads SYSDAT1.DAT, counts conferences, file areas and users (creating
  // MCONF.DAT, FAREA.DAT, USERS.DAT and USERS.SUP empty where missing),
  // loads the indexes of the users there, and leaves USERS.DAT and USERS.SUP
  // open.
  static Result<std::unique_ptr<Database>> open(Host& host, std::string_view typed_directory,
                                                const OpenOptions& options = {});
  // The same on a tree bound already, which must outlive the database: the
  // tree of a conversion whose journal is open on it too.
  static Result<std::unique_ptr<Database>> open(const Tree& tree, const OpenOptions& options = {});
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const Tree& tree() const { return tree_; }
  const SystemData& system_data() const { return system_data_; }
  bool alias_index_enabled() const { return system_data_.alias_index_enabled() != 0; }
  // Fixed at start-up. The counts are wider than the 16 bits of the files'
  // own tools, so that an oversized file is seen and refused, never wrapped.
  long conference_count() const { return conference_count_; }
  long file_area_count() const { return file_area_count_; }
  long existing_user_count() const { return existing_user_count_; }
  // Resuming: the whole records past the users counted, places of the run
  // that a power cut left never written (all zero bytes); the resume writes
  // over them.
  long never_written_records() const { return records_at_start_ - existing_user_count_; }
  std::size_t supplementary_record_size() const { return supplementary_record_size_; }
  // Users this run has written so far.
  long users_written() const { return users_written_; }
  // The files found missing at start-up (CreatedFile bits; the index files
  // among them only when they were looked for).
  std::uint32_t missing_files() const { return missing_; }

  // Creates the files found missing (empty), durably, and opens USERS.DAT
  // and USERS.SUP where they were not there.
  Status create_missing_files();
  // Hands every record of the users there at start-up, a block at a time,
  // to `use` with the number of the block's first record.
  Status read_existing_users(const std::function<void(long first, ConstBytes records)>& use);
  // The entries of each index as loaded at start-up: one per existing user.
  ConstBytes loaded_users_index() const { return users_index_.entries(existing_user_count_); }
  ConstBytes loaded_alias_index() const { return alias_index_.entries(existing_user_count_); }
  // Makes the records written so far durable.
  Status sync_user_files();
  // Sets the disk writing the records written so far while the run has
  // other work to do; sync_user_files then waits for less.
  void start_writing_back_user_files();

  // The bytes the run needs free in MWORK for `new_users` new USERS.DAT and
  // USERS.SUP records, both indexes rewritten, and `more_bytes`.
  std::uint64_t space_needed(long new_users, std::uint64_t more_bytes = 0) const;
  // Bytes free in MWORK, or a negative errno value.
  std::int64_t free_space() const;

  // Puts into `record` what undoing the run will need of the Calvex side, as
  // it is now: the files the run will create, USERS.DAT's and USERS.SUP's
  // lengths and the bytes the new records will cover, and both index files
  // whole. The WildCat side of the record is left as it is.
  Status describe_for_undo(JournalRecord& record);

  // Makes room in both indexes for `total` entries at once, so the run's
  // growth costs one allocation instead of one a user.
  Status reserve_index_entries(long total);

  // The users of USERS.DAT are counted once, at start-up, and the converted
  // users go after them. A running node that adds a user later puts it
  // where the next converted user would go; writing on would overwrite it
  // and the index save would drop it. So before each user record is written
  // (under that record's lock) and before the indexes are saved, USERS.DAT
  // must hold no whole record beyond those counted at start-up and those
  // written since (a resume may also write over the never-written places it
  // found, but a node's user appended after them is still one too many);
  // otherwise the run fails with users_added.
  Status write_user_record(long n, ConstBytes user_record);
  // The all-zero supplementary record of user n.
  Status write_supplementary_record(long n);
  // Writes the all-zero supplementary record of user n only where
  // USERS.SUP ends before its end (a run stopped between a user's two
  // records).
  Status complete_supplementary_record(long n);
  // Grows both indexes to n entries and sets entry n of each for the user
  // just written.
  Status append_index_entries(long n, ConstBytes user_record);
  Status check_no_users_added();

  // Entries in use: the existing users and those written.
  long index_entry_count() const { return existing_user_count_ + users_written_; }
  void sort_users_index();
  void sort_alias_index();
  Status save_users_index();
  Status save_alias_index();

 private:
  Database(std::unique_ptr<Tree> own_tree, const Tree& tree, const OpenOptions& options);
  Status start_up();
  // Opens a file at start-up: created when missing, or, when nothing may be
  // created, noted missing (`missing` true, no stream).
  Status open_at_start(RecordFile& file, std::uint32_t created_bit, bool& missing);
  Status load_user_indexes();
  Status load_resumed_indexes();
  // A resume saves both indexes, as the run it finishes would have: one
  // not there now is made by it, and noted as missing so that it is told.
  Status note_missing_indexes();
  Status leave_out_never_written();
  bool no_users_added(Stream& stream) const;

  std::unique_ptr<Tree> own_tree_;  // where the database bound the tree itself
  const Tree& tree_;
  SystemData system_data_;
  long conference_count_ = 0;
  long file_area_count_ = 0;
  long existing_user_count_ = 0;
  long records_at_start_ = 0;  // whole records of USERS.DAT at start-up
  std::size_t supplementary_record_size_ = 0;
  Block conference_part_;  // 10 bytes a conference, all zero
  Block file_area_part_;   // 2 bytes a file area, all zero
  long users_written_ = 0;
  bool create_missing_ = true;
  bool read_only_ = false;
  const JournalRecord* resumed_ = nullptr;
  std::uint32_t missing_ = 0;
  RecordFile user_file_;
  RecordFile supplementary_file_;
  // Looked at under the lock of every user record written.
  WriteCheck users_added_;
  UserIndex users_index_;
  UserIndex alias_index_;
};

}  // namespace keldramo::calvex
