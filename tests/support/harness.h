// What the end-to-end tests share: scratch directories, running the built
// programs, and reading whole trees back.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fixture/fixture.h"

namespace harness {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

struct RunResult {
  int status = -1;     // exit status, or -1 when the program did not exit
  std::string output;  // standard output, whole
};

// Runs `program` with `args`, standard input closed, environment extended
// by `env` ("NAME=value" entries, each in place of the test's own entry of
// that name), and waits for it.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env = {});

// The same with standard output written to the file `stdout_path` (such as
// /dev/full); `output` is then what came on standard error.
RunResult run_writing_to(const std::string& program, const std::vector<std::string>& args,
                         const fs::path& stdout_path, const std::vector<std::string>& env = {});

// Why `device` cannot stand for a full disk here, or empty when it can: it
// must be a character device whose writes fail for want of space, as
// /dev/full is on Linux. A test writing to it skips, saying why, where the
// machine has no such device, instead of passing or failing for the
// machine's sake.
std::string why_not_a_full_disk(const fs::path& device);

// What a run under limits did: its status and output, whether it ended
// within the time allowed (else it was killed), and the most memory it
// held at any one time.
struct LimitedRun {
  int status = -1;  // exit status; -1 when a signal ended it
  std::string output;
  bool ended = false;             // false: it was still running at the limit
  long long max_resident_kb = 0;  // its peak resident set, in KiB
};

// Runs `program` with `args` as run() does, but ends it (SIGKILL) once
// `limit` has passed, and with its address space limited to
// `address_space_bytes` when that is not 0 (as a machine short of memory
// would refuse it more).
LimitedRun run_limited(const std::string& program, const std::vector<std::string>& args,
                       std::chrono::milliseconds limit, unsigned long long address_space_bytes = 0,
                       const std::vector<std::string>& env = {});

// The converter and its seam build.
RunResult run_keldramo(const std::vector<std::string>& args);
// `env` adds more of the seam's settings (KELDRAMO_TEST_TRACE=...).
RunResult run_seam(const std::vector<std::string>& args, int attempts, unsigned wait_ms,
                   const std::vector<std::string>& env = {});
// The environment entries of the seam's retry policy.
std::vector<std::string> seam_policy(int attempts, unsigned wait_ms);

// A program running beside the test, read line by line: the stand-in for a
// running BBS node, or the converter when a test acts in the middle of its
// run. Its standard input is a pipe the test writes to (closed when the
// object goes, or by close_input). The destructor waits for it to end.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& env = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // The next line of its standard output, without the line break; empty at
  // its end.
  std::string next_line();
  // The output up to and including the first line that starts with
  // `prefix`, line breaks kept; all that is left when no line does.
  std::string lines_through(const std::string& prefix);
  // All the output still to come, up to its end.
  std::string rest();
  // The same, waiting at most `limit` for the end; past it the process is
  // killed, and what came is returned with `ended` false.
  std::string rest_within(std::chrono::milliseconds limit, bool& ended);
  // Writes one line to its standard input.
  void send_line(const std::string& line);
  void close_input();
  // Waits for it to end; its exit status, or -1 when a signal ended it.
  int wait();
  // Sends it the signal.
  void signal(int number);
  // Its process id, while it runs.
  int pid() const { return pid_; }

 private:
  bool fill();  // reads what is there into pending_; false at the end
  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
  int status_ = -1;
};

// Starts keldramo-peer holding a write lock (or a read lock) on the region
// of `path` for `hold_ms`, and returns once it holds it.
std::unique_ptr<Process> hold_lock(const fs::path& path, unsigned long long offset,
                                   unsigned long long length, unsigned hold_ms,
                                   bool read_lock = false);

// The same, holding the lock until the test closes the peer's input (or
// the peer goes).
std::unique_ptr<Process> hold_lock_until_told(const fs::path& path, unsigned long long offset,
                                              unsigned long long length, bool read_lock = false);

// A node's lock, held by a peer until told, let go once the program beside
// it has been refused it `count` times: once the trace at `trace` holds
// `line` that often. So the hold lasts a number of the program's tries
// however late a busy machine starts the program, where a hold of fixed
// milliseconds could end before the program's first try. A thread of its
// own watches the trace, for the test to run the program to its end
// meanwhile; let_go lets go at once where the trace has not had it done.
class LetGoAfter {
 public:
  LetGoAfter(Process& peer, fs::path trace, std::string line, long count);
  ~LetGoAfter();
  LetGoAfter(const LetGoAfter&) = delete;
  LetGoAfter& operator=(const LetGoAfter&) = delete;
  // Lets go now unless the trace had it done, and waits for the thread;
  // true where the trace had it done.
  bool let_go();
  // When the peer was told to let go; valid once let_go has returned.
  std::chrono::steady_clock::time_point let_go_at() const { return let_go_at_; }

