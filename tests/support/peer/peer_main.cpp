// A stand-in for a running BBS node under a DOS emulator: it takes the
// traditional fcntl record locks such an emulator takes, and tells the test
// through its standard output when it holds them.
//
//   keldramo-peer lock PATH OFFSET LENGTH HOLD_MS [read]
//       locks the region (write lock, or read lock), prints "locked",
//       holds it HOLD_MS milliseconds (HOLD_MS "input": until a line comes
//       on its standard input, or it ends), unlocks, prints "released".
//   keldramo-peer probe PATH OFFSET LENGTH
//       tries a write lock without waiting; prints "free" or "held".
//   keldramo-peer append PATH RECORD_PATH [AT_LENGTH]
//       adds a user the way a node does: the 256-byte record in RECORD_PATH
//       goes after the last whole record of PATH, written under a lock over
//       its bytes (taken waiting, the end checked again once it is held). It
//       opens PATH, prints "ready", then waits for the moment to append: a
//       line on its standard input, or, with AT_LENGTH, PATH reaching at
//       least that many bytes. It prints "appended N", N being the record
//       number the user got.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr off_t user_record_size = 256;

// A lock the peer waits for and never gets means the program under test
// kept one it should have let go: give up rather than hang the test.
constexpr unsigned lock_wait_limit_s = 20;

void on_alarm(int) {}

// F_SETLKW, ending with EINTR once the limit has passed.
int lock_waiting(int fd, struct flock& lock) {
  struct sigaction action {};
  action.sa_handler = on_alarm;  // no SA_RESTART: the wait is interrupted
  ::sigaction(SIGALRM, &action, nullptr);
  ::alarm(lock_wait_limit_s);
  const int result = ::fcntl(fd, F_SETLKW, &lock);
  ::alarm(0);
  return result;
}

int usage() {
  std::fputs("usage: keldramo-peer lock PATH OFFSET LENGTH HOLD_MS [read]\n"
             "       keldramo-peer probe PATH OFFSET LENGTH\n"
             "       keldramo-peer append PATH RECORD_PATH [AT_LENGTH]\n",
             stderr);
  return 2;
}

struct flock region(short type, off_t offset, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  return lock;
}

off_t number(const char* text) { return static_cast<off_t>(std::strtoll(text, nullptr, 0)); }

void say(const char* word) {
  std::printf("%s\n", word);
  std::fflush(stdout);
}

int failed(const char* what) {
  std::fprintf(stderr, "keldramo-peer: %s: %s\n", what, std::strerror(errno));
  return 1;
}

off_t length_of(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

int append(int fd, const char* record_path, const char* at_length) {
  unsigned char record[user_record_size];
  std::FILE* source = std::fopen(record_path, "rb");
  if (!source) return failed(record_path);
  const bool whole = std::fread(record, 1, sizeof record, source) == sizeof record;
  std::fclose(source);
  if (!whole) {
    std::fprintf(stderr, "keldramo-peer: %s: not a 256-byte record\n", record_path);
    return 1;
  }
  say("ready");
  if (at_length) {
    const off_t wanted = number(at_length);
    while (length_of(fd) < wanted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } else {
    char go[64];
    if (!std::fgets(go, sizeof go, stdin)) return 1;  // the test went away
  }
  for (;;) {
    const off_t at = length_of(fd) / user_record_size * user_record_size;
    struct flock lock = region(F_WRLCK, at, user_record_size);
    if (lock_waiting(fd, lock) != 0) return failed("lock");
    // Another writer may have added a record while we waited for the lock:
    // then this one goes after it.
    const bool still_last = length_of(fd) / user_record_size * user_record_size == at;
    if (still_last && ::pwrite(fd, record, sizeof record, at) != sizeof record)
      return failed("write");
    lock.l_type = F_UNLCK;
    ::fcntl(fd, F_SETLK, &lock);
    if (still_last) {
      std::printf("appended %lld\n", static_cast<long long>(at / user_record_size + 1));
      std::fflush(stdout);
      return 0;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const bool lock_mode = std::strcmp(argv[1], "lock") == 0;
  const bool probe_mode = std::strcmp(argv[1], "probe") == 0;
  const bool append_mode = std::strcmp(argv[1], "append") == 0;
  if (!lock_mode && !probe_mode && !append_mode) return usage();
  if (!append_mode && argc < 5) return usage();
  const bool read_lock = lock_mode && argc > 6 && std::strcmp(argv[6], "read") == 0;
  const int fd = ::open(argv[2], read_lock ? O_RDONLY : O_RDWR);
  if (fd < 0) return failed(argv[2]);
  if (append_mode) return append(fd, argv[3], argc > 4 ? argv[4] : nullptr);
  if (probe_mode) {
    struct flock lock = region(F_WRLCK, number(argv[3]), number(argv[4]));
    say(::fcntl(fd, F_SETLK, &lock) == 0 ? "free" : "held");
    return 0;
  }
  if (argc < 6) return usage();
  struct flock lock = region(read_lock ? F_RDLCK : F_WRLCK, number(argv[3]), number(argv[4]));
  if (lock_waiting(fd, lock) != 0) return failed("lock");
  say("locked");
  if (std::strcmp(argv[5], "input") == 0) {
    char line[64];
    if (!std::fgets(line, sizeof line, stdin)) {
      // The test closed our input: that is the signal too.
    }
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[5])));
  }
  lock.l_type = F_UNLCK;
  ::fcntl(fd, F_SETLK, &lock);
  say("released");
  ::close(fd);
  return 0;
}
