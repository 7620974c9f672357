// The load and save of one index file.
#pragma once

#include "calvex/index.h"
#include "calvex/record_file.h"
#include "util/bytes.h"
#include "util/failure.h"

namespace keldramo::calvex {

// Reads `count` entries from the start of the file (created empty when
// missing, if `create`; else opened read-only, under shared locks, when
// `read_only`) into the index, which has room for them; a read failure when
// fewer are there. The file is closed again.
Status load_index_file(RecordFile file, UserIndex& index, long count, bool create,
                       bool read_only = false);

// Saves the entries in place: room reserved first, the entries written
// under one lock, synced, and the file cut to its exact length last (and
// synced again), so a failure never leaves the index shorter than it was.
Status save_index_file(const RecordFile& index_file, ConstBytes entries);

}  // namespace keldramo::calvex
