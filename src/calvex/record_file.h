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
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "util/failure.h"

namespace keldramo::calvex {

// Told before every wait for a file another process holds: which file,
// how long this attempt has waited so far and how long it may go on.
struct WaitNotice {
  std::string_view host_path;
  unsigned waited_ms = 0;
  unsigned left_ms = 0;
};

// How long to keep trying a blocked open or lock: `attempts` tries with
// `wait_ms` between them. Production waits about a minute; tests give
// shorter values when they open a tree.
struct RetryPolicy {
  int attempts = 60;
  unsigned wait_ms = 1000;
  // Nothing when empty; the run shows long waits and flushes its output.
  // False: give the wait up now (an interrupt while nothing of the record
  // being written has moved); the open or the lock then fails with EINTR,
  // and a record write with an `interrupted` failure.
  std::function<bool(const WaitNotice&)> on_wait = {};
};

// Whether a wait is the one to tell a sysop of: the first to find the open
// or the lock still refused two seconds on, so that a short wait goes by
// unseen and a long one is told once. `wait_ms`: the policy's, between two
// tries.
bool wait_to_tell(const WaitNotice& notice, unsigned wait_ms);

// `policy` with its waits told: `tell` once a wait lasts (wait_to_tell),
// with the host path waited for and the whole seconds left to try; `each`,
// where given, at every wait. The hook the policy had is asked first, and
// may still give the wait up.
RetryPolicy telling_long_waits(
    RetryPolicy policy, std::function<void(std::string_view host_path, unsigned seconds_left)> tell,
    std::function<void()> each = {});

// Bounds of the record-file pattern: passes of one record write, and of the
// one-record read of the system file, before the run gives up.
inline constexpr int max_write_passes = 10;
inline constexpr int max_system_read_passes = 10;

// An open file and its current position. Transfers start at the position and
// advance it; the handle is closed when the stream goes.
class Stream {
 public:
  Stream(Host& host, Handle handle, std::string host_path, bool read_only = false)
      : host_(host), handle_(handle), host_path_(std::move(host_path)), read_only_(read_only) {}
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  Handle handle() const { return handle_; }
  const std::string& host_path() const { return host_path_; }
  // Opened read_only: it can only be read, under shared locks.
  bool read_only() const { return read_only_; }
  std::uint64_t position = 0;

  // Closes now; 0 or the errno value of the close (which may report a
  // write error the file system held back).
  int close();

 private:
  Host& host_;
  Handle handle_;
  std::string host_path_;
  bool read_only_;
};
using StreamPtr = std::unique_ptr<Stream>;

// What a shared open gave: a stream, or the host's reason for none.
struct Opened {
  StreamPtr stream;
  int error = 0;
  std::string host_path;
};

// What a locked transfer moved: the whole items, and, where fewer came,
// why: EAGAIN when another process held the lock through every try (EINTR
// when its wait was given up), the errno value of a lock no wait can give
// (`lasting` then) or of the transfer that failed, 0 for a plain short
// count (the file ends first).
struct Moved {
  std::size_t items = 0;
  int error = 0;
  bool lasting = false;  // the error is of a lock no wait can give
};

// Whether the lock over a transfer's bytes was had; when not, why: EAGAIN,
// EINTR or the errno value of a lock no wait can give, as for Moved.
struct Locked {
  int error = 0;
  bool lasting = false;
  explicit operator bool() const { return error == 0; }
};

// The shared-access layer over one host, with its retry policy.
class SharedAccess {
 public:
  SharedAccess(Host& host, RetryPolicy policy) : host_(host), policy_(policy) {}
  Host& host() const { return host_; }
  const RetryPolicy& policy() const { return policy_; }

  // Opens a Calvex file deny-none: read_write for an existing file,
  // create_read_write (created when missing, an existing file never
  // emptied), or read_only for a reader that must not need write access.
  // Gives no stream at once for a missing file or directory and for
  // failures that waiting cannot clear; retries the others.
  Opened share_open(std::string_view dos_path, OpenKind kind) const;
  // What an open of `kind` that failed with `error` was refused, where the
  // host refused it: writing, where the file may still be opened for
  // reading alone; else reading.
  Refused refused(std::string_view dos_path, OpenKind kind, int error) const;

  // Block transfers of `count` items of `size` bytes at the stream's
  // position, under a lock over exactly those bytes: exclusive, except for a
  // read of a stream open read-only, which cannot hold an exclusive lock and
  // reads under a shared one (that still waits for a node's write lock).
  // They move nothing when the lock could not be had within the retry
  // policy, and say why fewer items came.
  [[nodiscard]] Moved locked_read(std::byte* into, std::size_t size, std::size_t count,
                                  Stream& stream) const;
  [[nodiscard]] Moved locked_write(const std::byte* from, std::size_t size, std::size_t count,
                                   Stream& stream) const;

