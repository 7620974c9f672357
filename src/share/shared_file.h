// Shared access to the Calvex files: deny-none opens with retries, block
// transfers locked over exactly the bytes they move, and the record file
// that every Calvex data file accessed by record follows.
//
// Running BBS nodes may hold any of these files open and lock regions of
// them while the conversion runs; nothing here ever holds more than one
// lock, or holds it longer than one transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "share/host.h"

namespace keldramo {

// How long to keep trying a blocked open or lock. Production waits about a
// minute; tests put shorter values here.
struct RetryPolicy {
  int attempts = 60;
  unsigned wait_ms = 1000;
};
RetryPolicy& retry_policy();

// Bounds of the record-file pattern: passes of one record write, and of the
// one-record read of the system file, before the run gives up.
inline constexpr int max_write_passes = 10;
inline constexpr int max_system_read_passes = 10;

// 1 once detect_sharing has found region locks available (on POSIX always).
extern std::uint16_t sharing_active;
void detect_sharing();

// Sharing modes, in the encoding of the DOS open call.
inline constexpr std::uint16_t deny_none = 0x40;

// An open file and its current position. Transfers start at the position and
// advance it; the handle is closed when the stream goes.
class Stream {
 public:
  Stream(Handle handle, std::string host_path) : handle_(handle), host_path_(std::move(host_path)) {}
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  Handle handle() const { return handle_; }
  const std::string& host_path() const { return host_path_; }
  std::uint64_t position = 0;

  // Closes now; 0 or the errno value of the close (which may report a
  // write error the file system held back).
  int close();

 private:
  Handle handle_;
  std::string host_path_;
};
using StreamPtr = std::unique_ptr<Stream>;

// Opens a Calvex file: mode "r+b" (an existing file, read-write) or "w+b"
// (created when missing; an existing file is never emptied). Returns no
// stream at once for a missing file or directory and for failures that
// waiting cannot clear; retries the others.
StreamPtr share_open(std::string_view path, std::string_view mode, std::uint16_t sharing);

// Block transfers of `count` items of `size` bytes at the stream's position,
// under an exclusive lock over exactly those bytes while sharing is active.
// They return the number of whole items moved: 0 when the lock could not be
// had within the retry policy.
std::size_t locked_read(std::byte* into, std::size_t size, std::size_t count, Stream& stream);
std::size_t locked_write(const std::byte* from, std::size_t size, std::size_t count,
                         Stream& stream);

// One part of a record: `count` items of `size` bytes.
struct RecordPart {
  const std::byte* data;
  std::size_t size;
  std::size_t count;
};

// A Calvex data file accessed by record, numbered from 1.
struct RecordFile {
  const char* relative_name;   // below the Calvex main directory: "MWORK\\USERS.DAT"
  std::size_t record_size;
  const char* open_message;    // "Unable to open: USERS.DAT"
  const char* write_message;   // "Disk write error: USERS.DAT"
  const char* read_message;    // "Disk read error: USERS.DAT"
  StreamPtr stream;
  // A file of records appended at its end: a write that fails part-way has
  // the torn start of its record cut away again. Not for a file rewritten
  // in place, whose old bytes under the record must stay.
  bool appended = false;
};

// The file's path: the Calvex main directory and the relative name.
std::string record_file_path(const RecordFile& file);

// Opens "r+b", else creates "w+b"; neither: fatal_error with open_message.
void open_record_file(RecordFile& file);

// Whole records in the file now (a partial last record is not counted), or
// -1 when the length cannot be had.
long count_records(RecordFile& file);

// A condition a record write must meet, looked at while the lock over the
// record's first part is held and before any of its bytes move, so that
// another process that locks the same bytes cannot change the answer
// between the look and the write.
struct WriteCheck {
  bool (*holds)(Stream& stream);  // false: the record must not be written
  const char* message;            // fatal_error's message then
};

// Writes record n whole from its parts, repeating with the file closed and
// reopened after a failed pass; after max_write_passes, fatal_error with
// write_message. With a check that does not hold, nothing is written: the
// lock is let go and the run ends with the check's message.
void write_record(RecordFile& file, long n, std::span<const RecordPart> parts,
                  const WriteCheck* check = nullptr);

}  // namespace keldramo
