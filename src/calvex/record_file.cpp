#include "calvex/record_file.h"

#include <algorithm>
#include <cerrno>
#include <limits>

namespace keldramo::calvex {

Stream::~Stream() { close(); }

int Stream::close() {
  if (handle_ == no_handle) return 0;
  const int error = host_.close(handle_);
  handle_ = no_handle;
  return error;
}

namespace {

enum class OpenFailure { missing, lasting, passing };

// Which open failures a wait can clear on this host.
OpenFailure classify_open_failure(int error) {
  switch (error) {
    // The file, or a directory on its path, is not there (a file standing
    // where a directory should be counts as a missing directory).
    case ENOENT:
    case ENOTDIR:
      return OpenFailure::missing;
    // No wait changes these: permissions, a read-only file system, a
    // directory where the file should be, a path the host cannot take.
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL:
    case ENXIO:
    case ENODEV:
    case EOVERFLOW:
    case EFBIG:
      return OpenFailure::lasting;
    // Everything else may pass: a node's denying open (EAGAIN from the
    // share check), too many open files, a busy or briefly failing device.
    default:
      return OpenFailure::passing;
  }
}

}  // namespace

Opened SharedAccess::share_open(std::string_view dos_path, OpenKind kind) const {
  // Every Calvex file is opened deny-none, which on the host is a plain
  // open: other processes may go on reading and writing it.
  Opened result;
  for (int attempt = 1; attempt <= policy_.attempts; ++attempt) {
    OpenResult opened = host_.open(dos_path, kind);
    result.host_path = opened.host_path;
    result.error = opened.error;
    if (opened.handle != no_handle) {
      const int denied = host_.check_share(opened.handle);
      if (denied == 0) {
        result.stream = std::make_unique<Stream>(host_, opened.handle, std::move(opened.host_path),
                                                 base_kind(kind) == OpenKind::read_only);
        result.error = 0;
        return result;
      }
      host_.close(opened.handle);
      result.error = EAGAIN;  // a node holds the file in a denying mode: wait for it
    }
    switch (classify_open_failure(result.error)) {
      case OpenFailure::missing:
      case OpenFailure::lasting:
        return result;
      case OpenFailure::passing:
        if (!wait(result.host_path, attempt)) {
          result.error = EINTR;
          return result;
        }
        break;
    }
  }
  return result;
}

namespace {

// Whether a refused lock may be had after a wait: another process holds
// bytes of it (EAGAIN, EACCES), the system saw a deadlock with another
// process's locks or ran short of lock records for a moment. Anything else
// (EINVAL for an offset or a length the file system cannot take, EBADF,
// EOVERFLOW) stays as it is however long the wait: failing at once then
// tells the sysop in a moment what a minute of waiting would only hide.
bool lock_may_pass(int error) {
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EACCES:
    case EDEADLK:
    case ENOLCK:
    case EINTR:
      return true;
    default:
      return false;
  }
}

}  // namespace

Locked SharedAccess::lock_for_transfer(Stream& stream, std::uint64_t length, LockKind kind) const {
  for (int attempt = 1; attempt <= policy_.attempts; ++attempt) {
    const int refused = host_.lock_region(stream.handle(), stream.position, length, kind);
    if (refused == 0) return {};
    if (!lock_may_pass(refused)) return {refused, true};
    // The last refusal's wait passes too: another process had a minute.
    if (!wait(stream.host_path(), attempt)) return {EINTR};
  }
  return {EAGAIN};
}

bool SharedAccess::wait(std::string_view host_path, int attempt) const {
  if (policy_.on_wait) {
    const auto waited = static_cast<unsigned>(attempt - 1) * policy_.wait_ms;
    const auto left = static_cast<unsigned>(policy_.attempts - attempt + 1) * policy_.wait_ms;
    if (!policy_.on_wait({host_path, waited, left})) return false;
  }
  host_.wait_ms(policy_.wait_ms);
  return true;
}