  // Takes the lock over [position, position + length), trying as often as
  // the retry policy allows and waiting after every refusal; a lock no wait
  // can give fails at once.
  [[nodiscard]] Locked lock_for_transfer(Stream& stream, std::uint64_t length,
                                         LockKind kind = LockKind::exclusive) const;

 private:
  // One wait of the retry policy, told to its observer first; false when
  // the observer gives the wait up.
  bool wait(std::string_view host_path, int attempt) const;

  Host& host_;
  RetryPolicy policy_;
};

// One part of a record: `count` items of `size` bytes.
struct RecordPart {
  const std::byte* data;
  std::size_t size;
  std::size_t count;
};

// A condition a record write must meet, looked at while the lock over the
// record's first part is held and before any of its bytes move, so that
// another process that locks the same bytes cannot change the answer
// between the look and the write.
struct WriteCheck {
  std::function<bool(Stream& stream)> holds;  // false: the record must not be written
  FailureKind refusal;                        // what failed then
};

// A Calvex data file accessed by record, numbered from 1.
class RecordFile {
 public:
  // `path` is the DOS path (the Calvex main directory and the relative
  // name); `name` the bare name the messages give ("USERS.DAT"). A file of
  // records appended at its end has the torn start of a record that a
  // failed pass left cut away again; not so a file rewritten in place, whose
  // old bytes under the record must stay.
  // A file only the program makes and uses (`no_link`) is never opened
  // through a link in its place.
  RecordFile(const SharedAccess& access, std::string path, std::string name,
             std::size_t record_size, bool appended = false, bool no_link = false)
      : access_(&access),
        path_(std::move(path)),
        name_(std::move(name)),
        record_size_(record_size),
        appended_(appended),
        no_link_(no_link) {}

  const SharedAccess& access() const { return *access_; }
  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }
  std::size_t record_size() const { return record_size_; }
  bool is_open() const { return stream_ != nullptr; }
  // The same file, not open, taken as records of another size.
  RecordFile with_record_size(std::size_t record_size) const {
    return {*access_, path_, name_, record_size, appended_, no_link_};
  }
  Stream& stream() { return *stream_; }

  // Opens read_write, else creates; neither: an `open` failure.
  Status open();
  // Whether the last open() found the file missing and created it.
  bool created() const { return created_; }
  // Opens an existing file, read_write; true in `missing` when it is not
  // there. A file that is there but cannot be opened is an `open` failure.
  Status open_existing(bool& missing);
  // The same read_only, for a reader alone (its locks are shared ones).
  Status open_existing_for_reading(bool& missing);
  // Closes now; 0 or the errno value of the close.
  int close();
  // Takes over the open stream of `other` (which is left closed), as where
  // the file `other` has open was renamed to this one's path.
  void take_stream_of(RecordFile& other) { stream_ = std::move(other.stream_); }

  // Whole records in the file now (a partial last record is not counted);
  // a `read` failure when the length cannot be had.
  Result<long> count();
  // The file's length in bytes, or a `read` failure.
  Result<std::int64_t> length();
  // The file's bytes from `offset` to its end (none when it ends before),
  // read under a lock over exactly them. More than `largest` bytes, the
  // most that part of the file can hold, is a damaged file: nothing of it
  // is read into memory.
  Result<std::vector<std::byte>> read_from(std::uint64_t offset, std::uint64_t largest);
  // Cuts the file to `length` bytes, under a lock over the bytes cut away.
  Status cut_to(std::uint64_t length);

  // Writes record n whole from its parts, repeating with the file closed and
  // reopened after a failed pass; after max_write_passes, a `write` failure.
  // With a check that does not hold, nothing is written: the lock is let go
  // and the check's refusal is what failed.
  Status write(long n, std::span<const RecordPart> parts, const WriteCheck* check = nullptr);

  // Where the host has the file open, or looked for it at the last open
  // that found nothing: a message names the file there.
  const std::string& host_path() const;

  // A failure of `kind` naming this file, with the host's errno value
  // `error`.
  Failure failure(FailureKind kind, int error = 0) const;

 private:
  void cut_torn_tail(std::uint64_t record_start, std::uint64_t written);
  Status open_existing_as(OpenKind kind, bool& missing);

  const SharedAccess* access_;
  std::string path_;
  std::string name_;
  std::size_t record_size_;
  bool appended_;
  bool no_link_;
  bool created_ = false;
  StreamPtr stream_;
  std::string looked_at_;  // the host path the last open tried
};

}  // namespace keldramo::calvex
