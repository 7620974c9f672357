#include "calvex/user_files.h"

#include <algorithm>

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
    const auto records = static_cast<std::size_t>(std::min(records_per_read, count - first + 1));
    file.stream().position = static_cast<std::uint64_t>(first - 1) * size;
    int error = 0;
    if (access.locked_read(block->data(), size, records, file.stream(), &error) != records)
      return file.failure(FailureKind::read, error);
    use(first, {block->data(), records * size});
  }
  return {};
}

}  // namespace keldramo::calvex
