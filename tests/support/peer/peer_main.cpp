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
//   keldramo-peer append PATH RECORD_PATH [AT_LENGTH [HOLD_MS]]
//       adds a user the way a node does: the 256-byte record in RECORD_PATH
//       goes after the last whole record of PATH, written under a lock over
//       its bytes (taken waiting, the end checked again once it is held). It
//       opens PATH, prints "ready", then waits for the moment to append: a
//       line on its standard input (AT_LENGTH left out or "input"), or PATH
//       reaching at least AT_LENGTH bytes. It prints "appended N", N being
//       the record number the user got. With HOLD_MS it keeps the record
//       locked that long after writing it (a node slow to finish its
//       new-user form; "input": until a line comes, or its input ends),
//       then unlocks and prints "released".
//
// No wait of the peer is endless: a lock it cannot get, a length the file
// never reaches, a line that never comes each end it after the wait limit
// (KELDRAMO_PEER_WAIT_LIMIT_MS, 20 seconds when not set) with
// "failed: WHAT" and status 1, so that a fault
// fails the test that started it instead of hanging it.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr off_t user_record_size = 256;

long wait_limit_ms() {
  static const long limit = [] {
    const char* text = std::getenv("KELDRAMO_PEER_WAIT_LIMIT_MS");
    return text ? std::atol(text) : 20'000L;
  }();
  return limit;
}

Clock::time_point deadline() { return Clock::now() + std::chrono::milliseconds(wait_limit_ms()); }

long ms_left(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  return left.count() > 0 ? static_cast<long>(left.count()) : 0;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// On standard output, where the test reads the peer's lines: its
// expectation of the next one then fails with the reason.
int failed(const std::string& what) {
  say("failed: " + what);
  return 1;
}

int failed_errno(const std::string& what) { return failed(what + ": " + std::strerror(errno)); }

std::string limit_text() { return "within " + std::to_string(wait_limit_ms()) + " ms"; }

void on_alarm(int) {}

// F_SETLKW, ending with EINTR once the wait limit has passed.
int lock_waiting(int fd, struct flock& lock) {
  struct sigaction action {};
  action.sa_handler = on_alarm;  // no SA_RESTART: the wait is interrupted
  ::sigaction(SIGALRM, &action, nullptr);
  struct itimerval timer {};
  timer.it_value.tv_sec = wait_limit_ms() / 1000;
  timer.it_value.tv_usec = wait_limit_ms() % 1000 * 1000;
  ::setitimer(ITIMER_REAL, &timer, nullptr);
  const int result = ::fcntl(fd, F_SETLKW, &lock);
  const int error = errno;
  timer = {};
  ::setitimer(ITIMER_REAL, &timer, nullptr);
  errno = error;
  return result;
}

int lock_failed(const struct flock& lock) {
  if (errno != EINTR) return failed_errno("lock");
  return failed("no lock on " + std::to_string(lock.l_len) + " bytes at " +
                std::to_string(lock.l_start) + " " + limit_text());
}

enum class Line { came, input_ended, timed_out };

// One line of standard input, read a byte at a time so that nothing of a
// later line is taken ahead.
Line next_input_line() {
  const Clock::time_point until = deadline();
  for (;;) {
    struct pollfd in {
      0, POLLIN, 0
    };
    const int ready = ::poll(&in, 1, static_cast<int>(ms_left(until)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return Line::timed_out;
    char c;
    const ssize_t got = ::read(0, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Line::input_ended;
    if (c == '\n') return Line::came;
  }
}

int usage() {
  std::fputs(
      "usage: keldramo-peer lock PATH OFFSET LENGTH HOLD_MS [read]\n"
      "       keldramo-peer probe PATH OFFSET LENGTH\n"
      "       keldramo-peer append PATH RECORD_PATH [AT_LENGTH [HOLD_MS]]\n",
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

off_t length_of(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

// Keeps what is held for HOLD_MS milliseconds, or until a line comes or the
// input ends ("input"). 0, or the status of a failed wait.
int hold(const char* hold_ms, const char* what) {
  if (std::strcmp(hold_ms, "input") != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(hold_ms)));
    return 0;
  }
  // The test closing our input is the word to let go too.
  if (next_input_line() == Line::timed_out)
    return failed(std::string("no word to let go of ") + what + " " + limit_text());
  return 0;
}

int append(int fd, const char* path, const char* record_path, const char* at_length,
           const char* hold_ms) {
  unsigned char record[user_record_size];
  std::FILE* source = std::fopen(record_path, "rb");
  if (!source) return failed_errno(record_path);
  const bool whole = std::fread(record, 1, sizeof record, source) == sizeof record;
  std::fclose(source);
  if (!whole) return failed(std::string(record_path) + ": not a 256-byte record");
  say("ready");
  if (at_length && std::strcmp(at_length, "input") != 0) {
    const off_t wanted = number(at_length);
    const Clock::time_point until = deadline();
    while (length_of(fd) < wanted) {
      if (Clock::now() >= until)
        return failed(std::string(path) + " did not reach " + std::to_string(wanted) + " bytes " +
                      limit_text());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } else {
    switch (next_input_line()) {
      case Line::came:
        break;
      case Line::input_ended:
        return 1;  // the test went away
      case Line::timed_out:
        return failed("no word to append " + limit_text());
    }
  }
  for (;;) {
    const off_t at = length_of(fd) / user_record_size * user_record_size;
    struct flock lock = region(F_WRLCK, at, user_record_size);
    if (lock_waiting(fd, lock) != 0) return lock_failed(lock);
    // Another writer may have added a record while we waited for the lock:
    // then this one goes after it.
    const bool still_last = length_of(fd) / user_record_size * user_record_size == at;
    if (still_last && ::pwrite(fd, record, sizeof record, at) != sizeof record)
      return failed_errno("write");
    if (still_last) say("appended " + std::to_string(at / user_record_size + 1));
    const int held = still_last && hold_ms ? hold(hold_ms, "the new record") : 0;
    lock.l_type = F_UNLCK;
    ::fcntl(fd, F_SETLK, &lock);
    if (held != 0) return held;
    if (still_last) {
      if (hold_ms) say("released");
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
  if (fd < 0) return failed_errno(argv[2]);
  if (append_mode)
    return append(fd, argv[2], argv[3], argc > 4 ? argv[4] : nullptr, argc > 5 ? argv[5] : nullptr);
  if (probe_mode) {
    struct flock lock = region(F_WRLCK, number(argv[3]), number(argv[4]));
    say(::fcntl(fd, F_SETLK, &lock) == 0 ? "free" : "held");
    return 0;
  }
  if (argc < 6) return usage();
  struct flock lock = region(read_lock ? F_RDLCK : F_WRLCK, number(argv[3]), number(argv[4]));
  if (lock_waiting(fd, lock) != 0) return lock_failed(lock);
  say("locked");
  const int held = hold(argv[5], "the lock");
  lock.l_type = F_UNLCK;
  ::fcntl(fd, F_SETLK, &lock);
  if (held != 0) return held;
  say("released");
  ::close(fd);
  return 0;
}
