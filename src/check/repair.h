// Rebuilds what the check finds wrong and USERS.DAT can give again: the
// index files, and the length of USERS.SUP.
#pragma once

#include <cstdio>

#include "calvex/journal.h"
#include "calvex/tree.h"
#include "check/snapshot.h"
#include "util/failure.h"

namespace keldramo::check {

// Before a repair keeps the users of a conversion that did not finish
// (`record`, its journal): the places of its run that a power cut left
// never written (all zero bytes, and whatever of the run's own follows
// them, which a resume writes again) are no users, and are cut from
// USERS.DAT, under a lock over them and everything a node could append
// meanwhile, and synced; one line says so. Nothing is cut where anything
// else follows them, or where USERS.DAT changed since it was read.
Status cut_never_written(const calvex::Tree& tree, const calvex::JournalRecord& record,
                         std::FILE* out);

// Everything a repair needs, read whole before anything is written: a
// database that cannot be read whole is not half repaired.
struct RepairInput {
  bool alias_kept = false;
  UserTable users;
  IndexSnapshot names;
  IndexSnapshot aliases;
  SupplementarySnapshot supplementary;
};
Result<RepairInput> read_for_repair(const calvex::Tree& tree);

// Every index with a problem is rebuilt the way the converter builds its
// indexes (one entry per record, keyed by the record's name or alias,
// sorted with the converter's sort) and saved the way it saves them; one
// line per index says what was done. An index without problems is left as
// it is. A failure leaves the index being saved as it was. The caller
// checks the database afterwards.
Status repair_indexes(const calvex::Tree& tree, const RepairInput& input, std::FILE* out);

// A USERS.SUP of the wrong length is brought to one supplementary record per
// user of USERS.DAT: a missing or short tail (a conversion that stopped
// between a user's two records, or tore one) is padded with zero bytes, the
// converted users' records being all zero; a longer file is cut. The bytes
// changed are locked while they change, the file is synced, and one line
// says what was done. Nothing is changed when USERS.DAT no longer holds the
// users it held when it was read (a node added one meanwhile).
Status repair_supplementary(const calvex::Tree& tree, const RepairInput& input, std::FILE* out);

}  // namespace keldramo::check
