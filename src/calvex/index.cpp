/*
 * Turns index entries to and from their disk bytes and derives their keys from user records. Entry
 * positions count from 1 and become byte offsets here. A UserIndex needs grow before set, which
 * writes straight into the block.
 */
#include "calvex/index.h"

#include <algorithm>

#include "util/name_key.h"

namespace keldramo::calvex {

IndexEntry decode_index_entry(ConstBytes bytes) {
  return {get_u32(bytes, index_entry::key), get_u16(bytes, index_entry::record_number)};
}

void encode_index_entry(Bytes bytes, IndexEntry entry) {
  put_u32(bytes, index_entry::key, entry.key);
  put_u16(bytes, index_entry::record_number, entry.record_number);
}

// Entry 3 starts at byte (3 - 1) * 6 = 12; i = 0 would wrap to a huge offset.
IndexEntry index_entry_at(ConstBytes entries, long i) {
  return decode_index_entry(
      entries.subspan(static_cast<std::size_t>(i - 1) * index_entry::size, index_entry::size));
}

namespace {

// The key of the text of a field: name_key itself ends it at its NUL, in
// one search, with no view of the text made first.
std::uint32_t key_of_field(ConstBytes user_record, std::size_t offset, std::size_t room) {
  const ConstBytes field = user_record.subspan(offset, room);
  return name_key({reinterpret_cast<const char*>(field.data()), field.size()});
}

}  // namespace

std::uint32_t name_key_of_user(ConstBytes user_record) {
  return key_of_field(user_record, user::name, user::name_room);
}

std::uint32_t alias_key_of_user(ConstBytes user_record) {
  return key_of_field(user_record, user::alias, user::alias_room);
}

bool UserIndex::grow(Host& host, std::size_t entries) {
  if (entries <= capacity()) return true;
  // Half as much again spreads the cost of growth: at capacity 100, asking for 101 gives 150. From
  // an empty block the request itself wins.
  const std::size_t wanted = std::max(entries, capacity() + capacity() / 2);
  return block_.resize(host, wanted * index_entry::size);
}

// The position doubles as the record number, so filling 1, 2, 3 leaves record order, not key
// order.
void UserIndex::set(long n, std::uint32_t key) {
  encode_index_entry(
      {block_.data() + static_cast<std::size_t>(n - 1) * index_entry::size, index_entry::size},
      {key, static_cast<std::uint16_t>(n)});
}

}  // namespace keldramo::calvex
