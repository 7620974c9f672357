#include "wildcat/users.h"

#include <algorithm>

#include "share/host.h"
#include "wildcat/read.h"

namespace keldramo {

namespace layout = wildcat::user;

std::array<std::byte, layout::fixed_size> wildcat_user_record{};

namespace {
Handle users_file = no_handle;
std::string users_path;
std::size_t record_size = layout::fixed_size;
long record_count = 0;

// The counting pass reads blocks of about this many bytes: big enough that
// the pass costs a few dozen reads for the largest file, small enough that
// it adds nothing worth measuring to the run's memory.
constexpr std::size_t count_block_size = 64 * 1024;
}  // namespace

long open_wildcat_users(const std::string& wildcat_dir, std::size_t wildcat_record_size,
                        std::optional<WildcatFailure>& failure) {
  OpenResult file = host().open(wildcat_dir + "DATA\\ALLUSERS.DAT", OpenKind::read_only);
  users_path = file.host_path;
  if (file.handle == no_handle) {
    failure = WildcatFailure{WildcatFailure::open, users_path};
    return 0;
  }
  users_file = file.handle;
  record_size = wildcat_record_size;
  const std::int64_t length = host().file_length(users_file);
  if (length < 0) {
    failure = WildcatFailure{WildcatFailure::read, users_path};
    return 0;
  }
  record_count = static_cast<long>(length / static_cast<std::int64_t>(record_size));
  // Bytes, but not one whole record: not a user file that converts nothing.
  if (length > 0 && record_count == 0) {
    failure = WildcatFailure{WildcatFailure::damaged, users_path};
    return 0;
  }
  return record_count;
}

long count_live_wildcat_users(std::optional<WildcatFailure>& failure) {
  // Records that fit the block are read many at a time; a record larger
  // than the block is read only as far as its slot marker.
  const long per_block = std::max<long>(1, static_cast<long>(count_block_size / record_size));
  const std::size_t span = per_block > 1 ? record_size : layout::fixed_size;
  const std::size_t block_size = per_block > 1 ? per_block * record_size : layout::fixed_size;
  auto* block = static_cast<std::byte*>(host().allocate(block_size));
  if (!block) {
    failure = WildcatFailure{WildcatFailure::memory, users_path};
    return 0;
  }
  long live = 0;
  for (long first = 0; first < record_count; first += per_block) {
    const long records = std::min(per_block, record_count - first);
    const std::size_t wanted = per_block > 1 ? records * record_size : layout::fixed_size;
    const IoResult got = read_wildcat_bytes(users_file, {block, wanted},
                                            static_cast<std::uint64_t>(first) * record_size);
    if (got.error != 0 || got.bytes != wanted) {
      failure = WildcatFailure{WildcatFailure::read, users_path};
      break;
    }
    for (long r = 0; r < records; ++r) {
      if (!is_free_slot({block + static_cast<std::size_t>(r) * span, layout::fixed_size})) ++live;
    }
  }
  host().release(block);
  return live;
}

bool read_wildcat_user(long index) {
  const IoResult got = read_wildcat_bytes(users_file, wildcat_user_record,
                                          static_cast<std::uint64_t>(index) * record_size);
  return got.error == 0 && got.bytes == wildcat_user_record.size();
}

bool is_free_slot(ConstBytes record) {
  return get_u32(record, layout::slot_marker) == layout::free_slot_marker;
}

void close_wildcat_users() {
  if (users_file != no_handle) host().close(users_file);
  users_file = no_handle;
}

const std::string& wildcat_users_path() { return users_path; }

}  // namespace keldramo
