// MWORK\KELDRAMO.JNL: what a conversion needs to be undone, written and made
// durable before the first byte of the tree changes, and the lock that
// keeps two conversions, or a conversion and a repair, off one tree.
//
// A new journal is never written over the one there: it is written whole
// in MWORK\KELDRAMO.JN$ beside it, made durable, and renamed into place,
// so that the journal of the conversion before counts until the new one
// is durable, and a kill or a power cut before that leaves nothing that
// counts as a journal. While no journal is there, KELDRAMO.JN$ is also the
// file the lock is taken on; a KELDRAMO.JN$ that nobody holds is a leftover
// of a run that was killed, and the next one to hold the lock removes it.
//
// Layout of format version 2 (little-endian; "bytes" fields have the length
// given before them):
//
//   offset  size  field
//        0     8  magic "KELDRAMO"
//        8     2  format version (2)
//       10     2  state: "RU" running, "CO" complete, "UN" undoing (an
//                 undo has begun to put the tree back); "ST", starting,
//                 is read as no journal (older runs wrote it in place first)
//       12     2  progress: "PK" known, 0 unknown
//       14     4  users the run has written
//       18     8  WildCat records the run has consumed (0 where only the
//                 users written are known, as after a repair)
//       26     4  CRC-32 of bytes 10 to 25
//                 (bytes 10 to 29 are the head, which changes in place, as
//                 one write, and is not covered by the checksum at the end)
//       30     4  files the run creates (created_* bits)
//       34     8  length of USERS.DAT before the run
//       42     8  length of USERS.SUP before the run
//       50     4  users the run appends (N)
//       54     4  CRC-32 of ALLUSERS.DAT as the run read it
//       58     8  length of ALLUSERS.DAT
//       66     4  length of the former USERS.DAT tail (T1)
//       70     4  length of the former USERS.SUP tail (T2)
//       74     4  length of the former USERS.IDX (L1)
//       78     4  length of the former ALIAS.IDX (L2)
//       82     2  length of the WildCat path (P)
//       84     P  the host path of ALLUSERS.DAT, absolute (older runs
//                 wrote it as typed, which may be relative)
//          4 x N  the name key of each user the run appends, in order
//             T1  USERS.DAT's bytes from the first new record's offset on
//             T2  USERS.SUP's bytes from the first new record's offset on
//             L1  USERS.IDX as it was
//             L2  ALIAS.IDX as it was
//              4  CRC-32 of every byte before it but the head's
//
// Format version 1, still read, has no progress: its state at offset 10 is
// followed directly by the fields from "files the run creates" on, at
// offsets 18 lower, and its checksum leaves out only the state.
//
// The progress tells how far a run got that stopped with a message; a
// kill or a power cut leaves it unknown, and then the users written are
// told from USERS.DAT. A head whose own CRC-32 does not match (a write of
// it torn by a power cut) keeps its state and reads as progress unknown.
// A journal whose first bytes are zeros (a cut kept its length but not its
// data) is no journal, as an empty one is. An undo marks the journal
// "undoing", durably, before it changes anything of the tree: a tree left
// so is half put back, and only the undo run again finishes it.
//
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "calvex/record_file.h"
#include "calvex/tree.h"
#include "util/failure.h"

namespace keldramo::calvex {

inline constexpr const char* journal_file = "MWORK\\KELDRAMO.JNL";
// The new journal until it is renamed into place; the lock's file while no
// journal is there.
inline constexpr const char* new_journal_file = "MWORK\\KELDRAMO.JN$";

// Files the run creates because they are missing.
enum CreatedFile : std::uint32_t {
  created_conferences = 1u << 0,
  created_file_areas = 1u << 1,
  created_users = 1u << 2,
  created_supplementary = 1u << 3,
  created_users_index = 1u << 4,
  created_alias_index = 1u << 5,
};

struct JournalRecord {
  std::uint32_t created = 0;
  std::uint64_t users_length = 0;
  std::uint64_t supplementary_length = 0;
  std::uint32_t wildcat_checksum = 0;
  std::uint64_t wildcat_length = 0;
  std::string wildcat_path;
  std::vector<std::uint32_t> name_keys;
  std::vector<std::byte> users_tail;
  std::vector<std::byte> supplementary_tail;
  std::vector<std::byte> users_index;
  std::vector<std::byte> alias_index;
  // How far the run got, where it stopped with a message (or ran to its
  // end): the ALLUSERS.DAT records it went through and the users it wrote.
  // Unknown after a power cut or a kill.
  bool progress_known = false;
  std::uint64_t records_consumed = 0;
  std::uint32_t users_written = 0;
};

enum class JournalState { none, running, complete, undoing };

struct JournalContent {
  JournalState state = JournalState::none;
  JournalRecord record;  // when running or complete
};

// The WildCat main directory of the ALLUSERS.DAT the journal names (its
// path less DATA and the file's name), as a command line gives it back.
std::string wildcat_directory_of(const JournalRecord& record);

// How many bytes the journal of `record` takes.
std::uint64_t journal_size(const JournalRecord& record);
// The bytes of a journal in the given state (running, complete or undoing).
std::vector<std::byte> encode_journal(const JournalRecord& record, JournalState state);
// A journal's bytes read back; journal_damaged when they cannot be one.
Result<JournalContent> decode_journal(std::span<const std::byte> bytes);

// What of a journal's fields no conversion writes, judged from the journal
// alone (its checksum may be right all the same): a length past the
// largest database, a kept tail of USERS.DAT other than the partial record
// it stands for, a kept index that is not whole entries or names fewer
// than the users there before the run (ALIAS.IDX only where the tree keeps
// one, `alias_index_kept`: a run judges it only then), a created file that
// held something before. Empty when every field can be what it says. Undo
// and resume both refuse such a journal.
std::string what_no_run_writes(const JournalRecord& record, bool alias_index_kept);

class Journal {
 public:
  // Opens the journal of the tree. With `create`, where there is none, the
  // file a new journal is written in is opened in its place (made where it
  // is missing), for the lock to be taken on; unless a journal is written
  // into it, it is removed again by discard_if_created(), or when this
  // object goes.
  static Result<std::unique_ptr<Journal>> open(const Tree& tree, bool create);
  // Opens it only to read it (read-only; no lock can be taken).
  static Result<std::unique_ptr<Journal>> open_for_reading(const Tree& tree);
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal();

