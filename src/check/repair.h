// Rebuilds the index files that the check finds wrong from USERS.DAT.
#pragma once

#include <cstdio>

#include "calvex/tree.h"
#include "check/snapshot.h"
#include "util/failure.h"

namespace keldramo::check {

// Everything a repair needs, read whole before anything is written: a
// database that cannot be read whole is not half repaired.
struct RepairInput {
  bool alias_kept = false;
  UserTable users;
  IndexSnapshot names;
  IndexSnapshot aliases;
};
Result<RepairInput> read_for_repair(const calvex::Tree& tree);

// Every index with a problem is rebuilt the way the converter builds its
// indexes (one entry per record, keyed by the record's name or alias,
// sorted with the converter's sort) and saved the way it saves them; one
// line per index says what was done. An index without problems is left as
// it is. A failure leaves the index being saved as it was. The caller
// checks the database afterwards.
Status repair_indexes(const calvex::Tree& tree, const RepairInput& input, std::FILE* out);

}  // namespace keldramo::check
