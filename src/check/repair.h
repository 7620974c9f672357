// Rebuilds what the check finds wrong and USERS.DAT can give again: the
// index files, and the length of USERS.SUP. Each step returns what it did,
// as data, for the printer to tell.
#pragma once

#include <cstdint>

#include "calvex/journal.h"
#include "calvex/tree.h"
#include "check/findings.h"
#include "check/snapshot.h"
#include "util/failure.h"

namespace keldramo::check {

// What the cut of a stopped conversion's never-written places did.
struct CutDone {
  enum class Kind {
    nothing,  // no such places, or something else follows them
    cut,      // `records` records after record `after` cut away
    changed,  // USERS.DAT changed since it was read: left as it is
  };
  Kind kind = Kind::nothing;
  long records = 0;
  long after = 0;
};

// Before a repair keeps the users of a conversion that did not finish
// (`record`, its journal): the places of its run that a power cut left
// never written (all zero bytes, and whatever of the run's own follows
// them, which a resume writes again) are no users, and are cut from
// USERS.DAT, under a lock over them and everything a node could append
// meanwhile, and synced. Nothing is cut where anything else follows them,
// or where USERS.DAT changed since it was read.
Result<CutDone> cut_never_written(const calvex::Tree& tree, const calvex::JournalRecord& record);

// What the repair of one index did.
struct IndexRepair {
  IndexKind kind = IndexKind::users;
  bool rebuilt = false;  // false: it had no problem, and is left as it is
  // USERS.DAT went on changing while the index waited to be judged: it is
  // left as it is, whatever it holds.
  bool changed = false;
  long problems = 0;  // those it had
  long entries = 0;   // it holds now
  long held = 0;      // it held before
};

// An index whose findings (`found`, of the index as read with `users`,
// USERS.DAT as the repair read it) hold a problem a repair mends is judged
// again and, where it still holds one, rebuilt from the users the way the
// converter builds its indexes (one entry per record, keyed by the
// record's name or alias, sorted with the converter's sort); any other is
// left as it is. Read, judged and rewritten under one lock over every byte
// an index can hold, taken before it is read: an entry a node wrote while
// the repair waited for that lock is judged, never overwritten unseen.
// Under that lock USERS.DAT must still hold the users judged against;
// where a node added one, they are read again (without the lock) and the
// index judged anew, a few times at most. A failure before the write
// leaves the index as it was. The caller checks the database afterwards.
Result<IndexRepair> repair_index(const calvex::Tree& tree, const UserTable& users,
                                 const IndexFindings& found);

// What the repair of USERS.SUP's length did.
struct SupplementaryRepair {
  enum class Kind {
    consistent,  // left as it is
    changed,     // USERS.DAT changed during the repair: left as it is
    made,        // it was not there
    padded,
    cut,
  };
  Kind kind = Kind::consistent;
  SupplementarySnapshot before;  // as the repair read it
};

// A USERS.SUP whose findings say it has the wrong length is brought to one
// supplementary record per user of USERS.DAT: a missing or short tail (a conversion that stopped
// between a user's two records, or tore one) is padded with zero bytes, the
// converted users' records being all zero; a longer file is cut. The bytes
// changed are locked while they change, and the file is synced. Nothing is
// changed when USERS.DAT no longer holds the users it held when it was read
// (a node added one meanwhile).
Result<SupplementaryRepair> repair_supplementary(const calvex::Tree& tree,
                                                 const Findings& findings);

// The users an unfinished run wrote (`record`, its journal), USERS.DAT now
// holding `users`: where it recorded them, that, never more than USERS.DAT
// holds; where a kill left them unknown, the records after those there
// before it whose name keys are the journal's, in order.
std::uint32_t users_written_by(const calvex::JournalRecord& record, const UserTable& users);

}  // namespace keldramo::check
