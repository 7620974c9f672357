// A stand-in for a running BBS node under a DOS emulator: it takes the
// traditional fcntl record locks such an emulator takes, and tells the test
// through its standard output when it holds them.
//
//   keldramo-peer lock PATH OFFSET LENGTH HOLD_MS [read]
//       locks the region (write lock, or read lock), prints "locked",
//       holds it HOLD_MS milliseconds, unlocks, prints "released".
//   keldramo-peer probe PATH OFFSET LENGTH
//       tries a write lock without waiting; prints "free" or "held".
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

int usage() {
  std::fputs("usage: keldramo-peer lock PATH OFFSET LENGTH HOLD_MS [read]\n"
             "       keldramo-peer probe PATH OFFSET LENGTH\n",
             stderr);
  return 2;
}

struct flock region(short type, const char* offset, const char* length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(std::strtoll(offset, nullptr, 0));
  lock.l_len = static_cast<off_t>(std::strtoll(length, nullptr, 0));
  return lock;
}

void say(const char* word) {
  std::printf("%s\n", word);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return usage();
  const bool lock_mode = std::strcmp(argv[1], "lock") == 0;
  const bool probe_mode = std::strcmp(argv[1], "probe") == 0;
  if (!lock_mode && !probe_mode) return usage();
  const bool read_lock = lock_mode && argc > 6 && std::strcmp(argv[6], "read") == 0;
  const int fd = ::open(argv[2], read_lock ? O_RDONLY : O_RDWR);
  if (fd < 0) {
    std::fprintf(stderr, "keldramo-peer: %s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  if (probe_mode) {
    struct flock lock = region(F_WRLCK, argv[3], argv[4]);
    say(::fcntl(fd, F_SETLK, &lock) == 0 ? "free" : "held");
    return 0;
  }
  if (argc < 6) return usage();
  struct flock lock = region(read_lock ? F_RDLCK : F_WRLCK, argv[3], argv[4]);
  if (::fcntl(fd, F_SETLKW, &lock) != 0) {
    std::fprintf(stderr, "keldramo-peer: lock: %s\n", std::strerror(errno));
    return 1;
  }
  say("locked");
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[5])));
  lock.l_type = F_UNLCK;
  ::fcntl(fd, F_SETLK, &lock);
  say("released");
  ::close(fd);
  return 0;
}
