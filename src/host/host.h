// The one interface between the program and the machine it runs on.
//
// Every open, transfer, lock, file length, wait and heap block of the
// program goes through a Host, so that a test can put a fake clock, a
// counting tracer or a failing file system in its place. The host is passed
// in: each object that touches the machine holds the Host& it was given. Paths reach the
// host as the DOS path texts the program forms (C:\BBS\MWORK\USERS.DAT);
// turning them into host paths is the host's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace keldramo {

using Handle = int;
inline constexpr Handle no_handle = -1;

// Every open is of a regular file: a directory is refused with EISDIR, a
// pipe, a socket or a device with ENODEV, without waiting for a writer to
// come (a FIFO opened to be read would otherwise block until one does). A
// file the open creates is a new file made where none was: a link left
// there, dangling, is not followed out of the tree but refused (ELOOP);
// a link to a file that is there is followed as ever.
enum class OpenKind {
  read_only,          // a plain read-only open ("rb")
  read_write,         // an existing file, read and write ("r+b")
  create_read_write,  // read and write, created when missing, never emptied
  // The same three for a file only the program itself makes and uses (the
  // journal): a link in its place is never followed, not even to a file
  // that is there, but refused (ELOOP); so is a file with more than one
  // name (a hard link), whose bytes another name outside the tree shares.
  read_only_no_link,
  read_write_no_link,
  create_read_write_no_link,
};

// What the open kind asks for without its link rule.
inline OpenKind base_kind(OpenKind kind) {
  switch (kind) {
    case OpenKind::read_only_no_link:
      return OpenKind::read_only;
    case OpenKind::read_write_no_link:
      return OpenKind::read_write;
    case OpenKind::create_read_write_no_link:
      return OpenKind::create_read_write;
    default:
      return kind;
  }
}
// Whether a link in the file's place is refused.
inline bool refuses_links(OpenKind kind) { return base_kind(kind) != kind; }
// The kind with links refused, or as it is.
inline OpenKind without_links(OpenKind kind, bool no_link) {
  if (!no_link) return kind;
  switch (kind) {
    case OpenKind::read_only:
      return OpenKind::read_only_no_link;
    case OpenKind::read_write:
      return OpenKind::read_write_no_link;
    case OpenKind::create_read_write:
      return OpenKind::create_read_write_no_link;
    default:
      return kind;
  }
}

struct OpenResult {
  Handle handle = no_handle;  // no_handle on failure
  int error = 0;              // errno value on failure
  std::string host_path;      // the host path that was opened or tried
};

// A transfer's outcome: the bytes moved, and the errno value when the
// operation failed before moving all of them (0 for a plain short count).
struct IoResult {
  std::size_t bytes = 0;
  int error = 0;
};

// How a region lock shares its bytes with other processes' locks.
enum class LockKind {
  exclusive,  // a write lock: no other lock may cover any of the bytes
  shared,     // a read lock: other shared locks may, an exclusive one waits
};

// Which file a path names, so that two paths of one file are told from
// two files: a file that is there by its device and its number on that
// device (a POSIX inode; a Windows volume's serial number and the file's
// index on it), which its every name and link share; one that is not there
// by the directory it would be made in, so identified, and the name it
// would be made under, its letters folded as the host matches names, so
// that two paths that would make the same file are the same file too.
struct FileIdentity {
  // 0, or the errno value of why neither the file nor the directory it
  // would be made in could be found (ENOENT for that directory not there).
  int error = 0;
  bool exists = false;  // the file is there: device and file are its own
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::string name;  // for a file not there: its name as made, folded
};

// Whether both were found and name one file (or the one file that one
// path or the other would make).
inline bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.error == 0 && b.error == 0 && a.exists == b.exists && a.device == b.device &&
         a.file == b.file && a.name == b.name;
}

class Host {
 public:
  virtual ~Host() = default;

  // The directory text `dos_dir` (ending in a backslash) was formed from the
  // command-line argument `typed`; paths under it open below `typed`, so the
  // directory the user named is used even where a differently-cased twin
  // exists.
  virtual void bind_directory(std::string_view dos_dir, std::string_view typed) = 0;

