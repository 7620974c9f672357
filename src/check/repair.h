// Rebuilds the index files that the check finds wrong from USERS.DAT.
#pragma once

namespace keldramo::check {

// Every index with a problem is rebuilt the way the converter builds its
// indexes (one entry per record, keyed by the record's name or alias,
// sorted with the converter's sort) and saved the way it saves them; one
// line per index says what was done. An index without problems is left as
// it is. The caller checks the database afterwards.
void repair_indexes();

// Set while an index is being saved: a failure then leaves the database as
// it was, with its problems, rather than unreadable.
extern bool saving;

}  // namespace keldramo::check
