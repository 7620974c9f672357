// keldramo-bench-floor: the least I/O a conversion can do under the locking
// the Calvex nodes need, to set the converter's timings against.
//
//   keldramo-bench-floor ALLUSERS.DAT CALVEXDIR REFERENCEDIR EXISTING CONVERTED CONFPART AREAPART
//
// It reads ALLUSERS.DAT whole and writes into CALVEXDIR/MWORK the bytes a
// conversion writes (taken from REFERENCEDIR/MWORK, the result of one):
// per converted user one lock, length query (the guard against users a
// node added, asked in the cheapest way, lseek), write and unlock of the
// USERS.DAT record, and one lock, write and unlock of each of the two
// USERS.SUP parts (CONFPART and AREAPART bytes, zeros);
// then each index reserved, locked, written whole, unlocked, flushed and cut
// to length, as the converter saves it; and the durability a conversion
// owes: the journal (REFERENCEDIR's) written and synced with its directory
// first, its state written and synced again, USERS.DAT and USERS.SUP synced
// before the indexes, each index synced after its cut, and the journal's
// state synced last. Nothing else: no decoding, no keys, no sort, no output.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "keldramo-bench-floor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

int open_or_die(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) die(path);
  return fd;
}

void set_lock(int fd, short type, off_t offset, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) die("lock");
}

// With `guarded`, the file's length is asked under the lock before the
// write, as the converter's guard against users a node added does.
void locked_write(int fd, const std::byte* data, std::size_t length, off_t offset,
                  bool guarded = false) {
  set_lock(fd, F_WRLCK, offset, static_cast<off_t>(length));
  if (guarded && ::lseek(fd, 0, SEEK_END) < 0) die("length");
  if (::pwrite(fd, data, length, offset) != static_cast<ssize_t>(length)) die("write");
  set_lock(fd, F_UNLCK, offset, static_cast<off_t>(length));
}

std::vector<std::byte> read_range(const std::string& path, off_t offset, std::size_t length) {
  const int fd = open_or_die(path, O_RDONLY);
  std::vector<std::byte> bytes(length);
  if (::pread(fd, bytes.data(), length, offset) != static_cast<ssize_t>(length)) die(path);
  ::close(fd);
  return bytes;
}

void save_index(const std::string& path, const std::vector<std::byte>& bytes) {
  const int fd = open_or_die(path, O_RDWR | O_CREAT);
  if (!bytes.empty()) {
    if (::posix_fallocate(fd, 0, static_cast<off_t>(bytes.size())) != 0) die(path);
    locked_write(fd, bytes.data(), bytes.size(), 0);
  }
  if (::fsync(fd) != 0) die(path);
  if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) die(path);
  if (::fsync(fd) != 0) die(path);
  ::close(fd);
}

void sync_directory(const std::string& dir) {
  const int fd = open_or_die(dir, O_RDONLY | O_DIRECTORY);
  if (::fsync(fd) != 0) die(dir);
  ::close(fd);
}

std::vector<std::byte> read_whole(const std::string& path) {
  const int fd = open_or_die(path, O_RDONLY);
  const off_t length = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  return read_range(path, 0, static_cast<std::size_t>(length));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fputs(
        "usage: keldramo-bench-floor ALLUSERS.DAT CALVEXDIR REFERENCEDIR EXISTING CONVERTED "
        "CONFPART AREAPART\n",
        stderr);
    return 1;
  }
  const std::string wildcat_users = argv[1];
  const std::string mwork = std::string(argv[2]) + "/MWORK/";
  const std::string reference = std::string(argv[3]) + "/MWORK/";
  const long existing = std::atol(argv[4]);
  const long converted = std::atol(argv[5]);
  const std::size_t conference_part = std::strtoul(argv[6], nullptr, 10);
  const std::size_t area_part = std::strtoul(argv[7], nullptr, 10);
  const std::size_t sup_size = conference_part + area_part;
  constexpr std::size_t user_size = 256;
  const long total = existing + converted;

  // The bytes to write, from the reference run (USERS.SUP is all zeros).
  const std::vector<std::byte> users =
      read_range(reference + "USERS.DAT", existing * static_cast<off_t>(user_size),
                 static_cast<std::size_t>(converted) * user_size);
  const std::vector<std::byte> name_index =
      read_range(reference + "USERS.IDX", 0, static_cast<std::size_t>(total) * 6);
  const std::vector<std::byte> alias_index =
      read_range(reference + "ALIAS.IDX", 0, static_cast<std::size_t>(total) * 6);
  const std::vector<std::byte> zeros(sup_size);
  const std::vector<std::byte> journal = read_whole(reference + "KELDRAMO.JNL");

  // The journal, durable with its directory entry before anything changes,
  // under the lock that keeps a second run off the tree.
  const int journal_fd = open_or_die(mwork + "KELDRAMO.JNL", O_RDWR | O_CREAT);
  set_lock(journal_fd, F_WRLCK, 0x4000'0000, 1);
  if (::pwrite(journal_fd, journal.data(), journal.size(), 0) !=
      static_cast<ssize_t>(journal.size()))
    die("journal");
  if (::fsync(journal_fd) != 0) die("journal");
  sync_directory(mwork);
  if (::pwrite(journal_fd, journal.data() + 10, 2, 10) != 2 || ::fsync(journal_fd) != 0)
    die("journal");

  // Every byte of ALLUSERS.DAT, in large sequential reads.
  {
    const int fd = open_or_die(wildcat_users, O_RDONLY);
    std::vector<std::byte> block(64 * 1024);
    while (true) {
      const ssize_t got = ::read(fd, block.data(), block.size());
      if (got < 0) die(wildcat_users);
      if (got == 0) break;
    }
    ::close(fd);
  }

  const int user_fd = open_or_die(mwork + "USERS.DAT", O_RDWR);
  const int sup_fd = open_or_die(mwork + "USERS.SUP", O_RDWR);
  for (long k = 0; k < converted; ++k) {
    const long n = existing + k + 1;
    locked_write(user_fd, users.data() + static_cast<std::size_t>(k) * user_size, user_size,
                 static_cast<off_t>(n - 1) * static_cast<off_t>(user_size), true);
    const off_t sup_at = static_cast<off_t>(n - 1) * static_cast<off_t>(sup_size);
    if (conference_part != 0) locked_write(sup_fd, zeros.data(), conference_part, sup_at);
    if (area_part != 0)
      locked_write(sup_fd, zeros.data(), area_part, sup_at + static_cast<off_t>(conference_part));
  }
  if (::fsync(user_fd) != 0 || ::fsync(sup_fd) != 0) die("sync");
  ::close(user_fd);
  ::close(sup_fd);

  save_index(mwork + "USERS.IDX", name_index);
  save_index(mwork + "ALIAS.IDX", alias_index);
  // The journal marked complete, durably.
  if (::pwrite(journal_fd, journal.data() + 10, 2, 10) != 2 || ::fsync(journal_fd) != 0)
    die("journal");
  ::close(journal_fd);
  return 0;
}
