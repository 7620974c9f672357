#include "share/shared_file.h"

#include <cerrno>

#include "convert/command_line.h"
#include "target/fatal.h"

namespace keldramo {

std::uint16_t sharing_active = 0;

RetryPolicy& retry_policy() {
  static RetryPolicy policy;
  return policy;
}

// DOS asks the file-sharing driver whether it is loaded. POSIX byte-range
// locks are always there, so sharing is always active here.
void detect_sharing() { sharing_active = 1; }

Stream::~Stream() { close(); }

int Stream::close() {
  if (handle_ == no_handle) return 0;
  const int error = host().close(handle_);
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

OpenKind open_kind_of(std::string_view mode) {
  if (mode == "w+b") return OpenKind::create_read_write;
  return OpenKind::read_write;  // "r+b"
}

}  // namespace

StreamPtr share_open(std::string_view path, std::string_view mode, std::uint16_t /*sharing*/) {
  // Every Calvex file is opened deny-none, which on POSIX is a plain open:
  // other processes may go on reading and writing it.
  const OpenKind kind = open_kind_of(mode);
  const RetryPolicy policy = retry_policy();
  for (int attempt = 1; attempt <= policy.attempts; ++attempt) {
    OpenResult opened = host().open(path, kind);
    int error = opened.error;
    if (opened.handle != no_handle) {
      error = host().check_share(opened.handle);
      if (error == 0) return std::make_unique<Stream>(opened.handle, std::move(opened.host_path));
      host().close(opened.handle);
      error = EAGAIN;  // a node holds the file in a denying mode: wait for it
    }
    switch (classify_open_failure(error)) {
      case OpenFailure::missing:
      case OpenFailure::lasting:
        return nullptr;
      case OpenFailure::passing:
        host().wait_ms(policy.wait_ms);
        break;
    }
  }
  return nullptr;
}

namespace {

// Takes the exclusive lock over [position, position + length), trying as
// often as the retry policy allows and waiting after every refusal.
bool lock_for_transfer(Stream& stream, std::uint64_t length) {
  const RetryPolicy policy = retry_policy();
  for (int attempt = 1; attempt <= policy.attempts; ++attempt) {
    if (host().lock_region(stream.handle(), stream.position, length) == 0) return true;
    host().wait_ms(policy.wait_ms);
  }
  return false;
}

// What a locked transfer did: the whole items moved, or that the check
// made under its lock refused it.
struct TransferOutcome {
  std::size_t items = 0;
  bool refused = false;
};

template <typename Transfer>
TransferOutcome locked_transfer(std::size_t size, std::size_t count, Stream& stream,
                                const WriteCheck* check, Transfer transfer) {
  const std::uint64_t start = stream.position;
  const std::uint64_t length = static_cast<std::uint64_t>(size) * count;
  const bool locking = sharing_active == 1 && length != 0;
  if (locking && !lock_for_transfer(stream, length)) return {};
  if (check && !check->holds(stream)) {
    if (locking) host().unlock_region(stream.handle(), start, length);
    return {0, true};
  }
  // The transfer goes straight to the file with no buffer of our own, so
  // the bytes are in the file, for every process to see, before the unlock.
  const IoResult moved = transfer(start, static_cast<std::size_t>(length));
  stream.position = start + moved.bytes;
  if (locking) host().unlock_region(stream.handle(), start, length);
  return {size == 0 ? 0 : moved.bytes / size, false};
}

TransferOutcome checked_write(const std::byte* from, std::size_t size, std::size_t count,
                              Stream& stream, const WriteCheck* check) {
  return locked_transfer(size, count, stream, check, [&](std::uint64_t at, std::size_t length) {
    return host().write_at(stream.handle(), {from, length}, at);
  });
}

}  // namespace

std::size_t locked_read(std::byte* into, std::size_t size, std::size_t count, Stream& stream) {
  return locked_transfer(size, count, stream, nullptr,
                         [&](std::uint64_t at, std::size_t length) {
                           return host().read_at(stream.handle(), {into, length}, at);
                         })
      .items;
}

std::size_t locked_write(const std::byte* from, std::size_t size, std::size_t count,
                         Stream& stream) {
  return checked_write(from, size, count, stream, nullptr).items;
}

std::string record_file_path(const RecordFile& file) {
  return calvex_main_directory + file.relative_name;
}

void open_record_file(RecordFile& file) {
  const std::string path = record_file_path(file);
  file.stream = share_open(path, "r+b", deny_none);
  if (!file.stream) file.stream = share_open(path, "w+b", deny_none);
  if (!file.stream) fail(file.open_message);
}

long count_records(RecordFile& file) {
  const std::int64_t length = host().file_length(file.stream->handle());
  if (length < 0) return -1;
  return static_cast<long>(length / static_cast<std::int64_t>(file.record_size));
}

namespace {

// A pass that failed part-way may have left the start of an appended record
// as the file's last bytes. That torn tail is cut away again, so the file
// holds only whole records whatever happens next. Only bytes this pass wrote
// itself are cut: a file that ends past them, or a pass that wrote nothing
// (its lock refused while a node appended this very record), is left alone,
// since those bytes are another process's. This costs calls only after a
// failure, never on the common path.
void cut_torn_tail(RecordFile& file, std::uint64_t record_start, std::uint64_t written) {
  if (written == 0) return;
  const std::int64_t length = host().file_length(file.stream->handle());
  if (length < 0) return;
  const auto end = static_cast<std::uint64_t>(length);
  if (end > record_start && end <= record_start + written)
    host().set_length(file.stream->handle(), record_start);
}

}  // namespace

void write_record(RecordFile& file, long n, std::span<const RecordPart> parts,
                  const WriteCheck* check) {
  const std::uint64_t start = static_cast<std::uint64_t>(n - 1) * file.record_size;
  for (int pass = 1; pass <= max_write_passes; ++pass) {
    if (pass > 1) {
      file.stream.reset();
      open_record_file(file);
    }
    file.stream->position = start;
    const WriteCheck* first_part_check = check;
    bool whole = true;
    for (const RecordPart& part : parts) {
      if (part.count == 0) continue;
      const TransferOutcome written =
          checked_write(part.data, part.size, part.count, *file.stream, first_part_check);
      if (written.refused) fail(check->message);
      first_part_check = nullptr;
      if (written.items != part.count) {
        whole = false;
        break;
      }
    }
    if (whole) return;
    if (file.appended) cut_torn_tail(file, start, file.stream->position - start);
  }
  fail(file.write_message);
}

}  // namespace keldramo
