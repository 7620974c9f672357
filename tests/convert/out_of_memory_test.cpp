// Memory that runs out where no result carries it (a container's growth, a
// buffer the program did not size itself) ends both programs with the
// memory message and their failure status, never with an abort, and with
// every file they had open closed again.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "check/program.h"
#include "host/memory_host.h"
#include "support/harness.h"
#include "support/in_process.h"
#include "support/large_files.h"
#include "support/power_cut.h"
#include "support/trees.h"

namespace {

using keldramo::MemoryHost;
using namespace trees;
namespace fs = std::filesystem;

// Throws std::bad_alloc at the k-th allocation and every one after it, as
// operator new does once the machine has no more to give.
class ExhaustedHost : public keldramo::ForwardingHost {
 public:
  ExhaustedHost(keldramo::Host& inner, unsigned long k) : ForwardingHost(inner), k_(k) {}
  void* allocate(std::size_t size) override {
    if (++calls_ >= k_) throw std::bad_alloc();
    return inner().allocate(size);
  }
  void* reallocate(void* block, std::size_t size) override {
    if (++calls_ >= k_) throw std::bad_alloc();
    return inner().reallocate(block, size);
  }
  unsigned long calls() const { return calls_; }

 private:
  unsigned long k_;
  unsigned long calls_ = 0;
};

const std::string calvex_dir(harness::memory_calvex_dir);

TEST(OutOfMemory, TheConverterEndsWithTheMemoryMessageWheneverItRunsOut) {
  const MemoryHost::Image start =
      harness::memory_trees(wildcat_tree(some_users(), {1}), calvex_tree(three_existing));
  const std::vector<std::string> convert{std::string(harness::memory_wildcat_dir), calvex_dir};
  // How many allocations a whole run makes.
  unsigned long allocations = 0;
  {
    MemoryHost memory;
    memory.restore(start);
    ExhaustedHost counting(memory, ~0UL);
    ASSERT_EQ(harness::run_converter(counting, convert).status, 0);
    allocations = counting.calls();
  }
  ASSERT_GT(allocations, 0u);
  for (unsigned long k = 1; k <= allocations; ++k) {
    SCOPED_TRACE("out of memory at allocation " + std::to_string(k));
    MemoryHost memory;
    memory.restore(start);
    ExhaustedHost host(memory, k);
    const harness::InProcessRun run = harness::run_converter(host, convert);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.ends_with("Not enough memory!\n")) << run.output;
    EXPECT_EQ(memory.open_handles(), 0u);
    // Before its journal is whole the run leaves none behind, not even an
    // empty one, nor the file it was to write it in.
    const MemoryHost::Image left = memory.current_image();
    EXPECT_FALSE(left.contains(MemoryHost::key_of(calvex_dir + "\\MWORK\\KELDRAMO.JN$")));
    const auto journal = left.find(MemoryHost::key_of(calvex_dir + "\\MWORK\\KELDRAMO.JNL"));
    if (journal != left.end()) {
      EXPECT_FALSE(journal->second.empty()) << "an empty journal left";
    }
  }
}

// Its output goes to a memory stream, which the Windows C runtime does not
// have: POSIX only.
#ifndef _WIN32
TEST(OutOfMemory, TheCheckEndsWithTheMemoryMessageAndStatusTwo) {
  const MemoryHost::Image start =
      harness::memory_trees(wildcat_tree(some_users()), calvex_tree(three_existing));
  for (const char* mode : {"", "--list", "--repair"}) {
    SCOPED_TRACE(mode);
    MemoryHost memory;
    memory.restore(start);
    ExhaustedHost host(memory, 1);
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&buffer, &size);
    ASSERT_TRUE(out);
    keldramo::check::CheckOptions options{host};
    options.out = out;
    std::vector<std::string> words{"keldramo-check"};
    if (*mode) words.push_back(mode);
    words.push_back(calvex_dir);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int status =
        keldramo::check::run_check_program(options, static_cast<int>(words.size()), argv.data());
    std::fclose(out);
    const std::string output(buffer, size);
    std::free(buffer);
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(output.ends_with("Not enough memory!\n")) << output;
    EXPECT_EQ(memory.open_handles(), 0u);
  }
}
#endif  // _WIN32

#if !defined(__SANITIZE_ADDRESS__) && !defined(_WIN32)
// The real program on a machine short of memory: a journal the format can
// hold (just under 1 GiB) is read whole, which an address space of 256 MiB
// cannot give. (The sanitizers' allocator reserves far more address space
// than that before the program starts, and reports a failed allocation
// itself: this runs in the plain build. The address space is limited with
// setrlimit for a child process: POSIX only.)
TEST(OutOfMemory, TheProgramsShortOfAddressSpaceEndWithTheMemoryMessage) {
  Case c;
  c.make(wildcat_tree(some_users(), {1}), calvex_tree(three_existing), calvex_tree(three_existing));
  std::string why;
  if (!harness::make_sparse(c.calvex / "MWORK" / "KELDRAMO.JNL", 1000ULL << 20, why))
    GTEST_SKIP() << why;
  constexpr unsigned long long address_space = 256ULL << 20;
  const auto converted =
      harness::run_limited(KELDRAMO_EXE, c.args(), std::chrono::seconds(20), address_space);
  EXPECT_EQ(converted.status, 1);
  EXPECT_TRUE(converted.output.ends_with("\nNot enough memory!\n")) << converted.output;
  const auto checked = harness::run_limited(KELDRAMO_CHECK_EXE, {c.calvex.string()},
                                            std::chrono::seconds(20), address_space);
  EXPECT_EQ(checked.status, 2);
  EXPECT_EQ(checked.output, "Not enough memory!\n");
}
#endif

}  // namespace
