// The converter under a power cut at every call of a run: what holds for
// every cut, whatever the run was doing when the power went.
#include <gtest/gtest.h>

#include <string>

#include "support/power_cut.h"
#include "support/trees.h"

namespace {

using harness::Cut;
using harness::file_in;
using keldramo::MemoryHost;

const std::string calvex_dir(harness::memory_calvex_dir);

TEST(PowerCut, EveryCutLeavesTheSystemFilesAsTheyWere) {
  // Existing users and both indexes, a free slot among the WildCat users.
  const MemoryHost::Image start = harness::memory_trees(
      trees::wildcat_tree(trees::some_users(), {1}), trees::calvex_tree(trees::three_existing));
  const std::string system_files[] = {calvex_dir + "\\SYSDAT1.DAT",
                                      calvex_dir + "\\MWORK\\MCONF.DAT",
                                      calvex_dir + "\\MWORK\\FAREA.DAT"};
  unsigned long cuts = 0;
  const harness::UncutRun whole = harness::for_every_cut(
      start, {std::string(harness::memory_wildcat_dir), calvex_dir}, [&](const Cut& cut) {
        ++cuts;
        SCOPED_TRACE("power cut at call " + std::to_string(cut.k) +
                     (cut.after_end ? ", after the run ended" : ""));
        for (const std::string& path : system_files) {
          const MemoryHost::Content* durable = file_in(cut.image, path);
          ASSERT_NE(durable, nullptr) << path;
          EXPECT_EQ(*durable, *file_in(start, path)) << path;
        }
        // Even a run the power left without a disk lets go of every file.
        EXPECT_EQ(cut.open_handles, 0u);
      });

  // The run the cuts come from is a whole conversion, or every cut would
  // have found nothing to break.
  ASSERT_EQ(whole.run.status, 0) << whole.run.output;
  EXPECT_NE(whole.run.output.find(trees::converted_lines(trees::some_users())),
            std::string::npos)
      << whole.run.output;
  EXPECT_EQ(whole.current.at(MemoryHost::key_of(calvex_dir + "\\MWORK\\USERS.DAT")).size(),
            7u * 256u);
  EXPECT_EQ(cuts, whole.calls + 1);
}

}  // namespace