 private:
  struct Watch;
  std::unique_ptr<Watch> watch_;
  std::chrono::steady_clock::time_point let_go_at_{};
};

// A whole file as text.
std::string read_text(const fs::path& path);

// The lines of a text file, without their line breaks.
std::vector<std::string> read_lines(const fs::path& path);

// Waits until the text file at `path` holds `line` at least `count` times
// (a trace the seam writes as it runs); false when `limit` passes first.
bool wait_for_lines(const fs::path& path, const std::string& line, long count,
                    std::chrono::milliseconds limit);

// Every regular file below `dir`, by its path relative to `dir`.
// A run leaves its journal in MWORK, whose bytes name the run's own
// scratch paths; the trees a test compares with what the fixture builder
// makes leave it out, and the tests of the journal look at it themselves.
inline constexpr const char* journal_name = "MWORK/KELDRAMO.JNL";
enum class Journal { left_out, kept };
std::map<std::string, fixture::Bytes> read_tree(const fs::path& dir,
                                                Journal journal = Journal::left_out);

// How tree `got` differs from tree `want`, one line per file missing, extra
// or different (its lengths and the first byte that differs); empty when
// they are alike. Trees of a thousand users read better so than printed.
std::string tree_differences(const std::map<std::string, fixture::Bytes>& got,
                             const std::map<std::string, fixture::Bytes>& want);

// A Calvex user record as a test expects it: the texts given, every date
// `date` and the date-time `date_time`, the rest zero.
fixture::CalvexUser calvex_user(const std::string& name, const std::string& alias,
                                std::uint16_t level, const std::string& date,
                                const std::string& date_time);

// How much longer than a native program the programs under test may take
// to start and end: nothing for the POSIX build, more for a Windows build
// under wine.
std::chrono::milliseconds start_allowance();

// A text as the programs show it where the locale's character set is not
// UTF-8: every byte outside printable ASCII as \xNN. Made here, apart from
// the programs' own code, so that it can judge it.
std::string shown_in_c_locale(const std::string& text);

// Where a program says it looked for a Calvex file, the directory given as
// `typed` and the file's place below it as `relative` (MWORK\USERS.DAT):
// the two joined as the host the programs run on joins them. A run in this
// very process (run_in_process) has this build's host, whichever programs
// the test drives otherwise.
enum class RunsIn { program, this_process };
std::string looked_at(const fs::path& typed, const std::string& relative,
                      RunsIn runs_in = RunsIn::program);
// The line of a refused open of that file, unwrapped: its bare name, where
// it was looked for, and `reason` in parentheses.
std::string unable_to_open(const fs::path& typed, const std::string& relative,
                           const std::string& reason, RunsIn runs_in = RunsIn::program);

// The banner the converter prints before anything else.
std::string banner();
// A text as the programs print it: each line of their own (a message and
// what it names, a path or a detail of the case) broken at 80 columns, a
// reason in parentheses at its end whole; the indented lines (a command, a
// listed name) as they are.
std::string as_printed(const std::string& message);

// The line a run that fails once the tree has begun to change adds after
// its message, for the Calvex directory as typed, with the line breaks
// around it.
// The hint after a run stopped once it had begun to change the tree; with
// the WildCat directory, finishing it is one of the ways on.
// A line of the programs' own as they wrap it at 80 columns, at spaces.
std::string wrapped_at_80(const std::string& text);
std::string undo_hint(const std::string& calvex_dir, const std::string& wildcat_dir = {});
// A directory as the commands of the hints give it, for a shell to take
// back: as it is where it holds only letters, digits and the signs of a
// plain path (on Windows the backslash among them), else quoted: in
// single quotes on POSIX, in double quotes on Windows.
std::string shell_word(const std::string& directory);

// The reason a message gives for a file another program held through every
// try, and the line after it where nothing has been written yet.
inline constexpr const char* held_reason = " (another program holds it)";
std::string held_hint(const std::string& file);

}  // namespace harness
