// What the check reads of a Calvex user database: the users of USERS.DAT and
// the entries of its two index files, taken through the shared-access layer
// (deny-none opens, reads locked over exactly the bytes they move) and never
// changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "share/shared_file.h"
#include "util/bytes.h"

namespace keldramo::check {

// A heap block from the host, released when the object goes. Zero-filled.
class HostBlock {
 public:
  HostBlock() = default;
  // Ends the run with "Not enough memory!" when the host has no block.
  explicit HostBlock(std::size_t size);
  ~HostBlock();
  HostBlock(HostBlock&& other) noexcept;
  HostBlock& operator=(HostBlock&& other) noexcept;
  HostBlock(const HostBlock&) = delete;
  HostBlock& operator=(const HostBlock&) = delete;

  std::byte* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

// Every whole record of MWORK\USERS.DAT.
struct UserTable {
  HostBlock records;
  long count = 0;
  long trailing_bytes = 0;  // after the last whole record

  ConstBytes record(long n) const;  // n from 1
  std::string_view name(long n) const;
  std::string_view alias(long n) const;
};

// Every whole entry of one index file.
struct IndexSnapshot {
  bool present = false;  // the file is there
  HostBlock entries;
  long count = 0;
  long trailing_bytes = 0;  // after the last whole entry

  std::uint32_t key(long i) const;            // i from 1
  std::uint16_t record_number(long i) const;  // i from 1
};

// The file's bare name, as the messages name it: "USERS.IDX".
std::string bare_name(const RecordFile& file);

// Whether the DOS path names a file that is there (whether or not it can be
// opened for shared use).
bool file_exists(std::string_view path);

// The system keeps an alias index: SYSDAT1.DAT says so, or the file is there.
// Reads SYSDAT1.DAT (system_data and alias_index_enabled are set).
bool alias_index_kept();

UserTable read_user_table();
// A missing index file reads as an absent, empty index.
IndexSnapshot read_index(const RecordFile& file);

}  // namespace keldramo::check
