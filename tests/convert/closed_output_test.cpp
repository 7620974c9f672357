// Standard output into a pipe whose reader has gone before the first line
// (a pager quit at once, `| head -1` on a long run): every command of both
// programs does its whole work and ends with the status of that work, not
// killed by SIGPIPE half way, and says nothing of the lost output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "support/harness.h"
#include "support/trees.h"

namespace {

using namespace trees;
namespace fs = std::filesystem;

struct Ended {
  int status = -1;  // the exit status; -1 when a signal ended it
  int signal = 0;   // that signal
  std::string err;  // what came on standard error
};

// Runs the program with SIGPIPE as a shell leaves it (the test process
// ignores it, and an ignored signal stays ignored across exec), standard
// output the writing end of a pipe whose reading end is already closed.
Ended run_reader_gone(const std::string& program, const std::vector<std::string>& args,
                      const fs::path& err_file) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  ::close(out[0]);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    std::signal(SIGPIPE, SIG_DFL);
    const int in = ::open("/dev/null", O_RDONLY);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err, 2) < 0)
      ::_exit(126);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  Ended ended;
  if (WIFEXITED(wstatus)) ended.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) ended.signal = WTERMSIG(wstatus);
  ended.err = harness::read_text(err_file);
  return ended;
}

// The index that holds no entry: the check finds every user missing from
// it, and the repair writes it whole.
void empty_user_index(const fs::path& calvex) {
  fixture::write_file(calvex / "MWORK" / "USERS.IDX", {});
}

TEST(ClosedOutput, EveryCommandEndsWithTheStatusOfItsWork) {
  Case c;
  const std::vector<Pair> users = some_users();
  c.make(wildcat_tree(users), calvex_tree(three_existing),
         calvex_tree(with_converted(three_existing, users)));
  const auto before = harness::read_tree(c.calvex);
  const std::string w = c.wildcat.string();
  const std::string v = c.calvex.string();
  const fs::path err = c.dir / "err.txt";
  enum class After { unchanged, converted };
  struct Row {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    int status;
    After after;  // what the Calvex tree must hold once the command ended
  };
  // In this order: each row starts from the tree the row before left.
  const std::vector<Row> rows = {
      {"help", KELDRAMO_EXE, {"--help"}, 0, After::unchanged},
      {"usage", KELDRAMO_EXE, {w}, 1, After::unchanged},
      {"dry run that would go ahead", KELDRAMO_EXE, {"-n", w, v}, 0, After::unchanged},
      {"check", KELDRAMO_CHECK_EXE, {v}, 0, After::unchanged},
      {"conversion", KELDRAMO_EXE, {w, v}, 0, After::converted},
      {"dry run that would be refused", KELDRAMO_EXE, {"-n", w, v}, 1, After::converted},
      {"conversion refused", KELDRAMO_EXE, {w, v}, 1, After::converted},
      {"list", KELDRAMO_CHECK_EXE, {"--list", v}, 0, After::converted},
      {"undo", KELDRAMO_EXE, {"--undo", v}, 0, After::unchanged},
      {"nothing to undo", KELDRAMO_EXE, {"--undo", v}, 1, After::unchanged},
      {"check help", KELDRAMO_CHECK_EXE, {"--help"}, 0, After::unchanged},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Ended ended = run_reader_gone(row.program, row.args, err);
    EXPECT_EQ(ended.signal, 0);
    EXPECT_EQ(ended.status, row.status);
    EXPECT_EQ(ended.err, "");
    const auto now = harness::read_tree(c.calvex);
    if (row.after == After::unchanged) {
      EXPECT_EQ(now, before) << harness::tree_differences(now, before);
    } else {
      const auto expected = harness::read_tree(c.expected);
      EXPECT_EQ(now, expected) << harness::tree_differences(now, expected);
    }
  }

  // A check that finds problems, and the repair that mends them.
  empty_user_index(c.calvex);
  const Ended problems = run_reader_gone(KELDRAMO_CHECK_EXE, {v}, err);
  EXPECT_EQ(problems.signal, 0);
  EXPECT_EQ(problems.status, 1);
  const Ended repair = run_reader_gone(KELDRAMO_CHECK_EXE, {"--repair", v}, err);
  EXPECT_EQ(repair.signal, 0);
  EXPECT_EQ(repair.status, 0);
  EXPECT_EQ(repair.err, "");
  const auto repaired = harness::read_tree(c.calvex);
  EXPECT_EQ(repaired, before) << harness::tree_differences(repaired, before);
}

}  // namespace
