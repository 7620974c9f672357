// The entries of MWORK\USERS.IDX and MWORK\ALIAS.IDX: 6 bytes each, a name
// key and a record number, in ascending unsigned key order, one per
// USERS.DAT record. In memory an index is kept exactly as on disk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "calvex/layout.h"
#include "host/block.h"
#include "util/bytes.h"

namespace keldramo::calvex {

struct IndexEntry {
  std::uint32_t key = 0;
  std::uint16_t record_number = 0;  // from 1
  friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

// The one decoder and encoder of an entry's bytes.
IndexEntry decode_index_entry(ConstBytes bytes);
void encode_index_entry(Bytes bytes, IndexEntry entry);

// Entry i (from 1) of a block of entries laid out as on disk.
IndexEntry index_entry_at(ConstBytes entries, long i);

// The keys a user record is indexed under: of its name (USERS.IDX) and of
// its alias (ALIAS.IDX). Each text ends at its NUL or at the end of its
// field, whichever comes first.
std::uint32_t name_key_of_user(ConstBytes user_record);
std::uint32_t alias_key_of_user(ConstBytes user_record);

// One in-memory index. The number of entries in use is kept by its owner;
// the block may be larger, so that growing by one entry a user seldom
// touches the heap.
class UserIndex {
 public:
  // Makes room for at least `entries` entries, keeping those there; false
  // when the host has no room (the index then as it was).
  bool grow(Host& host, std::size_t entries);
  std::size_t capacity() const { return block_.size() / index_entry::size; }
  std::byte* data() const { return block_.data(); }
  ConstBytes entries(long count) const {
    return {block_.data(), static_cast<std::size_t>(count) * index_entry::size};
  }
  // Sets entry n (from 1), which must be within the capacity, to (key, n).
  void set(long n, std::uint32_t key);

 private:
  Block block_;
};

}  // namespace keldramo::calvex