  bool exists() const { return file_.is_open(); }

  // Takes the lock that only one conversion, undo or repair holds at a
  // time, at once or not at all: busy when another process holds it, or
  // when the file locked is no longer the one at its path (another run
  // removed it, or put a new journal in its place, meanwhile). A shared
  // one (a dry run's, on a journal open for reading) only keeps those off
  // while it is held, and is refused while one of them runs. Where there
  // is nothing to lock (no journal, and none to be made), nothing is taken.
  // The exclusive lock on a journal removes a leftover KELDRAMO.JN$ (as an
  // open without `create` that finds no journal does).
  Status lock(LockKind kind = LockKind::exclusive);
  Result<JournalContent> read();
  // Writes a running journal beside the one there (if any) and renames it
  // into place, durably: the journal there counts until this one does.
  Status write_running(const JournalRecord& record);
  // Records how far the run got, in place, durably; the state stays.
  Status record_progress(std::uint64_t records_consumed, std::uint32_t users_written);
  // Marks the journal complete, in place, durably, with its progress.
  Status mark_complete(std::uint64_t records_consumed, std::uint32_t users_written);
  // Marks the journal undoing, in place, durably, its progress kept: what
  // an undo does before its first change.
  Status mark_undoing();
  // Marks the journal running again, its progress unknown, durably: what a
  // conversion that finishes an earlier one does before it writes.
  Status mark_running_again();
  // Whether another process holds the lock of lock() now (a conversion,
  // undo or repair running on the tree); false when it cannot be told.
  bool held_by_another();
  // Removes the journal file (the lock goes with it), durably.
  Status remove();
  // The file opened for a new journal, where no journal has been written
  // into it, is removed again while its lock is held (only let go of where
  // another process holds it), so that a refused run leaves the tree as it
  // found it.
  void discard_if_created();

 private:
  Journal(const Tree& tree, RecordFile file, RecordFile new_file)
      : tree_(tree), file_(std::move(file)), new_file_(std::move(new_file)) {}
  Status write_head(std::uint16_t state);
  Status write_whole(const JournalRecord& record, std::uint16_t state);
  // The lock on `file`, open at `path`, checked to be on the file at the
  // path once it is held.
  Status lock_at(RecordFile& file, const std::string& path, LockKind kind);
  // Whether the file at `path` is the one `file` has open (false where
  // nothing is there); a failure where that cannot be told.
  Result<bool> still_at(const std::string& path, RecordFile& file);
  // KELDRAMO.JN$ opened and locked, for a new journal beside this one.
  Status open_new_file();
  // The new journal file removed while its lock is held, then let go of.
  void remove_new_file();
  // A KELDRAMO.JN$ a killed run left, removed where nobody holds it.
  void remove_leftover();
  Status rename_into_place();

  const Tree& tree_;
  RecordFile file_;      // KELDRAMO.JNL, where there is one
  RecordFile new_file_;  // KELDRAMO.JN$, while this process has it open
  bool new_file_locked_ = false;
  bool locked_ = false;
  // The head as last read or written: what an in-place write keeps.
  bool progress_known_ = false;
  std::uint64_t records_consumed_ = 0;
  std::uint32_t users_written_ = 0;
  std::uint16_t state_ = 0;
  // A journal of format version 1 as read: written anew when it changes.
  bool version_1_ = false;
  std::unique_ptr<JournalRecord> former_;
};

}  // namespace keldramo::calvex
