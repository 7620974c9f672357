// The Windows build, run under wine, against the POSIX build on the bundled
// samples: the same output, the same converted files to the byte, and its
// own check finds the result consistent.
#include <gtest/gtest.h>

#include "support/harness.h"

namespace {

namespace fs = std::filesystem;

TEST(WindowsBuild, ConvertsTheSamplesToThePosixBuildsBytesAndChecksThemConsistent) {
  harness::ScratchDir dir;
  const fs::path samples = fs::path(KELDRAMO_SOURCE_DIR) / "samples";
  for (const char* side : {"posix", "windows"})
    fs::copy(samples / "calvex", dir / side, fs::copy_options::recursive);

  const harness::RunResult posix =
      harness::run(KELDRAMO_POSIX_EXE, {(samples / "wildcat").string(), (dir / "posix").string()});
  const harness::RunResult windows =
      harness::run_keldramo({(samples / "wildcat").string(), (dir / "windows").string()});
  ASSERT_EQ(posix.status, 0) << posix.output;
  EXPECT_EQ(windows.status, 0) << windows.output;
  EXPECT_EQ(windows.output, posix.output);
  const auto converted = harness::read_tree(dir / "windows");
  EXPECT_EQ(converted, harness::read_tree(dir / "posix"));
  EXPECT_NE(converted, harness::read_tree(samples / "calvex"));  // users were added

  const harness::RunResult check = harness::run(KELDRAMO_CHECK_EXE, {(dir / "windows").string()});
  const harness::RunResult posix_check =
      harness::run(KELDRAMO_POSIX_CHECK_EXE, {(dir / "posix").string()});
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_EQ(check.output, posix_check.output);
  EXPECT_NE(check.output.find("Consistent\n"), std::string::npos) << check.output;
}

}  // namespace
