// The check of a Calvex user database, and what it finds, as data: a
// printer (check/printer.h) turns the findings into the report's lines, and
// a repair decides from their kinds what to rebuild.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calvex/journal.h"
#include "calvex/tree.h"
#include "check/snapshot.h"
#include "util/failure.h"

namespace keldramo::check {

enum class IndexKind { users, alias };  // keyed by name, or by alias

// "USERS.IDX" or "ALIAS.IDX".
const char* index_file_name(IndexKind kind);

// The key record n is indexed under in an index of this kind.
std::uint32_t key_of(const UserTable& users, long n, IndexKind kind);

enum class ProblemKind {
  duplicate_name,        // user has the name of `first`, a record before it
  index_oversized,       // count: the file's bytes, more than an index holds
  index_trailing_bytes,  // count: the bytes after the last whole entry
  index_count,           // count: the entries, for `users` records
  entry_out_of_order,    // entry's key is below other_key, its predecessor's
  entry_past_users,      // entry names a record USERS.DAT does not hold
  entry_wrong_key,       // entry's key is not other_key, the key of its record
  entry_repeated,        // entry names its record a second time
  no_entry,              // no entry names user's record
};

// Whether --repair mends a problem of this kind: every problem of an index
// (it is rebuilt from USERS.DAT), none of the users themselves.
bool repairable(ProblemKind kind);

// A user as a problem names it: its record number and, where USERS.DAT
// holds that record, its name as stored.
struct UserRef {
  long record = 0;
  std::optional<std::string> name;
};

// One problem; which of its fields mean anything depends on its kind.
struct Problem {
  ProblemKind kind = ProblemKind::no_entry;
  UserRef user = {};
  UserRef first = {};     // duplicate_name
  long entry = 0;         // entry_*: the entry's place in its file, from 1
  std::uint32_t key = 0;  // entry_out_of_order, entry_wrong_key: the entry's key
  std::uint32_t other_key = 0;
  std::int64_t count = 0;  // index_oversized, index_trailing_bytes, index_count
  long users = 0;          // index_count
};

// What the check found in one index file.
struct IndexFindings {
  IndexKind kind = IndexKind::users;
  bool present = false;  // the file is there
  long entries = 0;      // its whole entries
  // In the order found: the file's size, then its entries in file order,
  // then the users it does not name.
  std::vector<Problem> problems;

  // Whether the repair rebuilds it: any of its problems is one it mends.
  bool needs_rebuild() const;
};

// The problems of one index against the users, without the file's name.
Result<IndexFindings> check_index(Host& host, const IndexSnapshot& index, const UserTable& users,
                                  IndexKind kind);

// One problem per user whose name another user before it already has
// (ASCII letters compared without regard to case), in record order.
Result<std::vector<Problem>> duplicate_names(Host& host, const UserTable& users);

// What the check found in the whole database.
struct Findings {
  long users = 0;           // the whole records of USERS.DAT
  long trailing_bytes = 0;  // after the last of them: no user, and no problem
  // More users than an index can name: nothing else was checked.
  bool too_many = false;
  std::vector<Problem> duplicates;       // of USERS.DAT
  IndexFindings names;                   // USERS.IDX
  std::optional<IndexFindings> aliases;  // ALIAS.IDX, where the system keeps one
  SupplementarySnapshot supplementary;   // USERS.SUP's length against the users

  // Every problem found (too many users is one).
  long problems() const;
  // Those of them that --repair mends (the indexes', USERS.SUP's length).
  long repairable() const;
};

// The files of the snapshot checked against each other.
Result<Findings> check_snapshot(Host& host, const DatabaseSnapshot& snapshot);
// Reads SYSDAT1.DAT, USERS.DAT, the indexes, MCONF.DAT, FAREA.DAT and
// USERS.SUP (read_database), and checks them. Nothing is changed.
Result<Findings> check_database(const calvex::Tree& tree);

// What the journal says of the conversions into the tree, as the lines of
// the check and the repair tell it.
struct JournalNote {
  enum class Kind {
    none,
    running_now,  // a conversion holds the journal now
    unfinished,   // one stopped before it finished
    partly,       // one ended with some of its users converted
    kept,         // the repair kept the users of one that did not finish
    undoing,      // an undo of the last one was cut short
  };
  Kind kind = Kind::none;
  std::uint32_t users_converted = 0;  // partly, kept
  std::size_t users_due = 0;          // partly, kept: the users of the run
  std::string wildcat_directory;      // unfinished, partly, kept: for --resume
};

// What the journal says before any repair. A conversion running now
// (`running_now`: another holds the journal) is no unfinished one: its
// journal says "running" until it ends.
JournalNote note_of(const calvex::JournalContent& content, bool running_now);

}  // namespace keldramo::check
