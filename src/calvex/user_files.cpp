/*
 * Reads user records in locked blocks and tells from their bytes which places after the former
 * users hold no user. The answer is built up record by record, so it holds only once the last one
 * has been seen.
 */
#include "calvex/user_files.h"

#include <algorithm>

#include "calvex/index.h"
#include "calvex/layout.h"
#include "host/block.h"

namespace keldramo::calvex {

Status read_user_records(const SharedAccess& access, RecordFile& file, long count,
                         const std::function<void(long first, ConstBytes records)>& use) {
  constexpr long records_per_read = 256;
  constexpr std::size_t size = user::record_size;
  std::optional<Block> block = Block::allocate(access.host(), records_per_read * size);
  if (!block) return Failure{FailureKind::memory};
  for (long first = 1; first <= count; first += records_per_read) {
    // With count 300 the first block holds records 1 to 256 and the second, from 257, the
    // remaining 44.
    const auto records = static_cast<std::size_t>(std::min(records_per_read, count - first + 1));
    file.stream().position = static_cast<std::uint64_t>(first - 1) * size;
    if (const Moved read = access.locked_read(block->data(), size, records, file.stream());
        read.items != records)
      return file.failure(FailureKind::read, read.error);
    use(first, {block->data(), records * size});
  }
  return {};
}

bool all_zero(ConstBytes bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; });
}

bool holds_former_tail(ConstBytes one, ConstBytes former) {
  // A tail longer than the record would send the comparison and the subspan past its end.
  if (former.empty() || former.size() > one.size()) return false;
  return std::equal(former.begin(), former.end(), one.begin()) &&
         all_zero(one.subspan(former.size()));
}

void NeverWrittenPlaces::see(long n, ConstBytes record) {
  if (n <= before_) return;
  const auto k = static_cast<std::size_t>(n - before_ - 1);
  const bool zero = all_zero(record);
  if (zero || (k == 0 && holds_former_tail(record, former_tail_))) {
    if (from_ == 0) from_ = n;
    return;
  }
  // The run's own user after such a place is written again; anyone else's
  // is a user, and only places after it can be left out.
  const bool the_runs = k < keys_.size() && name_key_of_user(record) == keys_[k];
  // With 10 users before, zeros at 11, a stranger at 12 and zeros at 13, from_ goes 11, 0, 13.
  if (!the_runs) from_ = 0;
}

}  // namespace keldramo::calvex