  virtual OpenResult open(std::string_view dos_path, OpenKind kind) = 0;
  // 0 when no other process has marked the open file as denied to us (a DOS
  // emulator marks a node's deny-write or deny-all open); else an errno value.
  virtual int check_share(Handle handle) = 0;
  virtual int close(Handle handle) = 0;
  // The file the handle is open on, as identify() tells a file that is
  // there (EBADF for no open handle): a file renamed keeps it.
  virtual FileIdentity identity(Handle handle) = 0;

  virtual IoResult read_at(Handle handle, std::span<std::byte> into, std::uint64_t offset) = 0;
  virtual IoResult write_at(Handle handle, std::span<const std::byte> from,
                            std::uint64_t offset) = 0;
  // The file's length in bytes, or a negative errno value.
  virtual std::int64_t file_length(Handle handle) = 0;
  // Makes the written bytes durable. 0 or an errno value.
  virtual int sync(Handle handle) = 0;
  // Starts writing the file's changed bytes to the disk without waiting, so
  // that a sync soon after has less left to wait for. Only a hint: it makes
  // nothing durable and reports nothing (a failed write shows at the sync);
  // a host that cannot start it early does nothing.
  virtual void start_writeback(Handle) {}
  // Makes sure the file has blocks for its first `length` bytes without
  // changing its content or its length (so a full disk shows up before
  // anything changes).
  virtual int reserve(Handle handle, std::uint64_t length) = 0;
  // Cuts or extends the file to exactly `length` bytes.
  virtual int set_length(Handle handle, std::uint64_t length) = 0;
  // Bytes free for this user on the file system holding the DOS path
  // `dos_dir`, or a negative errno value.
  virtual std::int64_t free_space(std::string_view dos_dir) = 0;
  // Removes the file. 0, or an errno value (ENOENT when it is not there).
  virtual int remove(std::string_view dos_path) = 0;
  // Gives the file at `from` the name `to`, in one step: a file at `to` is
  // replaced, and every other process sees the old file there or the new
  // one, never none. Handles open on either file stay open on the file
  // they had. Like a creation or a removal, the new name is durable only
  // once its directory has been synced after the rename (until then a
  // power cut may give the names back as they were). 0, or an errno value
  // (ENOENT when `from` is not there, EISDIR when a directory stands at
  // `to`). Where the system cannot replace a file that is open (Windows,
  // unless every handle allowed it), the refusal is EACCES or EAGAIN.
  virtual int rename(std::string_view from, std::string_view to) = 0;
  // A host path an open gave (OpenResult::host_path) made absolute against
  // the working directory, so that it names the same file from any other;
  // no link in it is resolved. As it is where it is absolute already.
  virtual std::string absolute_path(std::string_view host_path) = 0;
  // Whether a file could be written at the DOS path, creating nothing: 0
  // for a file there that may be written, or for none where its directory
  // would take one; else an errno value (EISDIR for a directory, ENOENT or
  // ENOTDIR for a directory that is not there, EACCES, EROFS, ENODEV for
  // a pipe or a device, ELOOP for a link that leads nowhere).
  virtual int check_writable(std::string_view dos_path) = 0;
  // Makes the directory's entries durable: a file created or removed in it
  // is then still created or removed after a power cut. 0 or an errno value.
  virtual int sync_directory(std::string_view dos_dir) = 0;
  // Which file the DOS path names, found as an open would find it (links
  // followed, a name matched as open matches it), creating nothing.
  virtual FileIdentity identify(std::string_view dos_path) = 0;

  // A lock over [offset, offset + length), not waiting: 0 when taken, else
  // an errno value (EAGAIN/EACCES when another process holds bytes of it in
  // a conflicting way; EBADF for an exclusive lock on a file open
  // read-only, which cannot hold one).
  virtual int lock_region(Handle handle, std::uint64_t offset, std::uint64_t length,
                          LockKind kind) = 0;
  virtual int unlock_region(Handle handle, std::uint64_t offset, std::uint64_t length) = 0;

