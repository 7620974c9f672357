// A host whose files live in memory: for tests and fuzz targets that run the
// program's readers and writers over many small trees without touching the
// disk. Its clock is a counter: a wait costs no time and adds to waited_ms().
// There are no directories to make: any path can hold a file, and a file
// that is not there is missing (ENOENT) until an open that creates makes it.
//
// It also knows what a power cut would keep, for tests that cut the power at
// every step of a run. Each file has its current content, which every read
// sees, and its durable content: what the last sync of it saw. The model is
// "what was synced is kept, what was not is lost", all of it, so that a cut
// has one outcome and a test can name it:
// - a write or set_length changes only the current content; sync(handle)
//   makes the file's whole current content durable. A truncation after a
//   sync is lost with the cut, the synced bytes come back.
// - a file's name is durable apart from its bytes. A file an open creates is
//   durably there only once its directory has been synced after the
//   creation; a removal is durable only once its directory has been synced
//   after it. Until then a cut makes the created file vanish and brings the
//   removed one back, with the durable bytes it had.
// - a file's directory is its DOS path up to the last backslash;
//   sync_directory makes durable what the directory holds, no more: not
//   the files of the directories below it, not its own name.
// A file opened read-only refuses what such a descriptor refuses on POSIX:
// writes, length changes and exclusive locks (EBADF).
// A file put() in place is taken to have been on the disk before: there and
// durable. Code that never asks for the durable image sees a plain file
// system in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace keldramo {

class MemoryHost final : public Host {
 public:
  using Content = std::vector<std::byte>;
  // A whole file system: each file's content by its key, the DOS path with
  // A-Z for a-z and backslash for slash (C:\BBS\MWORK\USERS.DAT).
  using Image = std::map<std::string, Content>;

  // Files are named by DOS path; A-Z and a-z are taken as equal, and so are
  // backslash and slash.
  void put(std::string_view dos_path, Content content);
  // The file's current content, or null when there is no such file.
  const Content* find(std::string_view dos_path) const;
  // Every file gone, durably too, and every handle closed.
  void clear();
  std::size_t open_handles() const { return open_.size(); }
  // Milliseconds the program asked to wait.
  unsigned long long waited_ms() const { return waited_ms_; }

  // The files as every read sees them now.
  Image current_image() const;
  // The files as a power cut now would leave them: only the durably-there
  // files, each with its durable content.
  Image durable_image() const;
  // The files become exactly the image, current and durable alike (as
  // after the reboot that follows a cut), and every handle is closed.
  void restore(const Image& image);

  // The key of a DOS path, as an Image names its files.
  static std::string key_of(std::string_view dos_path);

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
  int check_writable(std::string_view dos_path) override;
  int sync_directory(std::string_view dos_dir) override;
  int lock_region(Handle handle, std::uint64_t offset, std::uint64_t length,
                  LockKind kind) override;
  int unlock_region(Handle handle, std::uint64_t offset, std::uint64_t length) override;
  void wait_ms(unsigned milliseconds) override;
  // The fake clock: the waits asked for so far.
  std::uint64_t now_ms() override { return waited_ms_; }
  void catch_interrupts() override;
  bool interrupt_pending() override;
  void* allocate(std::size_t size) override;
  void* reallocate(void* block, std::size_t size) override;
  void release(void* block) override;

 private:
  // One file, apart from the names it goes by: a removed file whose removal
  // is not yet durable lives on under its durable name alone.
  struct Node {
    Content current;
    Content durable;
  };
  using NodeId = std::uint64_t;

  // The open file, or null for a handle that is not open.
  Node* node_of(Handle handle);
  // A new empty file, current and durable, under no name yet.
  NodeId new_node();
  // Drops the nodes no name, durable name or handle refers to any more.
  void forget_unreferenced();

  std::map<NodeId, Node> nodes_;
  std::map<std::string, NodeId> names_;          // what the directories hold now
  std::map<std::string, NodeId> durable_names_;  // what they hold after a cut
  std::map<Handle, NodeId> open_;
  std::set<Handle> read_only_;  // handles opened read_only
  NodeId next_node_ = 1;
  Handle next_handle_ = 3;
  unsigned long long waited_ms_ = 0;
};

}  // namespace keldramo
