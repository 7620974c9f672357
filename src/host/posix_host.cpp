// All of the program's use of POSIX lives in this file.
//
// Traps of the platform that shaped it:
//  - Traditional fcntl record locks belong to the process, not to the open
//    file: closing ANY descriptor of a file drops every lock the process holds
//    on it, and a process never conflicts with its own locks. Open file
//    description locks (F_OFD_SETLK) have neither fault and still conflict
//    with the traditional locks that other processes (DOS emulators running
//    BBS nodes) take, so they are used wherever the kernel has them.
//  - An fcntl lock length of 0 means "to the end of the file and beyond";
//    callers never ask for a 0-byte lock, and lock_region refuses one.
//  - open() of a directory read-only succeeds; the WildCat reads would then
//    fail later with a puzzling error, so a directory is refused at open.
//    So is anything else that is not a regular file: a FIFO opened to be
//    read blocks until a writer comes, unless it is opened O_NONBLOCK.
//  - O_CREAT follows a link in the file's place, even one that leads
//    nowhere, and makes the file wherever it points: files are created
//    with O_EXCL, which never follows one. O_NOFOLLOW refuses a symbolic
//    link but not a hard one: the link count says that.
//  - POSIX has no deny modes. DOS emulators mark a node's denying open with
//    a lock on the byte at 4 GiB; check_share looks for that mark.
//  - Asking a file's times (fstat does) makes Linux (6.13 on) give the next
//    write a fresh fine-grained time stamp and log the inode again, where
//    otherwise writes within one clock tick share one: a length asked
//    before every record write costs as much as the writes themselves. The
//    length comes from lseek, which reads the size and not the times.
//  - A caught signal interrupts a blocking call. The handlers are installed
//    with SA_RESTART, so the standard output's writes carry on, and every
//    transfer and wait here continues after EINTR in any case: a signal
//    never cuts a record short, it only sets a flag.
#include "host/posix_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include "host/terminal.h"
#include "util/cp437.h"
#include "util/text.h"

namespace keldramo {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string join(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The entry of `dir` equal to `name` with A-Z and a-z taken as equal. Where
// several match, the smallest in byte order wins, so the choice does not
// depend on the order the directory happens to list them in.
bool find_ignoring_case(const std::string& dir, std::string_view name, std::string& found) {
  DIR* listing = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!listing) return false;
  bool any = false;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view candidate = entry->d_name;
    if (!equal_ignoring_case(candidate, name)) continue;
    if (!any || candidate < found) found = candidate;
    any = true;
  }
  ::closedir(listing);
  return any;
}

struct flock region_lock(short type, std::uint64_t offset, std::uint64_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;  // must be 0 for open file description locks
  return lock;
}

// A traditional record lock, where the kernel has no open file description
// locks. Kept out of set_lock, which runs twice for every record written.
int set_traditional_lock(Handle handle, short type, std::uint64_t offset, std::uint64_t length) {
  struct flock lock = region_lock(type, offset, length);
  if (::fcntl(handle, F_SETLK, &lock) == 0) return 0;
  return errno;
}

// Sets or clears a lock, with open file description locks where the kernel
// has them and traditional record locks where it does not.
inline int set_lock(Handle handle, short type, std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return EINVAL;
#ifdef F_OFD_SETLK
  struct flock lock = region_lock(type, offset, length);
  if (::fcntl(handle, F_OFD_SETLK, &lock) == 0) return 0;
  if (errno != EINVAL) return errno;
#endif
  return set_traditional_lock(handle, type, offset, length);
}

// Set by the signal handler, read by the run between users.
volatile std::sig_atomic_t interrupt_requested = 0;

void note_interrupt(int) { interrupt_requested = 1; }

}  // namespace

