// Two conversions started together on one tree, and a repair started while
// a conversion runs, over and over: one of them at a time does its work,
// the other refuses at once, and the tree comes out as one whole conversion
// (or one whole repair) leaves it, its indexes naming every user.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "fixture/fixture.h"
#include "support/harness.h"
#include "support/trees.h"

namespace {

using harness::Process;
using harness::RunResult;
using Tree = std::map<std::string, fixture::Bytes>;
using namespace trees;
namespace fs = std::filesystem;

// Enough users that a conversion takes long enough for another process to
// start beside it.
constexpr int converted_users = 1500;
constexpr int loops = 30;

const std::string busy = "Another conversion or repair is running on this Calvex tree\n";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class Concurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    users_ = numbered_users("CROWD MEMBER", "Crowd Member", converted_users);
    fixture::write_wildcat_tree(wildcat_, wildcat_tree(users_, {1}));
    fixture::write_calvex_tree(pristine_, calvex_tree(three_existing));
    before_ = harness::read_tree(pristine_);
    const fs::path reference = dir_ / "reference";
    fs::copy(pristine_, reference, fs::copy_options::recursive);
    const RunResult whole = harness::run_keldramo({wildcat_.string(), reference.string()});
    ASSERT_EQ(whole.status, 0) << whole.output;
    reference_ = harness::read_tree(reference);
  }

  void restore() {
    fs::remove_all(work_);
    fs::copy(pristine_, work_, fs::copy_options::recursive);
  }

  std::vector<std::string> args() const { return {wildcat_.string(), work_.string()}; }

  std::string converted_output() const {
    const long converted = static_cast<long>(users_.size());
    return harness::banner() + converted_lines(users_) + index_lines +
           done_line(converted, 1, converted + static_cast<long>(three_existing.size()));
  }

  long records_in(const char* file) const {
    return static_cast<long>(fs::file_size(work_ / "MWORK" / file));
  }

  harness::ScratchDir dir_;
  fs::path wildcat_ = dir_ / "wildcat";
  fs::path pristine_ = dir_ / "pristine";
  fs::path work_ = dir_ / "calvex";
  std::vector<Pair> users_;
  Tree before_;     // as the repair leaves it when the conversion is refused
  Tree reference_;  // after one conversion, journal left out
};

TEST_F(Concurrency, OfTwoConversionsStartedTogetherOneConvertsAndTheOtherRefuses) {
  const std::string already =
      harness::banner() +
      "This ALLUSERS.DAT has already been converted into this Calvex tree, so nothing\nwas "
      "changed: " +
      (wildcat_ / "DATA" / "ALLUSERS.DAT").string() + "\n";
  long refused_busy = 0;
  long refused_as_converted = 0;
  for (int loop = 0; loop < loops; ++loop) {
    SCOPED_TRACE("loop " + std::to_string(loop));
    restore();
    Process first(KELDRAMO_EXE, args());
    Process second(KELDRAMO_EXE, args());
    const std::string outputs[] = {first.rest(), second.rest()};
    const int statuses[] = {first.wait(), second.wait()};
    int completions = 0;
    for (int i = 0; i < 2; ++i) {
      if (statuses[i] == 0) {
        ++completions;
        EXPECT_EQ(outputs[i], converted_output());
        continue;
      }
      EXPECT_EQ(statuses[i], 1) << outputs[i];
      if (outputs[i] == harness::banner() + busy) {
        ++refused_busy;
      } else {
        EXPECT_EQ(outputs[i], already);
        ++refused_as_converted;
      }
    }
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(harness::tree_differences(harness::read_tree(work_), reference_), "");
    if (HasFailure()) return;
  }
  // Else the loop never had two runs on the tree at once.
  EXPECT_GT(refused_busy, 0);
  const std::string summary = std::to_string(loops) + " pairs: " + std::to_string(refused_busy) +
                              " refused as busy, " + std::to_string(refused_as_converted) +
                              " refused as already converted";
  RecordProperty("outcomes", summary);
  std::cout << "[ together ] " << summary << "\n";
}

// Fails until keldramo-check takes the journal's lock: until `--repair`
// holds it for its whole read-then-write, a repair in the middle of a
// conversion rebuilds the indexes from a USERS.DAT that is still growing,
// and whichever index save comes last wins (ALIAS.IDX left short of the
// users the run wrote after the repair read). With the lock held, every
// repair here is refused and the conversion's indexes stand.
TEST_F(Concurrency, ARepairStartedDuringAConversionNeverLeavesAStaleIndex) {
  long repair_refused = 0;
  long conversion_refused = 0;
  long both_ran = 0;
  for (int loop = 0; loop < loops; ++loop) {
    SCOPED_TRACE("loop " + std::to_string(loop));
    restore();
    const fs::path users_dat = work_ / "MWORK" / "USERS.DAT";
    const auto start_size = static_cast<long>(fs::file_size(users_dat));
    Process conversion(KELDRAMO_EXE, args());
    // The repair comes at a different point of the run each time: in the
    // first half of the loops from before the first user is written to
    // after the last, in the second half over the run's last fifth, where a
    // repair that reads a USERS.DAT still growing saves after the run.
    const int half = loops / 2;
    const long permille =
        loop < half ? 1000L * loop / half : 800 + 200L * (loop - half) / (loops - half);
    const long wait_for = start_size + 256L * converted_users * permille / 1000;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (static_cast<long>(fs::file_size(users_dat)) < wait_for &&
           std::chrono::steady_clock::now() < limit)
      std::this_thread::yield();
    const RunResult repair = harness::run(KELDRAMO_CHECK_EXE, {"--repair", work_.string()});
    const std::string output = conversion.rest();
    const int status = conversion.wait();

    const bool converted = status == 0;
    const bool repaired = !contains(repair.output, busy);
    if (converted) {
      EXPECT_EQ(output, converted_output());
    } else {
      EXPECT_EQ(status, 1) << output;
      EXPECT_EQ(output, harness::banner() + busy);
    }
    if (!repaired) {
      EXPECT_NE(repair.status, 0) << repair.output;
    }
    EXPECT_TRUE(converted || repaired) << "both refused";
    repair_refused += converted && !repaired;
    conversion_refused += repaired && !converted;
    both_ran += converted && repaired;

    // Whatever ran, the tree is consistent and no index outgrew USERS.DAT.
    const RunResult check = harness::run(KELDRAMO_CHECK_EXE, {work_.string()});
    EXPECT_EQ(check.status, 0) << check.output << "\nthe repair said:\n" << repair.output;
    const long users = records_in("USERS.DAT") / 256;
    EXPECT_EQ(records_in("USERS.IDX"), 6 * users);
    EXPECT_EQ(records_in("ALIAS.IDX"), 6 * users);
    EXPECT_EQ(
        harness::tree_differences(harness::read_tree(work_), converted ? reference_ : before_), "");
    if (HasFailure()) return;
  }
  const std::string summary =
      std::to_string(loops) + " repairs during a conversion: " + std::to_string(repair_refused) +
      " repairs refused, " + std::to_string(conversion_refused) + " conversions refused, " +
      std::to_string(both_ran) + " both ran (the repair after the run)";
  RecordProperty("outcomes", summary);
  std::cout << "[ repair   ] " << summary << "\n";
}

}  // namespace
