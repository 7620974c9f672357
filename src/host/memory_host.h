// A host whose files live in memory: for tests and fuzz targets that run the
// program's readers and writers over many small trees without touching the
// disk. Its clock is a counter: a wait costs no time and adds to waited_ms().
// There are no directories to make: any path can hold a file, and a file
// that is not there is missing (ENOENT) until an open that creates makes it.
// A path that files lie below is a directory: no open takes it (EISDIR).
//
// It also knows what a power cut would keep, for tests that cut the power at
// every step of a run. Each file has its current content, which every read
// sees, and its durable content: what the last sync of it saw.
// - a write or set_length changes only the current content; sync(handle)
//   makes the file's whole current content and length durable.
// - what a cut keeps of a file's unsynced bytes is chosen by a CutCase, as
//   a real disk chooses it: it writes cached blocks back in any order and a
//   file's length apart from its data (ext4 was seen to keep a new length
//   and zeros where its data should have been). The cases range from "only
//   what was synced" (durable_image()) to "every write reached the disk",
//   with a seeded draw of lengths and blocks in between, so that a failing
//   case can be named and run again.
// - a file's name is durable apart from its bytes. A file an open creates is
//   durably there only once its directory has been synced after the
//   creation; a removal is durable only once its directory has been synced
//   after it. Until then a cut makes the created file vanish and brings the
//   removed one back, with what the cut keeps of its bytes. A rename is
//   durable once its directory is synced after it: until then a cut leaves
//   both names as they were, the file replaced still there.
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
  // What a power cut keeps of each durably-there file's unsynced bytes.
  // Each file's bytes are taken in blocks of cut_block_size; a block no
  // sync has made durable holds either its durable bytes ("old": zeros past
  // the durable length) or its current ones ("new": zeros past the current
  // length). Its length is the durable one or one it was given since. A
  // block written twice since the sync comes back as its synced or its last
  // version, never one in between.
  struct CutCase {
    enum class Kind {
      synced_only,           // every unsynced byte and length lost
      everything,            // every write and length reached the disk
      lengths_without_data,  // the last length given, every block old
      mixed,                 // lengths and blocks drawn from `seed`
    };
    Kind kind = Kind::synced_only;
    std::uint64_t seed = 0;  // for mixed: the same seed, the same draw
  };
  static constexpr std::size_t cut_block_size = 512;
  // A readable name of the case, for a test's trace.
  static std::string name_of(const CutCase& cut);

  // The files as a power cut now would leave them: only the durably-there
  // files, each with its durable content.
  Image durable_image() const;
  // The files as a power cut now would leave them under the case.
  Image durable_image(const CutCase& cut) const;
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
    // Each length the file was given since its last sync, in order.
    std::vector<std::uint64_t> lengths_given;
  };
  // What a cut under the case keeps of the file named `key`.
  static Content after_cut(const Node& node, const std::string& key, const CutCase& cut);
  // Notes the file's current length as one it was given.
  static void note_length(Node& node);
  using NodeId = std::uint64_t;

  // The open file, or null for a handle that is not open.
  Node* node_of(Handle handle);
  // A new empty file, current and durable, under no name yet.
  NodeId new_node();
  // Drops the nodes no name, durable name or handle refers to any more.
  void forget_unreferenced();
  // Whether files lie below the key (with or without its final backslash):
  // then it names a directory.
  bool holds_files(std::string key) const;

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
