// Reading the records of MWORK\USERS.DAT in blocks.
#pragma once

#include <functional>

#include "calvex/record_file.h"
#include "util/bytes.h"
#include "util/failure.h"

namespace keldramo::calvex {

// Reads USERS.DAT records 1 to `count` through the open `file`, a block of
// records a locked read so no node waits long for a record being read, and
// hands each block to `use` with the number of its first record. A short
// read is a read failure of the file; no block, a memory failure.
Status read_user_records(const SharedAccess& access, RecordFile& file, long count,
                         const std::function<void(long first, ConstBytes records)>& use);

}  // namespace keldramo::calvex
