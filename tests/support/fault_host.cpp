#include "support/fault_host.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "convert/run.h"
#include "share/posix_host.h"
#include "share/shared_file.h"

namespace harness {

using keldramo::Handle;
using keldramo::IoResult;
using keldramo::OpenResult;

const char* name_of(Operation op) {
  switch (op) {
    case Operation::open: return "open";
    case Operation::check_share: return "check_share";
    case Operation::close: return "close";
    case Operation::read: return "read";
    case Operation::write: return "write";
    case Operation::file_length: return "file_length";
    case Operation::sync: return "sync";
    case Operation::reserve: return "reserve";
    case Operation::set_length: return "set_length";
    case Operation::free_space: return "free_space";
    case Operation::lock: return "lock";
    case Operation::unlock: return "unlock";
    case Operation::allocate: return "allocate";
    case Operation::reallocate: return "reallocate";
  }
  return "?";
}

FaultHost::FaultHost(Fault fault, keldramo::Host& inner)
    : ForwardingHost(inner), fault_(fault) {}

unsigned long FaultHost::calls(Operation op) const {
  return static_cast<unsigned long>(
      std::count_if(trace_.begin(), trace_.end(), [op](const Call& c) { return c.op == op; }));
}

bool FaultHost::fails(Operation op, std::string file, std::size_t bytes) {
  trace_.push_back({op, std::move(file), bytes});
  bool failing = broken_ == op;
  if (!failing && fault_.nth != 0) {
    const unsigned long counted =
        fault_.operation ? (*fault_.operation == op ? calls(op) : 0) : trace_.size();
    failing = counted == fault_.nth;
    if (failing && fault_.for_good) broken_ = op;
  }
  if (failing) ++failures_;
  return failing;
}

bool FaultHost::fails_on(Operation op, Handle handle) {
  const auto found = files_.find(handle);
  return fails(op, found == files_.end() ? std::string() : found->second);
}

namespace {

std::string bare_name(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string FaultHost::host_path_of(std::string_view dos_path) {
  // The path the real host would have tried, so that messages naming it
  // read as they would on a real failure.
  if (auto* posix = dynamic_cast<keldramo::PosixHost*>(&inner()))
    return posix->host_path_of(dos_path).host_path;
  return std::string(dos_path);
}

OpenResult FaultHost::open(std::string_view dos_path, keldramo::OpenKind kind) {
  const std::string path = host_path_of(dos_path);
  if (fails(Operation::open, bare_name(path))) return {keldramo::no_handle, EIO, path};
  OpenResult opened = inner().open(dos_path, kind);
  if (opened.handle != keldramo::no_handle) files_[opened.handle] = bare_name(path);
  return opened;
}

int FaultHost::check_share(Handle handle) {
  if (fails_on(Operation::check_share, handle)) return EACCES;
  return inner().check_share(handle);
}

int FaultHost::close(Handle handle) {
  const bool failing = fails_on(Operation::close, handle);
  files_.erase(handle);
  const int error = inner().close(handle);
  return failing ? EIO : error;
}

IoResult FaultHost::read_at(Handle handle, std::span<std::byte> into, std::uint64_t offset) {
  if (fails_on(Operation::read, handle)) return {0, EIO};
  return inner().read_at(handle, into, offset);
}

IoResult FaultHost::write_at(Handle handle, std::span<const std::byte> from,
                             std::uint64_t offset) {
  if (!fails_on(Operation::write, handle)) return inner().write_at(handle, from, offset);
  const IoResult half = inner().write_at(handle, from.first(from.size() / 2), offset);
  return {half.bytes, EIO};
}

std::int64_t FaultHost::file_length(Handle handle) {
  if (fails_on(Operation::file_length, handle)) return -EIO;
  return inner().file_length(handle);
}

int FaultHost::sync(Handle handle) {
  if (fails_on(Operation::sync, handle)) return EIO;
  return inner().sync(handle);
}

int FaultHost::reserve(Handle handle, std::uint64_t length) {
  if (fails_on(Operation::reserve, handle)) return ENOSPC;
  return inner().reserve(handle, length);
}

int FaultHost::set_length(Handle handle, std::uint64_t length) {
  if (fails_on(Operation::set_length, handle)) return EIO;
  return inner().set_length(handle, length);
}

std::int64_t FaultHost::free_space(std::string_view dos_dir) {
  if (fails(Operation::free_space)) return -EIO;
  return inner().free_space(dos_dir);
}

int FaultHost::lock_region(Handle handle, std::uint64_t offset, std::uint64_t length) {
  if (fails_on(Operation::lock, handle)) return EAGAIN;
  return inner().lock_region(handle, offset, length);
}

int FaultHost::unlock_region(Handle handle, std::uint64_t offset, std::uint64_t length) {
  const bool failing = fails_on(Operation::unlock, handle);
  const int error = inner().unlock_region(handle, offset, length);
  return failing ? EIO : error;
}

void FaultHost::wait_ms(unsigned milliseconds) { waited_ms_ += milliseconds; }

void* FaultHost::allocate(std::size_t size) {
  if (fails(Operation::allocate, {}, size)) return nullptr;
  return inner().allocate(size);
}

void* FaultHost::reallocate(void* block, std::size_t size) {
  if (fails(Operation::reallocate, {}, size)) return nullptr;
  return inner().reallocate(block, size);
}

namespace {

// What the child sends back at its exit: the counts, then per call its
// operation, its byte count and its file's name with the name's length.
FaultHost* child_host = nullptr;
int child_report_fd = -1;

void write_all(int fd, const void* data, std::size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd, at, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    at += put;
    size -= static_cast<std::size_t>(put);
  }
}

// Runs last of the exit handlers (it is registered first), so the trace
// holds the closes of the Calvex side's own exit handler too.
void report_to_parent() {
  const unsigned long failures = child_host->failures();
  const unsigned long long waited = child_host->waited_ms();
  write_all(child_report_fd, &failures, sizeof failures);
  write_all(child_report_fd, &waited, sizeof waited);
  for (const Call& call : child_host->trace()) {
    const auto code = static_cast<unsigned char>(call.op);
    const std::size_t length = call.file.size();
    write_all(child_report_fd, &code, 1);
    write_all(child_report_fd, &call.bytes, sizeof call.bytes);
    write_all(child_report_fd, &length, sizeof length);
    write_all(child_report_fd, call.file.data(), length);
  }
  ::close(child_report_fd);
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

}  // namespace

ForkedRun run_forked(FaultHost& host, const std::vector<std::string>& args, unsigned seconds) {
  int out[2];
  int report[2];
  if (::pipe(out) != 0 || ::pipe(report) != 0) throw std::runtime_error("pipe failed");
  std::fflush(nullptr);  // nothing buffered may be written twice
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::alarm(seconds);  // a run that does not end is killed: never a hung test
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::close(report[0]);
    child_host = &host;
    child_report_fd = report[1];
    std::atexit(report_to_parent);
    keldramo::retry_policy() = keldramo::RetryPolicy{};
    keldramo::use_host(host);
    std::vector<std::string> argv_text{"keldramo"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::exit(keldramo::run_conversion(static_cast<int>(argv_text.size()), argv.data()));
  }
  ::close(out[1]);
  ::close(report[1]);
  ForkedRun result;
  result.output = read_all(out[0]);
  const std::string reported = read_all(report[0]);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  const std::size_t head = sizeof result.failures + sizeof result.waited_ms;
  if (reported.size() >= head) {
    std::memcpy(&result.failures, reported.data(), sizeof result.failures);
    std::memcpy(&result.waited_ms, reported.data() + sizeof result.failures,
                sizeof result.waited_ms);
    std::size_t at = head;
    const auto take = [&](void* into, std::size_t size) {
      if (at + size > reported.size()) return false;
      std::memcpy(into, reported.data() + at, size);
      at += size;
      return true;
    };
    for (;;) {
      unsigned char code = 0;
      Call call{Operation::open, {}, 0};
      std::size_t length = 0;
      if (!take(&code, 1) || !take(&call.bytes, sizeof call.bytes) ||
          !take(&length, sizeof length) || at + length > reported.size())
        break;
      call.op = static_cast<Operation>(code);
      call.file.assign(reported, at, length);
      at += length;
      result.trace.push_back(std::move(call));
    }
  }
  return result;
}

}  // namespace harness