bool terminal_takes_utf8() {
  // A locale the environment names but the system never generated cannot
  // be set; its name still says what the terminal shows, as other tools
  // take it.
  if (!std::setlocale(LC_CTYPE, ""))
    return locale_name_is_utf8(
        ctype_locale_name(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG")));
  const char* codeset = ::nl_langinfo(CODESET);
  return codeset && is_utf8_codeset(codeset);
}

bool writes_into_a_pipe(std::FILE* stream) {
  struct stat st {};
  return ::fstat(::fileno(stream), &st) == 0 && S_ISFIFO(st.st_mode);
}

void outlive_a_reader_gone() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

void buffer_in_large_writes(std::FILE* stream) {
  if (::isatty(::fileno(stream))) return;
  // The C library takes the size only with a buffer of ours (it sizes one
  // it makes itself to the file's block); this one outlives the last
  // flush, which comes after main has returned.
  static char buffer[large_output_buffer];
  (void)std::setvbuf(stream, buffer, _IOFBF, sizeof buffer);
}

ResolvedPath resolve_dos_path(std::string_view dos_path) {
  ResolvedPath result;
  std::string current = (!dos_path.empty() && is_separator(dos_path.front())) ? "/" : "";
  std::size_t at = 0;
  while (at < dos_path.size()) {
    while (at < dos_path.size() && is_separator(dos_path[at])) ++at;
    if (at == dos_path.size()) break;
    std::size_t end = at;
    while (end < dos_path.size() && !is_separator(dos_path[end])) ++end;
    const std::string_view component = dos_path.substr(at, end - at);
    std::string exact = join(current, component);
    std::string found;
    if (component == "." || component == ".." || exists(exact)) {
      current = std::move(exact);
    } else if (find_ignoring_case(current, component, found)) {
      current = join(current, found);
    } else {
      // Not there: the rest stays as written.
      for (current = std::move(exact), at = end; at < dos_path.size();) {
        while (at < dos_path.size() && is_separator(dos_path[at])) ++at;
        std::size_t next = at;
        while (next < dos_path.size() && !is_separator(dos_path[next])) ++next;
        if (next > at) current = join(current, dos_path.substr(at, next - at));
        at = next;
      }
      result.host_path = current;
      return result;
    }
    at = end;
  }
  result.host_path = current.empty() ? "." : current;
  result.complete = true;
  return result;
}

void PosixHost::bind_directory(std::string_view dos_dir, std::string_view typed) {
  bindings_.push_back({std::string(dos_dir), std::string(typed)});
}

ResolvedPath PosixHost::host_path_of(std::string_view dos_path) const {
  for (const Binding& binding : bindings_) {
    if (dos_path.substr(0, binding.dos_dir.size()) == binding.dos_dir) {
      std::string typed = binding.typed;
      // The typed directory keeps its own spelling; only what the program
      // appended to it is matched without regard to case.
      typed += '/';
      typed += dos_path.substr(binding.dos_dir.size());
      return resolve_dos_path(typed);
    }
  }
  return resolve_dos_path(dos_path);
}

namespace {

// One open, carried on after EINTR: the descriptor, or a negative errno value.
int open_once(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? -errno : fd;
}

bool is_link(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// How often a create finds a file made, then gone again, before it gives up.
constexpr int create_attempts = 8;

}  // namespace

OpenResult PosixHost::open(std::string_view dos_path, OpenKind kind) {
  OpenResult result;
  result.host_path = host_path_of(dos_path).host_path;
  const std::string& path = result.host_path;
  const OpenKind base = base_kind(kind);
  // Not blocking: a FIFO opened to be read would wait for a writer forever.
  // It is refused below, once it is open and can be looked at.
  int flags = O_CLOEXEC | O_NONBLOCK | (base == OpenKind::read_only ? O_RDONLY : O_RDWR);
  if (refuses_links(kind)) flags |= O_NOFOLLOW;
  int fd = open_once(path, flags);
  // A missing file is made new, never through a link: O_EXCL follows no
  // link, so a dangling one left where the file should be makes nothing
  // outside the tree. A file that appeared meanwhile (another process made
  // it) is opened as it is.
  if (base == OpenKind::create_read_write) {
    for (int attempt = 0; fd == -ENOENT && attempt < create_attempts; ++attempt) {
      fd = open_once(path, flags | O_CREAT | O_EXCL);
      if (fd != -EEXIST) break;
      fd = open_once(path, flags);
      if (fd == -ENOENT && is_link(path)) fd = -ELOOP;
    }
  }
  if (fd < 0) {
    result.error = -fd;
    return result;
  }
  // Only a regular file is one: open() of a directory read-only succeeds,
  // and a pipe or a device would block a read or never end it.
  struct stat st {};
  int error = ::fstat(fd, &st) == 0 ? 0 : errno;
  if (error == 0 && S_ISDIR(st.st_mode)) error = EISDIR;
  if (error == 0 && !S_ISREG(st.st_mode)) error = ENODEV;
  // A file of the program's own with a second name: written through, its
  // bytes would reach a file outside the tree.
  if (error == 0 && refuses_links(kind) && st.st_nlink > 1) error = ELOOP;
  // A regular file's transfers never block anyway; the flag goes so that
  // nothing later depends on it.
  if (error == 0) {
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) error = errno;
  }
  if (error != 0) {
    ::close(fd);
    result.error = error;
    return result;
  }
  result.handle = fd;
  return result;
}

int PosixHost::check_share(Handle handle) {
  // Any lock on the mark byte, read or write, is a denying open of another
  // process: a read-write open must not proceed beside either.
  struct flock probe = region_lock(F_WRLCK, share_mark_offset, 1);
  if (::fcntl(handle, F_GETLK, &probe) != 0) return 0;  // no locks here: nothing marked
  return probe.l_type == F_UNLCK ? 0 : EACCES;
}

int PosixHost::close(Handle handle) { return ::close(handle) == 0 ? 0 : errno; }

FileIdentity PosixHost::identity(Handle handle) {
  FileIdentity identity;
  struct stat st {};
  if (::fstat(handle, &st) != 0) {
    identity.error = errno;
    return identity;
  }
  identity.exists = true;
  identity.device = static_cast<std::uint64_t>(st.st_dev);
  identity.file = static_cast<std::uint64_t>(st.st_ino);
  return identity;
}

IoResult PosixHost::read_at(Handle handle, std::span<std::byte> into, std::uint64_t offset) {
  IoResult result;
  while (result.bytes < into.size()) {
    const ssize_t got = ::pread(handle, into.data() + result.bytes, into.size() - result.bytes,
                                static_cast<off_t>(offset + result.bytes));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result.error = errno;
      break;
    }
    if (got == 0) break;  // end of file
    result.bytes += static_cast<std::size_t>(got);
  }
  return result;
}

namespace {

// The rest of a write_at whose first pwrite gave `put`: repeated after a
// signal, carried on after a short count, until all is written or a write
// fails. Never put in line: write_at would then save every register it
// needs on each call.
[[gnu::noinline]] IoResult write_rest(Handle handle, std::span<const std::byte> from,
                                      std::uint64_t offset, ssize_t put) {
  IoResult result;
  while (true) {
    if (put > 0) {
      result.bytes += static_cast<std::size_t>(put);
    } else if (put == 0 || errno != EINTR) {
      result.error = put < 0 ? errno : EIO;
      return result;
    }
    if (result.bytes >= from.size()) return result;
    put = ::pwrite(handle, from.data() + result.bytes, from.size() - result.bytes,
                   static_cast<off_t>(offset + result.bytes));
  }
}

}  // namespace

IoResult PosixHost::write_at(Handle handle, std::span<const std::byte> from, std::uint64_t offset) {
  if (from.empty()) return {};
  // One call nearly always writes it all (three a user record).
  const ssize_t put = ::pwrite(handle, from.data(), from.size(), static_cast<off_t>(offset));
  if (put == static_cast<ssize_t>(from.size())) return {from.size(), 0};
  return write_rest(handle, from, offset, put);
}

std::int64_t PosixHost::file_length(Handle handle) {
  // Every transfer names its offset (pread, pwrite), so moving the
  // descriptor's own position to the end costs nothing but the answer.
  const off_t end = ::lseek(handle, 0, SEEK_END);
  if (end >= 0) return end;
  if (errno != ESPIPE) return -errno;
  // A descriptor that cannot seek (a pipe or a socket named as a file):
  // its length as fstat gives it.
  struct stat st {};
  if (::fstat(handle, &st) != 0) return -errno;
  return st.st_size;
}

int PosixHost::sync(Handle handle) { return ::fsync(handle) == 0 ? 0 : errno; }

void PosixHost::start_writeback(Handle handle) {
#ifdef SYNC_FILE_RANGE_WRITE
  // Queues the dirty pages of the whole file for writing and returns: no
  // metadata, no wait, no durability (the fsync that follows gives that).
  (void)::sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)handle;
#endif
}

