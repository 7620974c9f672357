// DATA\ALLUSERS.DAT: fixed-size user records, each a fixed part followed by
// extension bytes that are never read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/block.h"
#include "host/host.h"
#include "util/bytes.h"
#include "util/failure.h"
#include "wildcat/layout.h"

namespace keldramo::wildcat {

bool is_free_slot(ConstBytes record);

// The open user file. Records are read a block of whole records at a time,
// so a pass over the largest file costs a few dozen reads.
class UserFile {
 public:
  // Opens the file in the WildCat main directory; records are
  // `record_size` bytes each. A file that holds bytes but not one whole
  // record is damaged (wildcat_damaged); wildcat_open, wildcat_read and
  // wildcat_memory otherwise.
  static Result<std::unique_ptr<UserFile>> open(Host& host, const std::string& wildcat_dir,
                                                std::size_t record_size);
  ~UserFile();
  UserFile(const UserFile&) = delete;
  UserFile& operator=(const UserFile&) = delete;

  long record_count() const { return record_count_; }
  // Bytes after the last whole record: part of a record, never read.
  std::int64_t trailing_bytes() const { return trailing_bytes_; }
  // The host path of the file, for messages.
  const std::string& path() const { return path_; }

  // The number of live (not free) records.
  Result<long> count_live();

  // The fixed part of record `index` (from 0), valid until the next read;
  // wildcat_read when the file no longer delivers it whole.
  Result<ConstBytes> read(long index);

  // The CRC-32 of the file's bytes as read (its whole records, or their
  // fixed parts where a record outgrows a block) on the first pass in order
  // over every record; nothing before that pass is through. Later passes
  // leave it as that first pass found the file.
  std::optional<std::uint32_t> checksum() const;

 private:
  UserFile(Host& host, Handle handle, std::string path, std::size_t record_size);
  // Makes the block hold record `index` and those after it that fit; a
  // wildcat_read failure when not even that record's fixed part arrives.
  Status fill(long index);

  Host& host_;
  Handle handle_;
  std::string path_;
  std::size_t record_size_;
  long record_count_ = 0;
  std::int64_t trailing_bytes_ = 0;
  // The block holds records [first_, first_ + held_), each the whole record
  // when several fit, or only its fixed part when one record outgrows it.
  Block block_;
  long per_block_ = 1;
  std::size_t span_ = user::fixed_size;
  long first_ = 0;
  long held_ = 0;
  // The checksum of the blocks read in order from the first record on.
  std::uint32_t crc_ = 0;
  long crc_end_ = 0;
};

// What one pass in order judged of ALLUSERS.DAT, so that a later pass in
// order proves it reads the same records: where each live record stood and
// a CRC-32 of its fixed part (the records between were free slots). Its
// memory grows with the live records noted, which the caller bounds, never
// with the file's length.
class JudgedRecords {
 public:
  void reserve(std::size_t live) { live_.reserve(live); }
  // Record `index` (each index past the one noted before) was judged live
  // with these fixed-part bytes.
  void note_live(long index, ConstBytes record);
  // Whether record `index`, as read now, is what was judged there: live
  // with the same bytes, or a free slot where one was. A later pass asks
  // of every record from the first on, in order.
  bool same(long index, ConstBytes record);

 private:
  // Eight bytes a user: a record count is a signed 32-bit value.
  struct Live {
    std::uint32_t index;
    std::uint32_t crc;
  };
  std::vector<Live> live_;
  std::size_t next_ = 0;  // the first live record the later pass has not yet reached
};

}  // namespace keldramo::wildcat