  // Waits; a wait under way when an interrupt request comes (see
  // catch_interrupts) may end early.
  virtual void wait_ms(unsigned milliseconds) = 0;
  // Milliseconds on a clock that only goes forward, from any start.
  virtual std::uint64_t now_ms() = 0;

  // From this call on, an interrupt, termination or hang-up request no
  // longer ends the process at once: it is only noted, and the run asks for
  // it at the points where it can stop with every file whole. Standard
  // output that nobody reads any more no longer ends it either.
  virtual void catch_interrupts() = 0;
  // True once such a request has come since catch_interrupts.
  virtual bool interrupt_pending() = 0;

  virtual void* allocate(std::size_t size) = 0;
  // Grows or shrinks a block keeping its content; nullptr on failure, the
  // old block then still valid.
  virtual void* reallocate(void* block, std::size_t size) = 0;
  virtual void release(void* block) = 0;
};

// The real host of the machine the program was built for. Only each
// program's `main` asks for it; everything below is handed a Host&.
Host& default_host();

// A host that hands every call to another; test hosts derive from it and
// override only the calls they watch or break.
class ForwardingHost : public Host {
 public:
  explicit ForwardingHost(Host& inner) : inner_(inner) {}
  void bind_directory(std::string_view dos_dir, std::string_view typed) override {
    inner_.bind_directory(dos_dir, typed);
  }
  OpenResult open(std::string_view dos_path, OpenKind kind) override {
    return inner_.open(dos_path, kind);
  }
  int check_share(Handle handle) override { return inner_.check_share(handle); }
  int close(Handle handle) override { return inner_.close(handle); }
  FileIdentity identity(Handle handle) override { return inner_.identity(handle); }
  IoResult read_at(Handle handle, std::span<std::byte> into, std::uint64_t offset) override {
    return inner_.read_at(handle, into, offset);
  }
  IoResult write_at(Handle handle, std::span<const std::byte> from, std::uint64_t offset) override {
    return inner_.write_at(handle, from, offset);
  }
  std::int64_t file_length(Handle handle) override { return inner_.file_length(handle); }
  int sync(Handle handle) override { return inner_.sync(handle); }
  void start_writeback(Handle handle) override { inner_.start_writeback(handle); }
  int reserve(Handle handle, std::uint64_t length) override {
    return inner_.reserve(handle, length);
  }
  int set_length(Handle handle, std::uint64_t length) override {
    return inner_.set_length(handle, length);
  }
  std::int64_t free_space(std::string_view dos_dir) override { return inner_.free_space(dos_dir); }
  int remove(std::string_view dos_path) override { return inner_.remove(dos_path); }
  int rename(std::string_view from, std::string_view to) override {
    return inner_.rename(from, to);
  }
  std::string absolute_path(std::string_view host_path) override {
    return inner_.absolute_path(host_path);
  }
  int check_writable(std::string_view dos_path) override { return inner_.check_writable(dos_path); }
  int sync_directory(std::string_view dos_dir) override { return inner_.sync_directory(dos_dir); }
  FileIdentity identify(std::string_view dos_path) override { return inner_.identify(dos_path); }
  int lock_region(Handle handle, std::uint64_t offset, std::uint64_t length,
                  LockKind kind) override {
    return inner_.lock_region(handle, offset, length, kind);
  }
  int unlock_region(Handle handle, std::uint64_t offset, std::uint64_t length) override {
    return inner_.unlock_region(handle, offset, length);
  }
  void wait_ms(unsigned milliseconds) override { inner_.wait_ms(milliseconds); }
  std::uint64_t now_ms() override { return inner_.now_ms(); }
  void catch_interrupts() override { inner_.catch_interrupts(); }
  bool interrupt_pending() override { return inner_.interrupt_pending(); }
  void* allocate(std::size_t size) override { return inner_.allocate(size); }
  void* reallocate(void* block, std::size_t size) override {
    return inner_.reallocate(block, size);
  }
  void release(void* block) override { inner_.release(block); }

 protected:
  Host& inner() { return inner_; }

 private:
  Host& inner_;
};

}  // namespace keldramo
