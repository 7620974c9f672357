/*
 * Wraps another host and decides, call by call, whether to pass the call on or report a failure.
 * Each operation that can fail first goes through fails(), directly or by way of fails_on(), which
 * records the call in the trace and tests it against the current fault by counting that same
 * trace. A call let through goes to the inner host. The names stored by open() let later calls on
 * a handle be matched to a file. Waits only advance counters here, and run_in_process() copies the
 * results out after a converter run.
 */
#include "support/fault_host.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#ifdef _WIN32
#include "host/win32_host.h"
#else
#include "host/posix_host.h"
#endif
#include "support/bare_name.h"
#include "support/in_process.h"

namespace harness {

using keldramo::Handle;
using keldramo::IoResult;
using keldramo::OpenResult;

const char* name_of(Operation op) {
  switch (op) {
    case Operation::open:
      return "open";
    case Operation::check_share:
      return "check_share";
    case Operation::close:
      return "close";
    case Operation::read:
      return "read";
    case Operation::write:
      return "write";
    case Operation::file_length:
      return "file_length";
    case Operation::sync:
      return "sync";
    case Operation::reserve:
      return "reserve";
    case Operation::set_length:
      return "set_length";
    case Operation::free_space:
      return "free_space";
    case Operation::lock:
      return "lock";
    case Operation::unlock:
      return "unlock";
    case Operation::allocate:
      return "allocate";
    case Operation::reallocate:
      return "reallocate";
    case Operation::remove:
      return "remove";
    case Operation::sync_directory:
      return "sync_directory";
    case Operation::rename:
      return "rename";
    case Operation::identify:
      return "identify";
    case Operation::identity:
      return "identity";
  }
  return "?";
}

FaultHost::FaultHost(Fault fault, keldramo::Host& inner) : ForwardingHost(inner), fault_(fault) {}

// Leaves files_ alone, so a handle opened before the reset still has its name and a fault limited
// to one file can still match it.
void FaultHost::reset(Fault fault) {
  fault_ = fault;
  trace_.clear();
  regions_.clear();
  // Without this, an operation broken for good under the old fault would go on failing under the
  // new one.
  broken_.reset();
  failures_ = 0;
  waited_ms_ = 0;
  waits_.clear();
}

std::vector<Region> FaultHost::regions(Operation op) const {
  std::vector<Region> of_op;
  std::copy_if(regions_.begin(), regions_.end(), std::back_inserter(of_op),
               [op](const Region& r) { return r.op == op; });
  return of_op;
}

// Counts calls made, failed ones included, since a call is traced before its outcome is decided.
unsigned long FaultHost::calls(Operation op) const {
  return static_cast<unsigned long>(
      std::count_if(trace_.begin(), trace_.end(), [op](const Call& c) { return c.op == op; }));
}

// An unset operation or an empty file name matches everything. A call traced without a file name
// never matches a fault that names one.
bool FaultHost::counts(const Call& call) const {
  return (!fault_.operation || call.op == *fault_.operation) &&
         (fault_.file.empty() || call.file == fault_.file);
}

bool FaultHost::fails(Operation op, std::string file, std::size_t bytes) {
  // Traced before counting, so the count below includes this call and nth = 1 means the very first
  // match.
  trace_.push_back({op, std::move(file), bytes});
  const Call& call = trace_.back();
  // An empty broken_ equals no operation, so this is false until a for_good fault has struck. A
  // fault that names a file stays confined to that file.
  bool failing = broken_ == op && (fault_.file.empty() || call.file == fault_.file);
  // Recounted from the trace each time, so there is no separate counter to keep in step. With
  // operation write and nth 2, the calls open, write, write give 0, 1, 2, and the third call
  // fails.
  const unsigned long counted =
      counts(call) ? static_cast<unsigned long>(std::count_if(
                         trace_.begin(), trace_.end(), [this](const Call& c) { return counts(c); }))
                   : 0;
  // A nonzero first takes precedence and nth is then ignored. The lower bound matters because a
  // call the fault doesn't count has counted 0, which would otherwise pass as within the first
  // few.
  if (!failing && fault_.first != 0) {
    failing = counted >= 1 && counted <= fault_.first;
  } else if (!failing && fault_.nth != 0) {
    failing = counted == fault_.nth;
    // Stores the operation that was actually hit, so a fault set for any operation goes on
    // breaking just that one.
    if (failing && fault_.for_good) broken_ = op;
  }
  if (failing) ++failures_;
  return failing;
}

// A handle with no stored name is traced with an empty file name.
bool FaultHost::fails_on(Operation op, Handle handle) {
  const auto found = files_.find(handle);
  return fails(op, found == files_.end() ? std::string() : found->second);
}

std::string FaultHost::host_path_of(std::string_view dos_path) {
  // The path the real host would have tried, so that messages naming it
  // read as they would on a real failure.
#ifdef _WIN32
  if (auto* win32 = dynamic_cast<keldramo::Win32Host*>(&inner()))
    return win32->host_path_of(dos_path);
#else
  // The cast gives null for any other kind of host, such as a memory host, and the DOS path is
  // then used as it stands.
  if (auto* posix = dynamic_cast<keldramo::PosixHost*>(&inner()))
    return posix->host_path_of(dos_path).host_path;
#endif
  return std::string(dos_path);
}

OpenResult FaultHost::open(std::string_view dos_path, keldramo::OpenKind kind) {
  const std::string path = host_path_of(dos_path);
  if (fails(Operation::open, bare_name(path))) return {keldramo::no_handle, error_of(EIO), path};
  OpenResult opened = inner().open(dos_path, kind);
  // Stored only when a handle was granted, so no_handle never gets a name.
  if (opened.handle != keldramo::no_handle) files_[opened.handle] = bare_name(path);
  return opened;
}

int FaultHost::check_share(Handle handle) {
  if (fails_on(Operation::check_share, handle)) return error_of(EACCES);
  return inner().check_share(handle);
}

int FaultHost::close(Handle handle) {
  // Must come before the erase, which removes the name this lookup needs.
  const bool failing = fails_on(Operation::close, handle);
  files_.erase(handle);
  // Closed even when a failure is due, so an injected fault doesn't leak the inner handle.
  const int error = inner().close(handle);
  return failing ? error_of(EIO) : error;
}

keldramo::FileIdentity FaultHost::identity(Handle handle) {
  if (fails_on(Operation::identity, handle)) {
    keldramo::FileIdentity failed;
    failed.error = error_of(EIO);
    return failed;
  }
  return inner().identity(handle);
}

IoResult FaultHost::read_at(Handle handle, std::span<std::byte> into, std::uint64_t offset) {
  if (fails_on(Operation::read, handle)) return {0, error_of(EIO)};
  return inner().read_at(handle, into, offset);
}

IoResult FaultHost::write_at(Handle handle, std::span<const std::byte> from, std::uint64_t offset) {
  if (!fails_on(Operation::write, handle)) return inner().write_at(handle, from, offset);
  // The half rounds down: of 5 bytes 2 are passed on, of 1 byte none. The count returned is what
  // the inner host really wrote, while its own error gives way to the injected one.
  const IoResult half = inner().write_at(handle, from.first(from.size() / 2), offset);
  return {half.bytes, error_of(EIO)};
}

std::int64_t FaultHost::file_length(Handle handle) {
  if (fails_on(Operation::file_length, handle)) return -error_of(EIO);
  return inner().file_length(handle);
}

int FaultHost::sync(Handle handle) {
  if (fails_on(Operation::sync, handle)) return error_of(EIO);
  return inner().sync(handle);
}

int FaultHost::reserve(Handle handle, std::uint64_t length) {
  if (fails_on(Operation::reserve, handle)) return error_of(ENOSPC);
  return inner().reserve(handle, length);
}

int FaultHost::set_length(Handle handle, std::uint64_t length) {
  if (fails_on(Operation::set_length, handle)) return error_of(EIO);
  return inner().set_length(handle, length);
}

std::int64_t FaultHost::free_space(std::string_view dos_dir) {
  // Traced without a file name, as are remove and sync_directory, so a fault limited to a file
  // never strikes these.
  if (fails(Operation::free_space)) return -error_of(EIO);
  return inner().free_space(dos_dir);
}

int FaultHost::remove(std::string_view dos_path) {
  if (fails(Operation::remove)) return error_of(EIO);
  return inner().remove(dos_path);
}

int FaultHost::rename(std::string_view from, std::string_view to) {
  if (fails(Operation::rename, bare_name(to))) return error_of(EIO);
  return inner().rename(from, to);
}

int FaultHost::sync_directory(std::string_view dos_dir) {
  if (fails(Operation::sync_directory)) return error_of(EIO);
  return inner().sync_directory(dos_dir);
}

keldramo::FileIdentity FaultHost::identify(std::string_view dos_path) {
  if (!fails(Operation::identify, bare_name(host_path_of(dos_path))))
    return inner().identify(dos_path);
  keldramo::FileIdentity unknown;
  unknown.error = error_of(EIO);
  return unknown;
}

int FaultHost::lock_region(Handle handle, std::uint64_t offset, std::uint64_t length,
                           keldramo::LockKind kind) {
  if (fails_on(Operation::lock, handle)) return error_of(EAGAIN);
  const int error = inner().lock_region(handle, offset, length, kind);
  // The last trace entry is the one fails_on() has just added, so its file name is that of this
  // handle.
  if (error == 0) regions_.push_back({Operation::lock, trace_.back().file, offset, length});
  return error;
}

int FaultHost::unlock_region(Handle handle, std::uint64_t offset, std::uint64_t length) {
  const bool failing = fails_on(Operation::unlock, handle);
  // Recorded whatever the outcome, unlike a lock, and the inner unlock still runs when a failure
  // is due, so the region isn't left held by an injected fault.
  regions_.push_back({Operation::unlock, trace_.back().file, offset, length});
  const int error = inner().unlock_region(handle, offset, length);
  return failing ? error_of(EIO) : error;
}

void FaultHost::wait_ms(unsigned milliseconds) {
  waited_ms_ += milliseconds;
  waits_.push_back(milliseconds);
}

void* FaultHost::allocate(std::size_t size) {
  if (fails(Operation::allocate, {}, size)) return nullptr;
  return inner().allocate(size);
}

void* FaultHost::reallocate(void* block, std::size_t size) {
  // The inner host isn't asked, so the old block is untouched and still the caller's to release.
  if (fails(Operation::reallocate, {}, size)) return nullptr;
  return inner().reallocate(block, size);
}

// Doesn't reset the host: a second run on the same one continues its counts, and the trace,
// failures and waits returned then cover both runs.
FaultRun run_in_process(FaultHost& host, const std::vector<std::string>& args) {
  InProcessRun run = run_converter(host, args);
  FaultRun result;
  result.status = run.status;
  result.output = std::move(run.output);
  result.trace = host.trace();
  result.failures = host.failures();
  result.waited_ms = host.waited_ms();
  return result;
}

}  // namespace harness
