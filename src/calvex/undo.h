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
// the tree (busy), and when USERS.DAT holds a record the run did not write
// (added_after_run). An undo that was cut short can be run again: every
// step finds its work done or does it.
Result<UndoOutcome> undo_conversion(Host& host, std::string_view typed_directory,
                                    const RetryPolicy& retry);

}  // namespace keldramo::calvex
