// The real host on POSIX systems. Exposed for its tests; the program reaches
// it only through default_host().
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace keldramo {

// The offset of the byte on which DOS emulators on this host mark a node's
// denying open of a file: a read lock there for deny-write, a write lock for
// deny-read and deny-all.
inline constexpr std::uint64_t share_mark_offset = 0x1'0000'0000ULL;

struct ResolvedPath {
  std::string host_path;  // as far as it could be found, the rest as given
  bool complete = false;  // every component exists
};

// Turns a DOS path text into a host path. Backslash and slash both separate
// components; a component names an entry that matches it exactly or, failing
// that, one that matches it with A-Z and a-z taken as equal. A component
// that matches nothing, and every component after it, stays as written, so a
// file created there gets the program's own spelling.
ResolvedPath resolve_dos_path(std::string_view dos_path);

class PosixHost final : public Host {
 public:
  void bind_directory(std::string_view dos_dir, std::string_view typed) override;
  OpenResult open(std::string_view dos_path, OpenKind kind) override;
  int check_share(Handle handle) override;
  int close(Handle handle) override;
  FileIdentity identity(Handle handle) override;
  IoResult read_at(Handle handle, std::span<std::byte> into, std::uint64_t offset) override;
  IoResult write_at(Handle handle, std::span<const std::byte> from, std::uint64_t offset) override;
  std::int64_t file_length(Handle handle) override;
  int sync(Handle handle) override;
  void start_writeback(Handle handle) override;
  int reserve(Handle handle, std::uint64_t length) override;
  int set_length(Handle handle, std::uint64_t length) override;
  std::int64_t free_space(std::string_view dos_dir) override;
  int remove(std::string_view dos_path) override;
  int rename(std::string_view from, std::string_view to) override;
  std::string absolute_path(std::string_view host_path) override;
  int check_writable(std::string_view dos_path) override;
  int sync_directory(std::string_view dos_dir) override;
  FileIdentity identify(std::string_view dos_path) override;
  int lock_region(Handle handle, std::uint64_t offset, std::uint64_t length,
                  LockKind kind) override;
  int unlock_region(Handle handle, std::uint64_t offset, std::uint64_t length) override;
  void wait_ms(unsigned milliseconds) override;
  std::uint64_t now_ms() override;
  void catch_interrupts() override;
  bool interrupt_pending() override;
  void* allocate(std::size_t size) override;
  void* reallocate(void* block, std::size_t size) override;
  void release(void* block) override;

  // The host path a DOS path text opens, after the directory bindings.
  ResolvedPath host_path_of(std::string_view dos_path) const;

 private:
  struct Binding {
    std::string dos_dir;
    std::string typed;
  };
  std::vector<Binding> bindings_;
};

}  // namespace keldramo