int PosixHost::reserve(Handle handle, std::uint64_t length) {
  if (length == 0) return 0;
  // The blocks only: the length stays as it is, so a save that fails after
  // the reservation leaves no zero-filled entries behind the old content
  // (posix_fallocate would extend the file with them).
  if (::fallocate(handle, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) == 0) return 0;
  const int error = errno;
  // A file system that cannot reserve blocks simply gets no reservation.
  return (error == EOPNOTSUPP || error == ENOSYS) ? 0 : error;
}

int PosixHost::set_length(Handle handle, std::uint64_t length) {
  return ::ftruncate(handle, static_cast<off_t>(length)) == 0 ? 0 : errno;
}

std::int64_t PosixHost::free_space(std::string_view dos_dir) {
  const std::string path = host_path_of(dos_dir).host_path;
  struct statvfs fs {};
  if (::statvfs(path.c_str(), &fs) != 0) return -errno;
  return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
}

int PosixHost::remove(std::string_view dos_path) {
  const std::string path = host_path_of(dos_path).host_path;
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int PosixHost::rename(std::string_view from, std::string_view to) {
  const std::string from_path = host_path_of(from).host_path;
  const std::string to_path = host_path_of(to).host_path;
  return ::rename(from_path.c_str(), to_path.c_str()) == 0 ? 0 : errno;
}

std::string PosixHost::absolute_path(std::string_view host_path) {
  if (!host_path.empty() && host_path.front() == '/') return std::string(host_path);
  std::string directory(256, '\0');
  while (::getcwd(directory.data(), directory.size()) == nullptr) {
    // A working directory that is gone, or cannot be told: as it is.
    if (errno != ERANGE) return std::string(host_path);
    directory.resize(directory.size() * 2);
  }
  directory.resize(std::char_traits<char>::length(directory.c_str()));
  while (host_path.starts_with("./")) host_path.remove_prefix(2);
  return join(directory, host_path);
}

int PosixHost::check_writable(std::string_view dos_path) {
  const std::string path = host_path_of(dos_path).host_path;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return ENODEV;
    return ::access(path.c_str(), W_OK) == 0 ? 0 : errno;
  }
  // ENOTDIR: a file stands where a directory of the path should.
  if (errno != ENOENT) return errno;
  // A link that leads nowhere: the file would not be made through it.
  if (is_link(path)) return ELOOP;
  // Not there: the directory it would be created in must be, and take it.
  const auto slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : path.substr(0, slash);
  return ::access(directory.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

FileIdentity PosixHost::identify(std::string_view dos_path) {
  const std::string path = host_path_of(dos_path).host_path;
  FileIdentity identity;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    identity.exists = true;
    identity.device = static_cast<std::uint64_t>(st.st_dev);
    identity.file = static_cast<std::uint64_t>(st.st_ino);
    return identity;
  }
  if (errno != ENOENT) {
    identity.error = errno;
    return identity;
  }
  // Not there: the directory it would be made in, and the name. The path
  // was resolved as an open resolves it, so a name that matches an entry
  // without regard to case was taken as that entry; one made later under
  // either spelling is found by the other, so both are folded alike.
  const auto slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : path.substr(0, slash);
  if (::stat(directory.c_str(), &st) != 0) {
    identity.error = errno;
    return identity;
  }
  if (!S_ISDIR(st.st_mode)) {
    identity.error = ENOTDIR;
    return identity;
  }
  identity.device = static_cast<std::uint64_t>(st.st_dev);
  identity.file = static_cast<std::uint64_t>(st.st_ino);
  identity.name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  for (char& c : identity.name) c = to_upper(c);
  return identity;
}

int PosixHost::sync_directory(std::string_view dos_dir) {
  // A directory opened read-only can be synced: that makes the entries of
  // the files created or removed in it durable.
  const std::string path = host_path_of(dos_dir).host_path;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

int PosixHost::lock_region(Handle handle, std::uint64_t offset, std::uint64_t length,
                           LockKind kind) {
  // A read lock needs a descriptor open for reading, a write lock one open
  // for writing (EBADF otherwise): a file open read-only reads under a
  // shared lock, which still waits for another process's write lock.
  return set_lock(handle, kind == LockKind::shared ? F_RDLCK : F_WRLCK, offset, length);
}

int PosixHost::unlock_region(Handle handle, std::uint64_t offset, std::uint64_t length) {
  return set_lock(handle, F_UNLCK, offset, length);
}

void PosixHost::wait_ms(unsigned milliseconds) {
  struct timespec left {
    static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000L
  };
  // A signal that asks the run to stop ends the wait, so the run can say
  // at once what it will do; any other goes back to sleep.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    if (interrupt_requested != 0) return;
  }
}

std::uint64_t PosixHost::now_ms() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
}

void PosixHost::catch_interrupts() {
  struct sigaction action {};
  action.sa_handler = note_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
  // Standard output that nobody reads any more (a pipe into a pager that
  // was quit) must not kill the run between a user's records and its index
  // entries: the writes to it fail quietly and the conversion completes.
  // The programs' mains ask for this from the start; a run driven by other
  // code gets it here all the same.
  outlive_a_reader_gone();
}

bool PosixHost::interrupt_pending() { return interrupt_requested != 0; }

void* PosixHost::allocate(std::size_t size) { return std::malloc(size ? size : 1); }

void* PosixHost::reallocate(void* block, std::size_t size) {
  return std::realloc(block, size ? size : 1);
}

void PosixHost::release(void* block) { std::free(block); }

}  // namespace keldramo
