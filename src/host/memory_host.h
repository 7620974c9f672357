// A host whose files live in memory: for tests and fuzz targets that run the
// program's readers and writers over many small trees without touching the
// disk. Its clock is a counter: a wait costs no time and adds to waited_ms(). There are no directories: any path can hold a file, and a file that
// is not there is missing (ENOENT) until an open that creates makes it. A
// file opened read-only refuses what such a descriptor refuses on POSIX:
// writes, length changes and exclusive locks (EBADF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace keldramo {

class MemoryHost final : public Host {
 public:
  using Content = std::vector<std::byte>;

  // Files are named by DOS path; A-Z and a-z are taken as equal, and so are
  // backslash and slash.
  void put(std::string_view dos_path, Content content);
  // The file's content, or null when there is no such file.
  const Content* find(std::string_view dos_path) const;
  // Every file gone and every handle closed.
  void clear();
  std::size_t open_handles() const { return open_.size(); }
  // Milliseconds the program asked to wait.
  unsigned long long waited_ms() const { return waited_ms_; }

  // No file grows past this many bytes: a write beyond it fails with EFBIG.
  static constexpr std::uint64_t largest_file = 64ULL << 20;

  void bind_directory(std::string_view dos_dir, std::string_view typed) override;
  OpenResult open(std::string_view dos_path, OpenKind kind) override;
  int check_share(Handle handle) override;
  int close(Handle handle) override;
  IoResult read_at(Handle handle, std::span<std::byte> into,
                             std::uint64_t offset) override;
  IoResult write_at(Handle handle, std::span<const std::byte> from,
                              std::uint64_t offset) override;
  std::int64_t file_length(Handle handle) override;
  int sync(Handle handle) override;
  int reserve(Handle handle, std::uint64_t length) override;
  int set_length(Handle handle, std::uint64_t length) override;
  std::int64_t free_space(std::string_view dos_dir) override;
  int remove(std::string_view dos_path) override;
  int sync_directory(std::string_view dos_dir) override;
  int lock_region(Handle handle, std::uint64_t offset, std::uint64_t length,
                  LockKind kind) override;
  int unlock_region(Handle handle, std::uint64_t offset, std::uint64_t length) override;
  void wait_ms(unsigned milliseconds) override;
  void catch_interrupts() override;
  bool interrupt_pending() override;
  void* allocate(std::size_t size) override;
  void* reallocate(void* block, std::size_t size) override;
  void release(void* block) override;

 private:
  static std::string key_of(std::string_view dos_path);
  struct OpenFile {
    std::string key;
    bool read_only = false;
  };
  // The open file's content, or null for a handle that is not open (or,
  // asked for writing, open read-only).
  Content* content_of(Handle handle, bool for_writing = false);

  std::map<std::string, Content> files_;
  std::map<Handle, OpenFile> open_;
  Handle next_handle_ = 3;
  unsigned long long waited_ms_ = 0;
};

}  // namespace keldramo
