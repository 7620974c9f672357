// A host that breaks on cue: the k-th call of the operations that can fail
// fails, once or from then on, or the first N calls fail and the rest pass,
// over the real host or any other (a memory host). It counts every call and
// keeps a clock instead of sleeping, so a fault that never clears ends the
// run in bounded time however many waits the retries ask for.
//
// There is no seek to break: every transfer is a positioned read or write
// (read_at, write_at), so a wrong position can only come from a transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"

namespace harness {

enum class Operation {
  open,
  check_share,
  close,
  read,
  write,
  file_length,
  sync,
  reserve,
  set_length,
  free_space,
  lock,
  unlock,
  allocate,
  reallocate,
  remove,
  sync_directory,
  rename,
  identify,
  identity,
};

const char* name_of(Operation op);

// One call that could fail, and what it was about: the file it worked on by
// its bare name (ALLUSERS.DAT) for the calls on a file, empty for the
// others; the bytes asked for by an allocation.
struct Call {
  Operation op;
  std::string file;
  std::size_t bytes = 0;
  bool operator==(const Call&) const = default;
};

// A region a lock was taken on (op lock, only once the host granted it)
// or let go of (op unlock), on the file of that bare name.
struct Region {
  Operation op;
  std::string file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const Region&) const = default;
};

struct Fault {
  // With an operation: the nth call of that operation fails; without one:
  // the nth call of any operation. Counted from 1; 0 breaks nothing.
  std::optional<Operation> operation;
  std::size_t nth = 0;
  // Once: only that call fails. For good: that call and every later call of
  // the same operation fail (a disk that stays broken).
  bool for_good = false;
  // The first `first` calls fail instead (of the operation, or of any),
  // and every call after them is let through: a node that holds a lock or
  // a file for a while and then lets go. 0: none; `nth` then says.
  std::size_t first = 0;
  // The errno value a failing call reports in place of its operation's own
  // (below); 0 keeps the operation's own.
  int error = 0;
  // Only the calls on the file of this bare name (USERS.DAT) count and
  // fail; empty: the calls on any file, and those on none.
  std::string file = {};
};

// How a call fails: open, read, file length, sync, set_length, free space,
// unlock, remove, rename, sync_directory, identify and identity report
// EIO; check_share a node's denying open (EACCES); a lock a region held
// elsewhere (EAGAIN); reserve a full disk (ENOSPC); a close closes the
// handle but reports EIO; a write moves the first half of its bytes and
// then reports EIO, so a failing write tears what it was writing; an
// allocation yields no block.
class FaultHost : public keldramo::ForwardingHost {
 public:
  explicit FaultHost(Fault fault = {}, keldramo::Host& inner = keldramo::default_host());

  // From now on the host breaks as `fault` says, every count, trace and
  // wait from zero; files open stay open.
  void reset(Fault fault);

  // Every call that could fail, in call order.
  const std::vector<Call>& trace() const { return trace_; }
  unsigned long calls(Operation op) const;
  // Every region locked and unlocked, in call order.
  const std::vector<Region>& regions() const { return regions_; }
  // Only those of `op`: the regions granted (lock) or let go of (unlock).
  std::vector<Region> regions(Operation op) const;
  // Calls that were made to fail.
  unsigned long failures() const { return failures_; }
  // The fake clock: milliseconds the program asked to wait.
  unsigned long long waited_ms() const { return waited_ms_; }
  // Each wait the program asked for, in milliseconds, in call order.
  const std::vector<unsigned>& waits() const { return waits_; }

  keldramo::OpenResult open(std::string_view dos_path, keldramo::OpenKind kind) override;
  int check_share(keldramo::Handle handle) override;
  int close(keldramo::Handle handle) override;
  keldramo::FileIdentity identity(keldramo::Handle handle) override;
  keldramo::IoResult read_at(keldramo::Handle handle, std::span<std::byte> into,
                             std::uint64_t offset) override;
  keldramo::IoResult write_at(keldramo::Handle handle, std::span<const std::byte> from,
                              std::uint64_t offset) override;
  std::int64_t file_length(keldramo::Handle handle) override;
  int sync(keldramo::Handle handle) override;
  int reserve(keldramo::Handle handle, std::uint64_t length) override;
  int set_length(keldramo::Handle handle, std::uint64_t length) override;
  std::int64_t free_space(std::string_view dos_dir) override;
  int remove(std::string_view dos_path) override;
  // Counted on the file it names at its new name.
  int rename(std::string_view from, std::string_view to) override;
  int sync_directory(std::string_view dos_dir) override;
  keldramo::FileIdentity identify(std::string_view dos_path) override;
  int lock_region(keldramo::Handle handle, std::uint64_t offset, std::uint64_t length,
                  keldramo::LockKind kind) override;
  int unlock_region(keldramo::Handle handle, std::uint64_t offset, std::uint64_t length) override;
  void wait_ms(unsigned milliseconds) override;
  std::uint64_t now_ms() override { return waited_ms_; }
  void* allocate(std::size_t size) override;
  void* reallocate(void* block, std::size_t size) override;
  // The test process keeps its own signal handling: a run under test never
  // sees an interrupt.
  void catch_interrupts() override {}
  bool interrupt_pending() override { return false; }

 private:
  // Counts the call; true when it is to fail.
  bool fails(Operation op, std::string file = {}, std::size_t bytes = 0);
  // Whether the fault counts the call: of its operation, on its file.
  bool counts(const Call& call) const;
  bool fails_on(Operation op, keldramo::Handle handle);
  // What a failing call of `op` reports: the fault's errno, or `own`.
  int error_of(int own) const { return fault_.error != 0 ? fault_.error : own; }
  std::string host_path_of(std::string_view dos_path);

  Fault fault_;
  std::vector<Call> trace_;
  std::vector<Region> regions_;
  std::map<keldramo::Handle, std::string> files_;  // the bare name of each open handle
  std::optional<Operation> broken_;                // the operation that fails for good
  unsigned long failures_ = 0;
  unsigned long long waited_ms_ = 0;
  std::vector<unsigned> waits_;
};

// One run of the converter in the test's own process, on `host`, with the
// production retry policy (the host's clock is fake, so waits cost
// nothing): its exit status as `main` would give it, its standard output
// with the failure message `main` would print, and the host's trace, which
// holds the closes the run made on its way out.
struct FaultRun {
  int status = -1;
  std::string output;
  std::vector<Call> trace;
  unsigned long failures = 0;
  unsigned long long waited_ms = 0;
};
FaultRun run_in_process(FaultHost& host, const std::vector<std::string>& args);

}  // namespace harness
