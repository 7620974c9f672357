// Running the built programs and the peer as processes: POSIX only (spawn,
// pipes, signals). The rest of the harness is in harness.cpp.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/harness.h"

// Starts child programs with pipes on their standard streams, collects what they print and tells
// how they ended. Most runs go through spawn: the run functions read its pipe to the end and then
// reap the child, while Process keeps the pipe ends so that a test can talk with a child that is
// still going. run_limited forks for itself, as it sets a memory limit in the child and holds it
// to a deadline. LetGoAfter polls a trace file on a thread of its own and closes a peer's input
// when a given line has come often enough.
extern char** environ;

namespace harness {

namespace {

// The test's environment with the entries of `env` in place of any of the
// same name (a program sees the first of two, so both would not do). The
// programs show names by the locale's character set, so every run gets the
// plain C locale unless the test asks for another: what a test expects must
// not depend on the terminal it was started from.
std::vector<std::string> environment_with(std::vector<std::string> env) {
  // An entry without '=' is its own name: find gives npos and substr then takes the whole text.
  const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  // LC_ALL overrides LANG and the other LC_ variables, so this one entry settles the locale
  // whatever else is inherited.
  if (std::none_of(env.begin(), env.end(),
                   [&](const std::string& given) { return name_of(given) == "LC_ALL"; }))
    env.push_back("LC_ALL=C");
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // With LC_ALL=C added above, an inherited LC_ALL=de_DE.UTF-8 is left out here.
    if (std::none_of(env.begin(), env.end(),
                     [&](const std::string& given) { return name_of(given) == name_of(entry); }))
      env_text.push_back(entry);
  }
  env_text.insert(env_text.end(), env.begin(), env.end());
  return env_text;
}

// The text vectors as the NULL-ended arrays spawning wants.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  // The pointers lead into the strings of `texts`, which must outlive them and not be changed
  // meanwhile.
  std::vector<char*> pointers;
  for (auto& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

// What exec takes: the program's arguments and environment as the
// NULL-ended arrays it wants.
struct ExecArguments {
  ExecArguments(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env)
      : argv_text{program}, env_text(environment_with(env)) {
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // Pointers are taken only once both texts are complete, as a later insert could move the
    // strings.
    argv = pointers_to(argv_text);
    envp = pointers_to(env_text);
  }
  // argv and envp point into these two, so a copy of the struct would still point into the
  // original's strings.
  std::vector<std::string> argv_text;
  std::vector<std::string> env_text;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

// Starts `program`; its standard output comes to out_fd, and its standard
// input from in_fd when one is asked for (else from /dev/null). With a
// `stdout_path`, standard output goes to that file and standard error
// comes to out_fd instead.
pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env, int& out_fd, int* in_fd = nullptr,
            const fs::path* stdout_path = nullptr) {
  ExecArguments exec(program, args, env);
  int out[2];
  // Close-on-exec keeps these ends out of other children; a stray write end there would keep the
  // reader from seeing the end of the output.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int in[2] = {-1, -1};
  if (in_fd && ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd) {
    // The copy made by dup2 does not carry close-on-exec, so the child keeps descriptor 0 while
    // in[0] and in[1] close at exec.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (stdout_path) {
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path->c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  }
  // Actions run in the order they were added, so the closes must follow the dup2 that still needs
  // out[1].
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  pid_t pid;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, nullptr, exec.argv.data(), exec.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The parent lets go of the child's ends too: out[0] reports the end only when the last write
  // end is closed, and a write to in[1] fails after the child's death only if no read end is left
  // here.
  if (in_fd) ::close(in[0]);
  // posix_spawn returns its error number instead of setting errno.
  if (spawned != 0) {
    ::close(out[0]);
    if (in_fd) ::close(in[1]);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
  }
  out_fd = out[0];
  if (in_fd) *in_fd = in[1];
  return pid;
}

// Everything that comes on `fd` up to its end; the descriptor is closed.
std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
    // An interrupted read is tried again; another error ends the text with what came before it.
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// Reaps the child: an exit with code 3 gives 3, a death by signal gives -1.
int wait_for(pid_t pid) {
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

}  // namespace

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env) {
  // A process that has ended must not take the test with it when the test
  // writes to it.
  std::signal(SIGPIPE, SIG_IGN);
  // The ignored SIGPIPE holds for the whole test process, and children started from now on inherit
  // it through exec. A write to a dead child then fails with EPIPE, which send_line turns into an
  // exception.
  pid_ = spawn(program, args, env, out_, &in_);
}

// Blocks until the child ends; one that does not stop at the end of its input must be signalled
// first.
Process::~Process() { wait(); }

// Adds the result of one read to pending_, blocking until something comes. False means the output
// has ended or cannot be read.
bool Process::fill() {
  char buffer[256];
  for (;;) {
    const ssize_t got = ::read(out_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
}

// Hands out one line without its newline: from "ab\ncd" it returns "ab" and keeps "cd". At the end
// of the output it returns the unfinished rest, so an empty result may be a blank line or the end.
std::string Process::next_line() {
  for (;;) {
    const auto newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    if (!fill()) return std::exchange(pending_, {});
  }
}

// Returns the lines up to and including the first that begins with `prefix`, newlines kept, and
// leaves what follows in pending_. If the output ends first, all of it is returned.
std::string Process::lines_through(const std::string& prefix) {
  std::string lines;
  for (;;) {
    const auto newline = pending_.find('\n');
    if (newline == std::string::npos) {
      if (!fill()) return lines + std::exchange(pending_, {});
      continue;
    }
    const std::string line = pending_.substr(0, newline + 1);
    pending_.erase(0, newline + 1);
    lines += line;
    // rfind from position 0 can match only at the start of the line.
    if (line.rfind(prefix, 0) == 0) return lines;
  }
}

std::string Process::rest() {
  while (fill()) {
  }
  return std::exchange(pending_, {});
}

std::string Process::rest_within(std::chrono::milliseconds limit, bool& ended) {
  // One deadline covers all the reads together, so a child that keeps printing cannot extend it.
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    struct pollfd out {
      out_, POLLIN, 0
    };
    // A negative timeout would make poll wait forever, so a deadline already reached counts as a
    // timeout without a call.
    const int ready = left.count() > 0 ? ::poll(&out, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      // After the kill the child still has to be reaped; wait() does that and then gives -1.
      signal(SIGKILL);
      ended = false;
      return std::exchange(pending_, {});
    }
    // poll also wakes when the child closes its end, and fill then reads 0 bytes, which is the
    // end.
    if (!fill()) {
      ended = true;
      return std::exchange(pending_, {});
    }
  }
}

void Process::send_line(const std::string& line) {
  const std::string text = line + "\n";
  if (in_ < 0 || ::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("cannot write to the process");
}

// May be called again: the -1 keeps a second call from closing a descriptor number that has since
// been given to another file.
void Process::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

// The input is closed first, so that a child reading to the end of it can finish. Output still
// wanted must be read before, as out_ is closed here. A second call, such as the destructor's,
// returns the stored status.
int Process::wait() {
  close_input();
  if (pid_ > 0) {
    status_ = wait_for(pid_);
    pid_ = -1;
    ::close(out_);
  }
  return status_;
}

void Process::signal(int number) {
  // After wait() pid_ is -1, and kill would take that as every process it may signal.
  if (pid_ > 0) ::kill(pid_, number);
}

namespace {

std::unique_ptr<Process> start_holding(const fs::path& path, unsigned long long offset,
                                       unsigned long long length, const std::string& hold,
                                       bool read_lock) {
  std::vector<std::string> args{"lock", path.string(), std::to_string(offset),
                                std::to_string(length), hold};
  if (read_lock) args.push_back("read");
  auto peer = std::make_unique<Process>(KELDRAMO_PEER_EXE, args);
  // Waiting for this word means the caller gets the peer only once the lock is held.
  if (peer->next_line() != "locked") throw std::runtime_error("the peer did not take its lock");
  return peer;
}

}  // namespace

std::unique_ptr<Process> hold_lock(const fs::path& path, unsigned long long offset,
                                   unsigned long long length, unsigned hold_ms, bool read_lock) {
  return start_holding(path, offset, length, std::to_string(hold_ms), read_lock);
}

std::unique_ptr<Process> hold_lock_until_told(const fs::path& path, unsigned long long offset,
                                              unsigned long long length, bool read_lock) {
  // The word "input" takes the place of the milliseconds that hold_lock passes.
  return start_holding(path, offset, length, "input", read_lock);
}

// Shared by the thread and its owner. Only `stop` is atomic, as `seen` and `at` are written by the
// thread and read after the join. The peer is held by reference and must outlive the watch.
struct LetGoAfter::Watch {
  explicit Watch(Process& watched) : peer(watched) {}
  Process& peer;
  std::atomic<bool> stop{false};
  bool seen = false;
  std::chrono::steady_clock::time_point at{};
  std::thread thread;
};

LetGoAfter::LetGoAfter(Process& peer, fs::path trace, std::string line, long count)
    : watch_(std::make_unique<Watch>(peer)) {
  Watch& watch = *watch_;
  watch.thread = std::thread([&watch, trace = std::move(trace), line = std::move(line), count] {
    while (!watch.stop) {
      const auto lines = read_lines(trace);
      // At least `count`, not exactly: several lines may be added between two looks.
      if (std::count(lines.begin(), lines.end(), line) >= count) {
        watch.seen = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Reached when the line was seen and also when let_go asked the thread to stop, so the peer's
    // input is closed either way.
    watch.peer.close_input();
    watch.at = std::chrono::steady_clock::now();
  });
}

LetGoAfter::~LetGoAfter() { let_go(); }

bool LetGoAfter::let_go() {
  // A later call finds the thread already joined and just repeats the answer.
  if (watch_->thread.joinable()) {
    watch_->stop = true;
    watch_->thread.join();
    let_go_at_ = watch_->at;
  }
  return watch_->seen;
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env) {
  int out = -1;
  const pid_t pid = spawn(program, args, env, out);
  RunResult result;
  // Read before the wait: a child blocked on a full pipe would never exit.
  result.output = read_all(out);
  result.status = wait_for(pid);
  return result;
}

RunResult run_writing_to(const std::string& program, const std::vector<std::string>& args,
                         const fs::path& stdout_path, const std::vector<std::string>& env) {
  int err = -1;
  const pid_t pid = spawn(program, args, env, err, nullptr, &stdout_path);
  RunResult result;
  // Here `output` holds the standard error, as the standard output went to the file.
  result.output = read_all(err);
  result.status = wait_for(pid);
  return result;
}

// Returns an empty text when a write to the device fails with ENOSPC, as /dev/full does, and
// otherwise the reason why it will not serve.
std::string why_not_a_full_disk(const fs::path& device) {
  std::error_code error;
  if (!fs::is_character_file(device, error))
    return device.string() + " is not a character device on this machine";
  const int fd = ::open(device.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return device.string() + " cannot be opened for writing: " + std::strerror(errno);
  const char byte = 0;
  const ssize_t written = ::write(fd, &byte, 1);
  // Saved at once, as close may change errno.
  const int write_error = errno;
  ::close(fd);
  if (written >= 0) return device.string() + " takes writes on this machine";
  if (write_error != ENOSPC)
    return device.string() + " fails writes with another error: " + std::strerror(write_error);
  return {};
}

LimitedRun run_limited(const std::string& program, const std::vector<std::string>& args,
                       std::chrono::milliseconds limit, unsigned long long address_space_bytes,
                       const std::vector<std::string>& env) {
  // Built before the fork, as allocating in the child could hang on a lock that another thread
  // held at that moment.
  ExecArguments exec(program, args, env);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // fork, for the limit is set in the child alone; it calls nothing but
  // what is safe between fork and exec.
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    // _exit leaves out the exit handlers and the stdio buffers copied from the parent, which would
    // otherwise be flushed twice.
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out[1], 1) < 0) ::_exit(127);
    if (address_space_bytes != 0) {
      // Soft and hard limit are equal, so an unprivileged program cannot raise its own; 0 bytes
      // means no limit.
      const struct rlimit most { address_space_bytes, address_space_bytes };
      if (::setrlimit(RLIMIT_AS, &most) != 0) ::_exit(127);
    }
    ::execve(program.c_str(), exec.argv.data(), exec.envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  LimitedRun result;
  const auto until = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    struct pollfd ready {
      out[0], POLLIN, 0
    };
    const int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      result.ended = true;
      break;
    }
    result.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  int wstatus = 0;
  // wait4 gives the usage of this child alone, where getrusage would give the largest of all
  // children reaped so far.
  struct rusage usage {};
  while (::wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.max_resident_kb = usage.ru_maxrss;
  return result;
}

RunResult run_keldramo(const std::vector<std::string>& args) { return run(KELDRAMO_EXE, args); }

std::vector<std::string> seam_policy(int attempts, unsigned wait_ms) {
  return {"KELDRAMO_TEST_ATTEMPTS=" + std::to_string(attempts),
          "KELDRAMO_TEST_WAIT_MS=" + std::to_string(wait_ms)};
}

RunResult run_seam(const std::vector<std::string>& args, int attempts, unsigned wait_ms,
                   const std::vector<std::string>& env) {
  // The policy comes first, so where `env` repeats one of its names, getenv finds the policy's
  // value.
  std::vector<std::string> all = seam_policy(attempts, wait_ms);
  all.insert(all.end(), env.begin(), env.end());
  return run(KELDRAMO_SEAM_EXE, args, all);
}

}  // namespace harness