namespace {

// What a locked transfer did: the whole items moved, or that the check
// made under its lock refused it.
struct TransferOutcome {
  std::size_t items = 0;
  bool refused = false;
  int error = 0;         // why fewer items moved, as Moved says
  bool lasting = false;  // as Moved says
};

// Every transfer of the Calvex files: the lock over exactly its bytes (its
// refusals and retries are lock_for_transfer's), `check` looked at under
// it, the transfer and the unlock.
template <typename Transfer>
TransferOutcome locked_transfer(const SharedAccess& access, std::size_t size, std::size_t count,
                                Stream& stream, LockKind kind, const WriteCheck* check,
                                Transfer transfer) {
  Host& host = access.host();
  const std::uint64_t start = stream.position;
  const std::uint64_t length = static_cast<std::uint64_t>(size) * count;
  // A transfer of nothing locks nothing: a lock of length 0 would reach to
  // the end of the file and beyond.
  const bool locking = length != 0;
  if (locking) {
    if (const Locked locked = access.lock_for_transfer(stream, length, kind); !locked)
      return {0, false, locked.error, locked.lasting};
  }
  if (check && !check->holds(stream)) {
    if (locking) host.unlock_region(stream.handle(), start, length);
    return {0, true};
  }
  // The transfer goes straight to the file with no buffer of our own, so
  // the bytes are in the file, for every process to see, before the unlock.
  const IoResult moved = transfer(host, start, static_cast<std::size_t>(length));
  stream.position = start + moved.bytes;
  if (locking) host.unlock_region(stream.handle(), start, length);
  return {size == 0 ? 0 : moved.bytes / size, false, moved.error};
}

// A locked write of `count` items from `from`, `check` looked at under its
// lock first.
TransferOutcome checked_write(const SharedAccess& access, const std::byte* from, std::size_t size,
                              std::size_t count, Stream& stream, const WriteCheck* check) {
  return locked_transfer(access, size, count, stream, LockKind::exclusive, check,
                         [&](Host& host, std::uint64_t at, std::size_t length) {
                           return host.write_at(stream.handle(), {from, length}, at);
                         });
}

}  // namespace

Moved SharedAccess::locked_read(std::byte* into, std::size_t size, std::size_t count,
                                Stream& stream) const {
  // The converter's reads keep the exclusive lock they have always taken;
  // only a reader that opened read-only, and so cannot hold one, shares.
  const LockKind kind = stream.read_only() ? LockKind::shared : LockKind::exclusive;
  const TransferOutcome read =
      locked_transfer(*this, size, count, stream, kind, nullptr,
                      [&](Host& host, std::uint64_t at, std::size_t length) {
                        return host.read_at(stream.handle(), {into, length}, at);
                      });
  return {read.items, read.error, read.lasting};
}

Moved SharedAccess::locked_write(const std::byte* from, std::size_t size, std::size_t count,
                                 Stream& stream) const {
  const TransferOutcome written = checked_write(*this, from, size, count, stream, nullptr);
  return {written.items, written.error, written.lasting};
}

Refused SharedAccess::refused(std::string_view dos_path, OpenKind kind, int error) const {
  if (error != EACCES && error != EPERM && error != EROFS) return Refused::nothing;
  if (base_kind(kind) == OpenKind::read_only) return Refused::reading;
  if (error == EROFS) return Refused::writing;
  // Asked once, here where the open has failed: may the file be read?
  const OpenResult look = host().open(std::string(dos_path), OpenKind::read_only);
  if (look.handle == no_handle) return Refused::reading;
  host().close(look.handle);
  return Refused::writing;
}

bool wait_to_tell(const WaitNotice& notice, unsigned wait_ms) {
  constexpr unsigned told_after_ms = 2000;
  return notice.waited_ms >= told_after_ms && notice.waited_ms < told_after_ms + wait_ms;
}

RetryPolicy telling_long_waits(RetryPolicy policy,
                               std::function<void(std::string_view, unsigned)> tell,
                               std::function<void()> each) {
  policy.on_wait = [tell = std::move(tell), each = std::move(each), wait_ms = policy.wait_ms,
                    also = std::move(policy.on_wait)](const WaitNotice& notice) {
    if (also && !also(notice)) return false;
    if (wait_to_tell(notice, wait_ms)) tell(notice.host_path, (notice.left_ms + 999) / 1000);
    if (each) each();
    return true;
  };
  return policy;
}

const std::string& RecordFile::host_path() const {
  return stream_ ? stream_->host_path() : looked_at_;
}

Failure RecordFile::failure(FailureKind kind, int error) const {
  return Failure{kind, name_, host_path(), error};
}

Status RecordFile::open() {
  Opened opened = access_->share_open(path_, without_links(OpenKind::read_write, no_link_));
  bool was_missing = false;
  if (!opened.stream) {
    was_missing = opened.error == ENOENT || opened.error == ENOTDIR;
    opened = access_->share_open(path_, without_links(OpenKind::create_read_write, no_link_));
  }
  looked_at_ = opened.host_path;
  if (!opened.stream) {
    if (opened.error == EINTR) return Failure{FailureKind::interrupted};
    Failure failure{FailureKind::open, name_, opened.host_path, opened.error};
    failure.refused = access_->refused(path_, OpenKind::read_write, opened.error);
    return failure;
  }
  stream_ = std::move(opened.stream);
  created_ = was_missing;
  return {};
}

Status RecordFile::open_existing(bool& missing) {
  return open_existing_as(OpenKind::read_write, missing);
}

Status RecordFile::open_existing_for_reading(bool& missing) {
  return open_existing_as(OpenKind::read_only, missing);
}

