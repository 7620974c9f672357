// The one judge of a Calvex tree: before a command changes anything, every
// file it will read or change is looked at for what the command is about
// to do, by the same rules whichever command asks, so that a run, its dry
// run, a resume, an undo and the check give one verdict on one tree.
//
// The judge opens each file as the command will (read-only, under no lock:
// only lengths are taken) and finds, as data:
//   - a file that is not a regular one (a pipe, a device, a directory),
//     and a link leading nowhere where the command would make the file;
//   - a file longer than its format holds (layout.h's largest_* bounds),
//     MCONF.DAT and FAREA.DAT as count_supplementary_parts counts them;
//   - USERS.DAT missing where the indexes or USERS.SUP name users, and
//     MCONF.DAT or FAREA.DAT missing where the command would not make it.
// What is inside the indexes is judged by judge_index below, on the
// entries the command itself loaded (a run) or read (the check), so that
// it is judged on what is written back. The journal is judged where the
// command holds its lock: its fields by what_no_run_writes (a resume and an
// undo alike), its records against USERS.DAT under the locks of the change
// they guard (the resume's find_users_written_before, the undo's cut).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "calvex/journal.h"
#include "calvex/tree.h"
#include "host/host.h"
#include "util/bytes.h"
#include "util/failure.h"

namespace keldramo::calvex {

// What the command that asks is about to do.
enum class Command {
  convert,  // a run, and its dry run
  resume,   // --resume, and its dry run
  undo,     // --undo
  repair,   // keldramo-check --repair
  look,     // keldramo-check: reads only
};

// The rule a file breaks.
enum class Rule {
  not_a_file,       // a pipe, a device or a directory in its place (error: the host's)
  link_where_made,  // a link leading nowhere, where the command would make the file
  past_its_limit,   // longer than its format holds
  too_many_users,   // USERS.DAT past the largest record number
  // USERS.DAT not there, while an index or USERS.SUP names users (or, to a
  // look or a repair, at all)
  users_missing,
  part_missing,  // MCONF.DAT or FAREA.DAT not there, where the command would not make it
  // MCONF.DAT or FAREA.DAT not there, where the command would make it, while
  // USERS.SUP holds more than the users there take without it
  part_missing_sized,
};

struct Finding {
  Rule rule = Rule::not_a_file;
  std::string file;       // the bare name ("USERS.IDX")
  std::string host_path;  // where the host looked, when known
  int error = 0;          // the host's errno value, where it has one
  long records = 0;       // too_many_users: the records USERS.DAT holds
};

// What the judge found wrong, in the order it looks at the files
// (SYSDAT1.DAT, USERS.DAT, MCONF.DAT and FAREA.DAT, USERS.IDX, ALIAS.IDX,
// USERS.SUP).
struct Judgement {
  std::vector<Finding> findings;
  bool sound() const { return findings.empty(); }
};

// Judges the files of `tree` for `command`. A failure is one of reading
// (a length that cannot be had, SYSDAT1.DAT that cannot be read), not a
// verdict: the command cannot go on either way.
Result<Judgement> judge_tree(const Tree& tree, Command command);

// Whether an open refused with `error` was refused for what stands in the
// file's place (a pipe, a device, a directory, a link where none is
// followed): no wait and no right mends it.
bool stands_in_place_of_file(int error);

// The failure a command ends with for a finding, as the start-up has
// always told it.
Failure failure_of(const Finding& finding);

// The rule of an index, the same for the run and the check: exactly one
// entry per user record, each naming a record USERS.DAT holds under the key
// of that record, in ascending key order.
enum class IndexFault {
  oversized,       // count: the file's bytes, more than an index holds; entries not read
  trailing_bytes,  // count: the bytes after the last whole entry
  count,           // count: the entries, for `users` records
  out_of_order,    // entry's key is below other_key, its predecessor's
  past_users,      // entry names a record USERS.DAT does not hold
  wrong_key,       // entry's key is not other_key, the key of its record
  repeated,        // entry names its record a second time
  no_entry,        // no entry names `record`
};

struct IndexProblem {
  IndexFault fault = IndexFault::no_entry;
  long record = 0;        // the record the entry names; no_entry: the user
  long entry = 0;         // the entry's place in its file, from 1
  std::uint32_t key = 0;  // out_of_order, wrong_key: the entry's key
  std::uint32_t other_key = 0;
  std::int64_t count = 0;  // oversized, trailing_bytes, count
  long users = 0;          // count
};

// An index as read: its whole entries (none when oversized), the bytes
// after them, and the file's length.
struct IndexRead {
  ConstBytes entries;
  long count = 0;
  long trailing_bytes = 0;
  bool oversized = false;
  std::int64_t length = 0;
};

// Every problem of the index against the users, whose keys `keys` gives by
// record number (keys[n] for n from 1 to keys.size() - 1), in the order
// found: the file's size, then its entries in file order, then the users it
// does not name.
Result<std::vector<IndexProblem>> judge_index(Host& host, const IndexRead& index,
                                              std::span<const std::uint32_t> keys);

// Whether a run that writes the index anew, sorted, from these entries of
// the users there would save one that names every user once by its key:
// every problem but the order, which the save mends.
bool index_saves_wrong(const std::vector<IndexProblem>& problems);

// The rule of names, the same for the run and the check: no user may have
// the name of a user before it (ASCII letters compared without regard to
// case, every other byte as it is). Each user that does, by its place in
// `names` (from 0), with the first before it that has the name, in the
// order of the later one.
struct NameTaken {
  std::size_t later = 0;
  std::size_t first = 0;
};
Result<std::vector<NameTaken>> names_taken_before(Host& host,
                                                  std::span<const std::string_view> names);

// A conversion whose journal says complete, yet that wrote only some of
// its users (a repair kept those of one that did not finish).
bool partly_converted(const JournalContent& journal);

}  // namespace keldramo::calvex
