// Every failure of a file names the host's reason, as the sysop sees it:
// a write that finds the disk full says so, whichever file and whichever
// program it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "host/memory_host.h"
#include "support/in_process.h"
#include "support/power_cut.h"
#include "support/trees.h"

namespace {

using keldramo::Handle;
using keldramo::IoResult;
using keldramo::MemoryHost;
using keldramo::OpenKind;
using keldramo::OpenResult;
using namespace trees;

// Every read or every write of the file of one bare name fails with one
// errno value (a write after moving half its bytes, as a disk that fills
// part-way through does); everything else goes to the memory host below.
class FailingFileHost : public keldramo::ForwardingHost {
 public:
  enum class Fails { reads, writes };
  FailingFileHost(keldramo::Host& inner, Fails fails, std::string file, int error)
      : ForwardingHost(inner), fails_(fails), file_(std::move(file)), error_(error) {}

  OpenResult open(std::string_view dos_path, OpenKind kind) override {
    OpenResult opened = inner().open(dos_path, kind);
    const auto slash = dos_path.find_last_of('\\');
    if (opened.handle != keldramo::no_handle)
      names_[opened.handle] = std::string(dos_path.substr(slash + 1));
    return opened;
  }
  int close(Handle handle) override {
    names_.erase(handle);
    return inner().close(handle);
  }
  IoResult read_at(Handle handle, std::span<std::byte> into, std::uint64_t offset) override {
    if (!failing(Fails::reads, handle)) return inner().read_at(handle, into, offset);
    return {0, error_};
  }
  IoResult write_at(Handle handle, std::span<const std::byte> from,
                    std::uint64_t offset) override {
    if (!failing(Fails::writes, handle)) return inner().write_at(handle, from, offset);
    const IoResult half = inner().write_at(handle, from.first(from.size() / 2), offset);
    return {half.bytes, error_};
  }

 private:
  bool failing(Fails fails, Handle handle) const {
    const auto named = names_.find(handle);
    return fails == fails_ && named != names_.end() && named->second == file_;
  }

  Fails fails_;
  std::string file_;
  int error_;
  std::map<Handle, std::string> names_;
};

using Fails = FailingFileHost::Fails;
const std::string calvex_dir(harness::memory_calvex_dir);
const std::string wildcat_dir(harness::memory_wildcat_dir);

enum class Program { convert, undo, repair };

struct Row {
  Program program;
  Fails fails;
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
      {Program::convert, Fails::writes, "USERS.DAT", ENOSPC,
       "Disk write error: USERS.DAT (disk full)"},
      {Program::convert, Fails::writes, "USERS.DAT", EIO,
       "Disk write error: USERS.DAT (input/output error)"},
      {Program::convert, Fails::writes, "USERS.SUP", ENOSPC,
       "Disk write error: USERS.SUP (disk full)"},
      {Program::convert, Fails::writes, "USERS.IDX", ENOSPC,
       "Disk write error: USERS.IDX (disk full)"},
      {Program::convert, Fails::writes, "KELDRAMO.JNL", ENOSPC,
       "Disk write error: KELDRAMO.JNL (disk full)"},
      {Program::convert, Fails::reads, "USERS.DAT", EIO,
       "Disk read error: USERS.DAT (input/output error)"},
      {Program::undo, Fails::reads, "USERS.DAT", EIO,
       "Disk read error: USERS.DAT (input/output error)"},
      {Program::repair, Fails::writes, "USERS.SUP", ENOSPC,
       "Disk write error: USERS.SUP (disk full)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    const MemoryHost::Image start = start_of(row.program);
    MemoryHost memory;
    memory.restore(start);
    FailingFileHost host(memory, row.fails, row.file, row.error);
    const harness::InProcessRun ran = run(row.program, host);
    EXPECT_EQ(ran.status, 1) << ran.output;  // the repair too: its problems remain
    EXPECT_NE(("\n" + ran.output).find("\n" + std::string(row.message) + "\n"), std::string::npos)
        << ran.output;
  }
}

}  // namespace