Status RecordFile::open_existing_as(OpenKind kind, bool& missing) {
  Opened opened = access_->share_open(path_, without_links(kind, no_link_));
  missing = false;
  looked_at_ = opened.host_path;
  if (opened.stream) {
    stream_ = std::move(opened.stream);
    return {};
  }
  if (opened.error == ENOENT || opened.error == ENOTDIR) {
    missing = true;
    return {};
  }
  Failure failure{FailureKind::open, name_, opened.host_path, opened.error};
  failure.refused = access_->refused(path_, kind, opened.error);
  return failure;
}

int RecordFile::close() {
  if (!stream_) return 0;
  const int error = stream_->close();
  stream_.reset();
  return error;
}

Result<std::int64_t> RecordFile::length() {
  const std::int64_t length = access_->host().file_length(stream_->handle());
  if (length < 0) return failure(FailureKind::read, static_cast<int>(-length));
  return length;
}

Result<long> RecordFile::count() {
  const Result<std::int64_t> bytes = length();
  if (!bytes) return bytes.failure();
  // As many as a long holds: a count past any limit need only show that.
  const std::int64_t records = bytes.value() / static_cast<std::int64_t>(record_size_);
  return static_cast<long>(std::min<std::int64_t>(records, std::numeric_limits<long>::max()));
}

Result<std::vector<std::byte>> RecordFile::read_from(std::uint64_t offset, std::uint64_t largest) {
  const Result<std::int64_t> total = length();
  if (!total) return total.failure();
  const auto end = static_cast<std::uint64_t>(total.value());
  if (end > offset && end - offset > largest) return failure(FailureKind::damaged);
  std::vector<std::byte> bytes(end > offset ? static_cast<std::size_t>(end - offset) : 0);
  if (bytes.empty()) return bytes;
  stream_->position = offset;
  if (const Moved read = access_->locked_read(bytes.data(), 1, bytes.size(), *stream_);
      read.items != bytes.size())
    return failure(FailureKind::read, read.error);
  return bytes;
}

Status RecordFile::cut_to(std::uint64_t new_length) {
  const Result<std::int64_t> total = length();
  if (!total) return total.failure();
  const auto end = static_cast<std::uint64_t>(total.value());
  if (end <= new_length) return {};
  Host& host = access_->host();
  stream_->position = new_length;
  if (const Locked locked = access_->lock_for_transfer(*stream_, end - new_length); !locked)
    return failure(FailureKind::write, locked.error);
  const int error = host.set_length(stream_->handle(), new_length);
  host.unlock_region(stream_->handle(), new_length, end - new_length);
  if (error != 0) return failure(FailureKind::write, error);
  return {};
}

// A pass that failed part-way may have left the start of an appended record
// as the file's last bytes. That torn tail is cut away again, so the file
// holds only whole records whatever happens next. Only bytes this pass wrote
// itself are cut: a file that ends past them, or a pass that wrote nothing
// (its lock refused while a node appended this very record), is left alone,
// since those bytes are another process's. This costs calls only after a
// failure, never on the common path.
void RecordFile::cut_torn_tail(std::uint64_t record_start, std::uint64_t written) {
  if (written == 0) return;
  Host& host = access_->host();
  const std::int64_t length = host.file_length(stream_->handle());
  if (length < 0) return;
  const auto end = static_cast<std::uint64_t>(length);
  if (end > record_start && end <= record_start + written)
    host.set_length(stream_->handle(), record_start);
}

Status RecordFile::write(long n, std::span<const RecordPart> parts, const WriteCheck* check) {
  const std::uint64_t start = static_cast<std::uint64_t>(n - 1) * record_size_;
  int last_error = 0;  // why the last pass failed, when the host or a lock said
  for (int pass = 1; pass <= max_write_passes; ++pass) {
    if (pass > 1) {
      stream_.reset();
      KELDRAMO_TRY(open());
    }
    Stream& stream = *stream_;
    stream.position = start;
    const WriteCheck* first_part_check = check;
    bool whole = true;
    bool lasting = false;
    for (const RecordPart& part : parts) {
      if (part.count == 0) continue;
      const TransferOutcome written =
          checked_write(*access_, part.data, part.size, part.count, stream, first_part_check);
      if (written.refused) return failure(check->refusal);
      first_part_check = nullptr;
      if (written.items != part.count) {
        // A wait given up moved nothing of this pass: the record is as it
        // was before the write began, or as a failed pass left it (cut).
        if (written.error == EINTR) return Failure{FailureKind::interrupted};
        whole = false;
        last_error = written.error;
        lasting = written.lasting;
        break;
      }
    }
    if (whole) return {};
    if (appended_) cut_torn_tail(start, stream_->position - start);
    // A lock no wait can give is not asked for again on every pass.
    if (lasting) return failure(FailureKind::write, last_error);
  }
  return failure(FailureKind::write, last_error);
}

}  // namespace keldramo::calvex
