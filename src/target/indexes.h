// MWORK\USERS.IDX and MWORK\ALIAS.IDX: 6-byte entries (name key, record
// number) in ascending unsigned key order, one per USERS.DAT record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "share/shared_file.h"
#include "util/bytes.h"

namespace keldramo {

// One in-memory index: its entries laid out exactly as on disk. The number
// of entries in use is the run's total, passed in; the block may be larger
// so that growing by one entry a user seldom touches the heap.
struct UserIndex {
  std::byte* entries = nullptr;
  std::size_t capacity = 0;  // entries the block holds
};

extern UserIndex users_index;
extern UserIndex alias_index;

// Loads existing_user_count entries of each index file (USERS.IDX always;
// ALIAS.IDX when the system keeps an alias index, otherwise the alias index
// is keyed from the alias fields of the USERS.DAT records).
void load_user_indexes(long existing_user_count, std::uint16_t alias_index_enabled);

// Makes room in both indexes for `total` entries at once, so the run's
// growth costs one allocation instead of one a user.
void reserve_index_entries(long total);

// Grows both indexes to n entries and sets entry n of each for the user
// just written.
void append_index_entries(long n, ConstBytes user_record);

// Sorts by unsigned key, leaving the entries exactly as Shell's method with
// halving gaps leaves them (equal keys included), in time that does not go
// quadratic whatever the order the entries come in.
void sort_index(std::byte* entries, long count);

// Sorts and saves both indexes, printing the four progress lines.
void save_user_indexes(long total);

void release_user_indexes();

// The keys a user record is indexed under: of its name (USERS.IDX) and of
// its alias (ALIAS.IDX).
std::uint32_t name_key_of_user(ConstBytes user_record);
std::uint32_t alias_key_of_user(ConstBytes user_record);

// Sets entry n (from 1) of an index with room for it to (key, n).
void set_index_entry(UserIndex& index, long n, std::uint32_t key);

// The two index files, and the load and save of one of them.
RecordFile users_index_file();
RecordFile alias_index_file();
// Reads `count` entries from the start of the file into the index (which
// has room for them); fatal_error when fewer are there.
void load_index_file(RecordFile file, UserIndex& index, long count);
// Saves `total` entries in place: room reserved first, the entries written
// under one lock, flushed, and the file cut to its exact length last, so a
// failure never leaves the index shorter than it was.
void save_index_file(RecordFile file, const UserIndex& index, long total);

}  // namespace keldramo
