// What the check reads of a Calvex user database: the users of USERS.DAT,
// the entries of its two index files and the length USERS.SUP must have,
// taken through the shared-access layer (deny-none read-only opens, reads
// under shared locks over exactly the bytes they move) and never changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "calvex/index.h"
#include "calvex/layout.h"
#include "calvex/record_file.h"
#include "calvex/tree.h"
#include "host/block.h"
#include "util/bytes.h"
#include "util/failure.h"

namespace keldramo::check {

// A zero-filled block of `size` bytes, or a memory failure.
Result<Block> block_of(Host& host, std::size_t size);

// Every whole record of MWORK\USERS.DAT; none read when there are more
// than a database can hold (too_many()), which the check refuses by the
// length alone.
struct UserTable {
  Block records;
  long count = 0;
  long trailing_bytes = 0;  // after the last whole record
  std::string host_path;    // where the file was opened

  bool too_many() const { return count > calvex::max_record_number; }

  ConstBytes record(long n) const;  // n from 1
  std::string_view name(long n) const;
  std::string_view alias(long n) const;
};

// Every whole entry of one index file; none read from a file longer than
// an index can be (oversized), which is judged by its length alone.
struct IndexSnapshot {
  bool present = false;  // the file is there
  Block entries;
  long count = 0;
  long trailing_bytes = 0;  // after the last whole entry
  bool oversized = false;
  std::int64_t length = 0;  // the file's bytes

  calvex::IndexEntry entry(long i) const;  // i from 1
  std::uint32_t key(long i) const { return entry(i).key; }
  std::uint16_t record_number(long i) const { return entry(i).record_number; }
};

// MWORK\USERS.SUP against USERS.DAT: one supplementary record per user,
// sized by the conferences of MCONF.DAT and the file areas of FAREA.DAT as
// the run counts them (calvex::count_supplementary_parts); either file
// missing, a link to nowhere, not a regular file or past its limit is
// refused, never counted as none.
struct SupplementarySnapshot {
  bool present = false;     // the file is there
  std::int64_t length = 0;  // its bytes (0 when not there)
  std::size_t record_size = 0;
  long users = 0;  // the whole records of USERS.DAT

  std::int64_t due() const { return static_cast<std::int64_t>(record_size) * users; }
  bool consistent() const { return length == due(); }
};
Result<SupplementarySnapshot> read_supplementary(const calvex::Tree& tree, long users);

// The system keeps an alias index: SYSDAT1.DAT says so, or the file is there.
Result<bool> alias_index_kept(const calvex::Tree& tree);

Result<UserTable> read_user_table(const calvex::Tree& tree);
// The users to list: SYSDAT1.DAT is read (a tree without one is no tree to
// list) and every record of USERS.DAT; more than a database holds is a
// damaged file.
Result<UserTable> read_user_list(const calvex::Tree& tree);
// Whole records in USERS.DAT now, by its length alone.
Result<long> count_users(const calvex::Tree& tree);
// A missing index file reads as an absent, empty index.
Result<IndexSnapshot> read_index(calvex::RecordFile file);
// The same of an index file open already: its entries read under a lock
// over them, or, where the caller holds a lock over the whole file
// (`locked`), under that one.
Result<IndexSnapshot> read_open_index(calvex::RecordFile& file, bool locked);

// Everything the check and a repair look at, read whole before anything is
// checked or written: a database that cannot be read whole is neither half
// checked nor half repaired. Past the users an index can name, only the
// users are read (users.too_many()).
struct DatabaseSnapshot {
  bool alias_kept = false;
  UserTable users;
  IndexSnapshot names;
  IndexSnapshot aliases;  // read where alias_kept
  SupplementarySnapshot supplementary;
};
Result<DatabaseSnapshot> read_database(const calvex::Tree& tree);

}  // namespace keldramo::check
