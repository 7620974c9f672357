// Putting a Calvex tree back as it was before the last conversion, from its
// journal.
#pragma once

#include <string_view>

#include "calvex/record_file.h"
#include "host/host.h"
#include "util/failure.h"

namespace keldramo::calvex {

struct UndoOutcome {
  long users_removed = 0;  // converted users taken out of USERS.DAT
  bool run_was_complete = false;
};

// How far an undo got, whether it went through or not: what the step after
// a failed one can be.
struct UndoReached {
  bool begun_before = false;  // the journal said an undo cut short began on the tree
  bool begun = false;         // this undo marked the journal undoing: it changes the tree
};

// Cuts USERS.DAT and USERS.SUP back to their former lengths (their former
// bytes under the first new record put back), restores both indexes' former
// bytes by the in-place safe save, removes the files the run created, makes
// all of it durable, and removes the journal last. Before it changes
// anything it judges and opens every file it reads or changes, judges the
// journal's fields (what_no_run_writes), and judges USERS.DAT and USERS.SUP
// under the locks of their cuts, which reach past the largest file a node
// can make and are held until both indexes are back; then it marks the
// journal undoing. Refuses, changing nothing, when there is no journal
// (nothing_to_undo), when its checksum fails (journal_damaged), when another
// conversion, undo or repair holds the tree (busy), when a file is not one
// it can open (open), when USERS.DAT holds a record the run did not write
// (added_after_run), and when a field of the journal cannot be what it says
// or does not fit the tree as it is (journal_mismatch, naming what): a
// journal no run writes, a created file that holds something now, a
// USERS.DAT or USERS.SUP not there or shorter than before the run or than
// the run left it, a write since into the room a short USERS.SUP left for
// the users there before the run. A record of zero bytes past the former
// ones is no user anyone added: it is taken back. An undo that was cut
// short leaves the journal undoing and can be run again: every step finds
// its work done or does it. `reached` tells how far it got.
Result<UndoOutcome> undo_conversion(Host& host, std::string_view typed_directory,
                                    const RetryPolicy& retry, UndoReached& reached);

}  // namespace keldramo::calvex
