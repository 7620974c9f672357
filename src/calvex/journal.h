// MWORK\KELDRAMO.JNL: what a conversion needs to be undone, written and made
// durable before the first byte of the tree changes, and the lock that
// keeps two conversions, or a conversion and a repair, off one tree.
//
// Layout (little-endian; "bytes" fields have the length given before them):
//
//   offset  size  field
//        0     8  magic "KELDRAMO"
//        8     2  format version (1)
//       10     2  state: "ST" starting, "RU" running, "CO" complete (not
//                 covered by the checksum: it changes in place, alone)
//       12     4  files the run creates (created_* bits)
//       16     8  length of USERS.DAT before the run
//       24     8  length of USERS.SUP before the run
//       32     4  users the run appends (N)
//       36     4  CRC-32 of ALLUSERS.DAT as the run read it
//       40     8  length of ALLUSERS.DAT
//       48     4  length of the former USERS.DAT tail (T1)
//       52     4  length of the former USERS.SUP tail (T2)
//       56     4  length of the former USERS.IDX (L1)
//       60     4  length of the former ALIAS.IDX (L2)
//       64     2  length of the WildCat path (P)
//       66     P  the host path of ALLUSERS.DAT
//          4 x N  the name key of each user the run appends, in order
//             T1  USERS.DAT's bytes from the first new record's offset on
//             T2  USERS.SUP's bytes from the first new record's offset on
//             L1  USERS.IDX as it was
//             L2  ALIAS.IDX as it was
//              4  CRC-32 of every byte before it, the state taken as 0
//
// A journal is written "starting" over whatever was there, synced, and only
// then marked "running": a power cut while it is written leaves a
// "starting" journal, which means the tree was not touched. An empty file,
// or one whose state is "starting", is no journal.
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
  // How far the run got, where it stopped with a message: the ALLUSERS.DAT
  // records it went through and the users it wrote. Unknown after a power
  // cut or a kill.
  bool progress_known = false;
  std::uint64_t records_consumed = 0;
  std::uint32_t users_written = 0;
};

enum class JournalState { none, running, complete };

struct JournalContent {
  JournalState state = JournalState::none;
  JournalRecord record;  // when running or complete
};

// How many bytes the journal of `record` takes.
std::uint64_t journal_size(const JournalRecord& record);
// The bytes of a journal in the given state (running or complete).
std::vector<std::byte> encode_journal(const JournalRecord& record, JournalState state);
// A journal's bytes read back; journal_damaged when they cannot be one.
Result<JournalContent> decode_journal(std::span<const std::byte> bytes);

class Journal {
 public:
  // Opens the journal of the tree; with `create`, an empty one is created
  // when there is none (the lock needs a file to be taken on), and removed
  // again by discard_if_created().
  static Result<std::unique_ptr<Journal>> open(const Tree& tree, bool create);
  // Opens it only to read it (read-only; no lock can be taken).
  static Result<std::unique_ptr<Journal>> open_for_reading(const Tree& tree);
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal();

  bool exists() const { return file_.is_open(); }

  // Takes the lock that only one conversion, undo or repair holds at a
  // time, at once or not at all: busy when another process holds it.
  Status lock();
  Result<JournalContent> read();
  // Writes a running journal and makes it durable, with its directory.
  Status write_running(const JournalRecord& record);
  // Marks the journal complete, in place, durably.
  Status mark_complete();
  // Removes the journal file (the lock goes with it), durably.
  Status remove();
  // A journal this process created and has not written is removed again,
  // so that a refused run leaves the tree as it found it.
  void discard_if_created();

 private:
  Journal(const Tree& tree, RecordFile file) : tree_(tree), file_(std::move(file)) {}
  Status write_state(JournalState state);
  Status write_state_code(std::uint16_t state);

  const Tree& tree_;
  RecordFile file_;
  bool created_ = false;
  bool written_ = false;
  bool locked_ = false;
};

}  // namespace keldramo::calvex
