// Putting a Calvex tree back as it was before the last conversion, from its
// journal.
#pragma once

#include <string_view>

#include "calvex/record_file.h"
#include "host/host.h"
#include "util/failure.h"

namespace keldramo::calvex {

struct UndoOutcome {
  long users_removed = 0;   // converted users taken out of USERS.DAT
  bool run_was_complete = false;
};

// Cuts USERS.DAT and USERS.SUP back to their former lengths (their former
// bytes under the first new record put back), restores both indexes' former
// bytes by the in-place safe save, removes the files the run created, makes
// all of it durable, and removes the journal last. Refuses, changing
// nothing, when there is no journal (nothing_to_undo), when its checksum
// fails (journal_damaged), when another conversion, undo or repair holds
// the tree (busy), when USERS.DAT holds a record the run did not write
// (added_after_run), and when a field of the journal cannot be what it
// says or does not fit the tree as it is (journal_mismatch, naming what):
// a length past the largest database, a kept tail longer than what it
// stands for, a created file that held something before or holds
// something now, a USERS.DAT or USERS.SUP shorter than before the run or
// than the run left it, a write since into the room a short USERS.SUP left
// for the users there before the run. Both refusals about the tree carry
// the repair that keeps what is there as their hint. A record of zero bytes
// past the former ones is no user anyone added: it is taken back. An undo
// that was cut short can be run again: every step finds its work done or
// does it.
Result<UndoOutcome> undo_conversion(Host& host, std::string_view typed_directory,
                                    const RetryPolicy& retry);

}  // namespace keldramo::calvex
