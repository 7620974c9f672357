// Reading the records of MWORK\USERS.DAT in blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "calvex/layout.h"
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

// Hands each record of a block read_user_records gave to `use`, with its
// number.
template <typename Use>
void each_user_record(long first, ConstBytes records, Use&& use) {
  for (std::size_t r = 0; r * user::record_size < records.size(); ++r)
    use(first + static_cast<long>(r), records.subspan(r * user::record_size, user::record_size));
}

// Whether every byte is zero.
bool all_zero(ConstBytes bytes);

// The run's first record as a power cut can leave it when the record's
// length reached the disk but not its data: the torn record the run wrote it
// over (`former`, the tail USERS.DAT ended with), zeros after it.
bool holds_former_tail(ConstBytes one, ConstBytes former);

// The places of an unfinished run a power cut left never written. After a
// cut, records the run wrote can be all zero bytes (their length reached the
// disk, their data did not; any of them, since the blocks that survive a
// cut need not be the first ones), and its first one the torn record it was
// written over followed by zeros: no user anyone added. Shown the records
// after the `before` ones there before the run, in order, it tells the
// first of them from which on every record is such a place or the run's own
// user in its place (`keys`: the name keys of the run's users, in order),
// after the last record of anyone else: a resume writes from there on, and
// what it writes over is only ever what it writes again.
class NeverWrittenPlaces {
 public:
  NeverWrittenPlaces(long before, ConstBytes former_tail, const std::vector<std::uint32_t>& keys)
      : before_(before), former_tail_(former_tail), keys_(keys) {}
  void see(long n, ConstBytes record);
  // The first record left out, or count + 1 where none is.
  long from(long count) const { return from_ == 0 ? count + 1 : from_; }

 private:
  long before_;
  ConstBytes former_tail_;
  const std::vector<std::uint32_t>& keys_;
  long from_ = 0;
};

}  // namespace keldramo::calvex
