// Every failure of a file names the host's reason, as the sysop sees it:
// a write that finds the disk full says so, whichever file and whichever
// program it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "host/memory_host.h"
#include "support/fault_host.h"
#include "support/in_process.h"
#include "support/power_cut.h"
#include "support/trees.h"

namespace {

using harness::Operation;
using keldramo::MemoryHost;
using namespace trees;

const std::string calvex_dir(harness::memory_calvex_dir);
const std::string wildcat_dir(harness::memory_wildcat_dir);

enum class Program { convert, undo, repair };

struct Row {
  Program program;
  Operation fails;  // every read or every write of the file
  const char* file;
  int error;
  const char* message;  // the line of the failure's message, with its reason
};

// The trees each program starts from: a conversion's, the tree it left for
// the undo, and one whose USERS.SUP holds nothing for the repair to pad.
MemoryHost::Image start_of(Program program) {
  const MemoryHost::Image before =
      harness::memory_trees(wildcat_tree(some_users()), calvex_tree(three_existing));
  switch (program) {
    case Program::convert:
      return before;
    case Program::undo:
      return harness::run_converter_on(before, {wildcat_dir, calvex_dir}).after;
    case Program::repair: {
      MemoryHost::Image image = before;
      image.at(MemoryHost::key_of(calvex_dir + "\\MWORK\\USERS.SUP")).clear();
      return image;
    }
  }
  return before;
}

harness::InProcessRun run(Program program, keldramo::Host& host) {
  switch (program) {
    case Program::convert:
      return harness::run_converter(host, {wildcat_dir, calvex_dir});
    case Program::undo:
      return harness::run_converter(host, {"--undo", calvex_dir});
    case Program::repair:
      return harness::run_check(host, {"--repair", calvex_dir});
  }
  return {};
}

TEST(Reasons, AFailedTransferNamesTheHostsReasonInEveryProgram) {
  const Row rows[] = {
      {Program::convert, Operation::write, "USERS.DAT", ENOSPC,
       "Disk write error: USERS.DAT (disk full)"},
      {Program::convert, Operation::write, "USERS.DAT", EIO,
       "Disk write error: USERS.DAT (input/output error)"},
      {Program::convert, Operation::write, "USERS.SUP", ENOSPC,
       "Disk write error: USERS.SUP (disk full)"},
      {Program::convert, Operation::write, "USERS.IDX", ENOSPC,
       "Disk write error: USERS.IDX (disk full)"},
      // The journal is written in the file it is renamed from.
      {Program::convert, Operation::write, "KELDRAMO.JN$", ENOSPC,
       "Disk write error: KELDRAMO.JNL (disk full)"},
      {Program::convert, Operation::read, "USERS.DAT", EIO,
       "Disk read error: USERS.DAT (input/output error)"},
      {Program::undo, Operation::read, "USERS.DAT", EIO,
       "Disk read error: USERS.DAT (input/output error)"},
      {Program::repair, Operation::write, "USERS.SUP", ENOSPC,
       "Disk write error: USERS.SUP (disk full)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    const MemoryHost::Image start = start_of(row.program);
    MemoryHost memory;
    memory.restore(start);
    // A write moves half its bytes first, as a disk that fills part-way
    // through does.
    harness::FaultHost host(
        {.operation = row.fails, .nth = 1, .for_good = true, .error = row.error, .file = row.file},
        memory);
    const harness::InProcessRun ran = run(row.program, host);
    EXPECT_EQ(ran.status, 1) << ran.output;  // the repair too: its problems remain
    EXPECT_NE(("\n" + ran.output).find("\n" + std::string(row.message) + "\n"), std::string::npos)
        << ran.output;
  }
}

// A refused open says what was refused: reading (a WildCat file, which is
// only read; a Calvex file that cannot even be read), or writing a file
// that may still be read (a read-only file system: bad_input_test.cpp).
TEST(Reasons, ARefusedOpenSaysWhetherReadingOrWritingWasRefused) {
  struct Refusal {
    const char* file;
    int error;
    std::string message;
  };
  const Refusal rows[] = {
      {"MAKEWILD.DAT", EACCES,
       "Unable to open: " + wildcat_dir + "\\MAKEWILD.DAT (reading refused: permission denied)"},
      // A Calvex file by its name, then where it was looked for.
      {"USERS.DAT", EPERM,
       "Unable to open: USERS.DAT at " + calvex_dir +
           "\\MWORK\\USERS.DAT (reading refused: permission denied)"},
      {"USERS.DAT", EIO,
       "Unable to open: USERS.DAT at " + calvex_dir + "\\MWORK\\USERS.DAT (input/output error)"},
  };
  for (const Refusal& row : rows) {
    SCOPED_TRACE(row.message);
    MemoryHost memory;
    memory.restore(start_of(Program::convert));
    harness::FaultHost host({.operation = Operation::open,
                             .nth = 1,
                             .for_good = true,
                             .error = row.error,
                             .file = row.file},
                            memory);
    const harness::InProcessRun ran = run(Program::convert, host);
    EXPECT_EQ(ran.status, 1) << ran.output;
    EXPECT_NE(("\n" + ran.output).find("\n" + harness::as_printed(row.message) + "\n"),
              std::string::npos)
        << ran.output;
  }
}

}  // namespace
