#include "support/harness.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace harness {

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "keldramo-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Read-only leftovers of a test must not keep the directory.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

namespace {

// Starts `program`; its standard output comes to out_fd, and its standard
// input from in_fd when one is asked for (else from /dev/null).
pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env, int& out_fd, int* in_fd = nullptr) {
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int in[2] = {-1, -1};
  if (in_fd && ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  pid_t pid;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(),
                                    envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (in_fd) ::close(in[0]);
  if (spawned != 0) {
    ::close(out[0]);
    if (in_fd) ::close(in[1]);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
  }
  out_fd = out[0];
  if (in_fd) *in_fd = in[1];
  return pid;
}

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
  pid_ = spawn(program, args, env, out_, &in_);
}

Process::~Process() { wait(); }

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
    if (line.rfind(prefix, 0) == 0) return lines;
  }
}

std::string Process::rest() {
  while (fill()) {
  }
  return std::exchange(pending_, {});
}

void Process::send_line(const std::string& line) {
  const std::string text = line + "\n";
  if (in_ < 0 || ::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("cannot write to the process");
}

void Process::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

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
  return start_holding(path, offset, length, "input", read_lock);
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env) {
  int out = -1;
  const pid_t pid = spawn(program, args, env, out);
  RunResult result;
  char buffer[4096];
  for (ssize_t got; (got = ::read(out, buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out);
  result.status = wait_for(pid);
  return result;
}

RunResult run_keldramo(const std::vector<std::string>& args) { return run(KELDRAMO_EXE, args); }

std::vector<std::string> seam_policy(int attempts, unsigned wait_ms) {
  return {"KELDRAMO_TEST_ATTEMPTS=" + std::to_string(attempts),
          "KELDRAMO_TEST_WAIT_MS=" + std::to_string(wait_ms)};
}

RunResult run_seam(const std::vector<std::string>& args, int attempts, unsigned wait_ms,
                   const std::vector<std::string>& env) {
  std::vector<std::string> all = seam_policy(attempts, wait_ms);
  all.insert(all.end(), env.begin(), env.end());
  return run(KELDRAMO_SEAM_EXE, args, all);
}

std::map<std::string, fixture::Bytes> read_tree(const fs::path& dir) {
  std::map<std::string, fixture::Bytes> tree;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file())
      tree[fs::relative(entry.path(), dir).generic_string()] = fixture::read_file(entry.path());
  }
  return tree;
}

fixture::CalvexUser calvex_user(const std::string& name, const std::string& alias,
                                std::uint16_t level, const std::string& date,
                                const std::string& date_time) {
  fixture::CalvexUser c;
  c.name = name;
  c.alias = alias;
  c.date_91 = c.date_100 = c.date_124 = date;
  c.date_time_109 = date_time;
  c.security_level = level;
  return c;
}

std::chrono::milliseconds start_allowance() {
#ifdef KELDRAMO_START_ALLOWANCE_MS
  return std::chrono::milliseconds(KELDRAMO_START_ALLOWANCE_MS);
#else
  return std::chrono::milliseconds(0);
#endif
}

std::string banner() {
  return "KELDRAMO - WildCat 3.x to Calvex 5.x Conversion Program\n"
         "Free software by the KELDRAMO developers; use it at your own risk.\n"
         "\n";
}

}  // namespace harness
