// The converter under a power cut at every call of a run: what holds for
// every cut, whatever the run was doing when the power went.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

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

// What a reboot after the cut finds is either the complete run, journal
// complete, or a tree that --undo puts back as it was before the run (or,
// where the journal never said "running", one the run had not yet
// touched); and converting again from there gives the uninterrupted run.
void expect_every_cut_complete_or_undoable(const MemoryHost::Image& start) {
  const std::vector<std::string> convert{std::string(harness::memory_wildcat_dir), calvex_dir};
  const std::vector<std::string> undo{"--undo", calvex_dir};
  const std::string journal_key = MemoryHost::key_of(calvex_dir + "\\MWORK\\KELDRAMO.JNL");
  // The start as the comparison sees it: no journal there.
  const auto without_journal = [&](MemoryHost::Image image) {
    image.erase(journal_key);
    return image;
  };
  // The uninterrupted run.
  MemoryHost::Image reference;
  {
    MemoryHost host;
    host.restore(start);
    const harness::InProcessRun run = harness::run_converter(host, convert);
    ASSERT_EQ(run.status, 0) << run.output;
    reference = host.current_image();
  }
  std::map<std::string, int> outcomes;
  harness::for_every_cut(start, convert, [&](const Cut& cut) {
    SCOPED_TRACE("power cut at call " + std::to_string(cut.k) +
                 (cut.after_end ? ", after the run ended" : ""));
    const MemoryHost::Content* journal = file_in(cut.image, journal_key);
    const bool complete = journal && journal->size() > 11 && (*journal)[10] == std::byte{'C'} &&
                          (*journal)[11] == std::byte{'O'};
    if (complete) {
      ++outcomes["the complete run, journal complete"];
      EXPECT_EQ(cut.image, reference);
      return;
    }
    MemoryHost host;
    host.restore(cut.image);
    const harness::InProcessRun undone = harness::run_converter(host, undo);
    if (undone.status == 0) {
      ++outcomes["undone to the start"];
    } else {
      EXPECT_NE(undone.output.find("Nothing to undo"), std::string::npos) << undone.output;
      ++outcomes["not yet touched"];
    }
    EXPECT_EQ(without_journal(host.current_image()), without_journal(start));
    // A journal left is no journal: empty, or one still being written.
    const MemoryHost::Image left = host.current_image();
    if (const MemoryHost::Content* file = file_in(left, journal_key)) {
      EXPECT_TRUE(file->empty() || (file->size() > 11 && (*file)[10] == std::byte{'S'}))
          << "a journal that is neither running nor complete is left";
    }
    const harness::InProcessRun again = harness::run_converter(host, convert);
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(host.current_image(), reference);
  });
  for (const auto& [outcome, n] : outcomes) std::cout << "  " << n << " x " << outcome << "\n";
  EXPECT_GT(outcomes["the complete run, journal complete"], 0);
  EXPECT_GT(outcomes["undone to the start"], 0);
}

TEST(PowerCut, EveryCutLeavesTheCompleteRunOrOneThatUndoPutsBack) {
  const MemoryHost::Image start = harness::memory_trees(
      trees::wildcat_tree(trees::some_users(), {1}), trees::calvex_tree(trees::three_existing));
  expect_every_cut_complete_or_undoable(start);
}

TEST(PowerCut, AFileTheRunCreatesIsGoneAgainAfterAnUndo) {
  MemoryHost::Image start = harness::memory_trees(
      trees::wildcat_tree(trees::some_users(), {1}), trees::calvex_tree(trees::three_existing));
  start.erase(MemoryHost::key_of(calvex_dir + "\\MWORK\\USERS.SUP"));
  expect_every_cut_complete_or_undoable(start);
}

}  // namespace
