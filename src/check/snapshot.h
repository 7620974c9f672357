// What the check reads of a Calvex user database: the users of USERS.DAT and
// the entries of its two index files, taken through the shared-access layer
// (deny-none opens, reads locked over exactly the bytes they move) and never
// changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "calvex/index.h"
#include "calvex/record_file.h"
#include "calvex/tree.h"
#include "host/block.h"
#include "util/bytes.h"
#include "util/failure.h"

namespace keldramo::check {

// A zero-filled block of `size` bytes, or a memory failure.
Result<Block> block_of(Host& host, std::size_t size);

// Every whole record of MWORK\USERS.DAT.
struct UserTable {
  Block records;
  long count = 0;
  long trailing_bytes = 0;  // after the last whole record

  ConstBytes record(long n) const;  // n from 1
  std::string_view name(long n) const;
  std::string_view alias(long n) const;
};

// Every whole entry of one index file.
struct IndexSnapshot {
  bool present = false;  // the file is there
  Block entries;
  long count = 0;
  long trailing_bytes = 0;  // after the last whole entry

  calvex::IndexEntry entry(long i) const;  // i from 1
  std::uint32_t key(long i) const { return entry(i).key; }
  std::uint16_t record_number(long i) const { return entry(i).record_number; }
};

// The system keeps an alias index: SYSDAT1.DAT says so, or the file is there.
Result<bool> alias_index_kept(const calvex::Tree& tree);

Result<UserTable> read_user_table(const calvex::Tree& tree);
// A missing index file reads as an absent, empty index.
Result<IndexSnapshot> read_index(calvex::RecordFile file);

}  // namespace keldramo::check
