// The real host on Windows. Exposed for its tests; the program reaches it
// only through default_host().
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace keldramo {

// The errno value the rest of the program classifies for a Win32 error
// code (GetLastError). Every Win32 failure of the host goes through it.
int errno_of_win32_error(unsigned long error);

class Win32Host final : public Host {
 public:
  // Puts standard output and standard error in binary mode, so that the bytes written are the
  // ones the POSIX build writes (no carriage return added before a line
  // break). Constructed before anything is printed.
  Win32Host();
  ~Win32Host() override;
  Win32Host(const Win32Host&) = delete;
  Win32Host& operator=(const Win32Host&) = delete;

  void bind_directory(std::string_view dos_dir, std::string_view typed) override;
  OpenResult open(std::string_view dos_path, OpenKind kind) override;
  int check_share(Handle handle) override;
  int close(Handle handle) override;
  FileIdentity identity(Handle handle) override;
  IoResult read_at(Handle handle, std::span<std::byte> into, std::uint64_t offset) override;
  IoResult write_at(Handle handle, std::span<const std::byte> from, std::uint64_t offset) override;
  std::int64_t file_length(Handle handle) override;
  int sync(Handle handle) override;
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

  // The path a DOS path text names after the directory bindings, as the
  // messages show it: the typed directory, then what the program appended.
  std::string host_path_of(std::string_view dos_path) const;
  // The same made absolute, in UTF-16 with the \\?\ prefix that lifts the
  // length limit of Win32 paths: what CreateFileW is given.
  std::wstring win32_path_of(std::string_view dos_path) const;

 private:
  struct Binding {
    std::string dos_dir;
    std::string typed;
  };
  struct OpenFile {
    void* handle = nullptr;  // the Win32 handle; null for a free slot
    bool read_only = false;
  };
  // The Win32 handle behind a Handle, or nullptr.
  void* native(Handle handle) const;

  std::vector<Binding> bindings_;
  // The open files: a Handle is an index into this table.
  std::vector<OpenFile> files_;
};

}  // namespace keldramo
