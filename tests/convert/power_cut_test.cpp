// The converter under a power cut at every call of a run, a conversion or
// an undo, with each case of what a disk keeps of the bytes that were not
// yet synced: what holds for every cut, whatever the run was doing when the
// power went.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/power_cut.h"
#include "support/trees.h"

namespace {

using harness::Cut;
using harness::file_in;
using keldramo::MemoryHost;

const std::string calvex_dir(harness::memory_calvex_dir);
const std::string journal_path = calvex_dir + "\\MWORK\\KELDRAMO.JNL";
const std::string journal_key = MemoryHost::key_of(journal_path);
const std::vector<std::string> convert{std::string(harness::memory_wildcat_dir), calvex_dir};
const std::vector<std::string> undo{"--undo", calvex_dir};
const std::vector<std::string> resume{"--resume", std::string(harness::memory_wildcat_dir),
                                      calvex_dir};

// Existing users and both indexes, a free slot among the WildCat users.
MemoryHost::Image usual_start() {
  return harness::memory_trees(trees::wildcat_tree(trees::some_users(), {1}),
                               trees::calvex_tree(trees::three_existing));
}

// The image without its journal: a tree as the comparison sees it.
MemoryHost::Image without_journal(MemoryHost::Image image) {
  image.erase(journal_key);
  return image;
}

bool says_complete(const MemoryHost::Content* journal) {
  return journal && journal->size() > 11 && (*journal)[10] == std::byte{'C'} &&
         (*journal)[11] == std::byte{'O'};
}

// A journal file that holds no journal: empty, one still being written
// ("starting"), or one whose header never reached the disk (zeros).
bool no_journal(const MemoryHost::Content& journal) {
  if (journal.size() < 12) return journal.empty();
  const auto zero = [](std::byte b) { return b == std::byte{0}; };
  return journal[10] == std::byte{'S'} || std::all_of(journal.begin(), journal.begin() + 12, zero);
}

// The converter run once on the image, uninterrupted.
struct Ran {
  harness::InProcessRun run;
  MemoryHost::Image after;
};
Ran run_on(const MemoryHost::Image& image, const std::vector<std::string>& args) {
  MemoryHost host;
  host.restore(image);
  Ran ran;
  ran.run = harness::run_converter(host, args);
  ran.after = host.current_image();
  return ran;
}

void print(const harness::UncutRun& whole, const std::map<std::string, int>& outcomes) {
  std::cout << "  cut at each of " << whole.calls << " calls and after the end, under "
            << harness::standard_cut_cases().size() << " cases; the images told apart:\n";
  for (const auto& [outcome, n] : outcomes) std::cout << "  " << n << " x " << outcome << "\n";
}

TEST(PowerCut, EveryCutLeavesTheSystemFilesAsTheyWere) {
  const MemoryHost::Image start = usual_start();
  const std::string system_files[] = {calvex_dir + "\\SYSDAT1.DAT",
                                      calvex_dir + "\\MWORK\\MCONF.DAT",
                                      calvex_dir + "\\MWORK\\FAREA.DAT"};
  std::set<unsigned long> cut_at;
  const harness::UncutRun whole = harness::for_every_cut(start, convert, [&](const Cut& cut) {
    cut_at.insert(cut.k);
    SCOPED_TRACE(harness::describe(cut));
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
  EXPECT_EQ(cut_at.size(), whole.calls + 1);
}

// What a reboot after the cut finds, and the sysop's way on from it, is one
// of these, told by the journal alone:
// - the journal there before the run, as it was (or none): the tree as it
//   was before the run;
// - this run's journal, complete: the tree of the uninterrupted run;
// - any other journal: --undo puts the tree back as it was before the run,
//   or says there is nothing to undo of a tree the run had not touched.
// Never a journal that blocks the sysop. Converting again from there gives
// the uninterrupted run. Returns each cut's outcome and the trees that
// --undo found to put back, for the loops over an undo.
struct Outcomes {
  std::map<std::string, int> counts;
  std::vector<MemoryHost::Image> undoable;  // interrupted runs, in the order cut
};

Outcomes expect_every_cut_complete_or_undoable(const MemoryHost::Image& start) {
  Outcomes outcomes;
  const MemoryHost::Content* former_journal = file_in(start, journal_key);
  // The uninterrupted run.
  const Ran reference = run_on(start, convert);
  EXPECT_EQ(reference.run.status, 0) << reference.run.output;
  if (reference.run.status != 0) return outcomes;
  const harness::UncutRun whole = harness::for_every_cut(start, convert, [&](const Cut& cut) {
    SCOPED_TRACE(harness::describe(cut));
    const MemoryHost::Content* journal = file_in(cut.image, journal_key);
    MemoryHost host;
    host.restore(cut.image);
    if (!journal || (former_journal && *journal == *former_journal)) {
      ++outcomes.counts["no journal yet, or the one from before: not yet touched"];
      EXPECT_EQ(harness::differences(cut.image, start), "");
    } else if (says_complete(journal)) {
      ++outcomes.counts["the complete run, journal complete"];
      EXPECT_EQ(harness::differences(cut.image, reference.after), "");
      return;
    } else {
      const harness::InProcessRun undone = harness::run_converter(host, undo);
      if (undone.status == 0) {
        ++outcomes.counts["undone to the start"];
        outcomes.undoable.push_back(cut.image);
      } else {
        EXPECT_NE(undone.output.find("Nothing to undo"), std::string::npos) << undone.output;
        ++outcomes.counts["not yet touched"];
      }
      EXPECT_EQ(
          harness::differences(without_journal(host.current_image()), without_journal(start)), "");
      // A journal left is no journal: empty, or one still being written.
      const MemoryHost::Image left = host.current_image();
      if (const MemoryHost::Content* file = file_in(left, journal_key)) {
        EXPECT_TRUE(no_journal(*file))
            << "a journal that is neither running nor complete is left: " << file->size()
            << " bytes, " << undone.output;
      }
    }
    const harness::InProcessRun again = harness::run_converter(host, convert);
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(harness::differences(host.current_image(), reference.after), "");
  });
  print(whole, outcomes.counts);
  EXPECT_GT(outcomes.counts["the complete run, journal complete"], 0);
  EXPECT_GT(outcomes.counts["undone to the start"], 0);
  return outcomes;
}

// A tree converted once already: its journal is the earlier run's,
// complete, and the WildCat tree is another one. Enough users that the
// journals span several of the disk's blocks, so that a cut can tear them.
MemoryHost::Image converted_once_before() {
  const Ran earlier = run_on(
      harness::memory_trees(
          trees::wildcat_tree(trees::numbered_users("EARLIER RUN", "Earlier Run", 3)),
          trees::calvex_tree(trees::numbered_existing(100))),
      convert);
  EXPECT_EQ(earlier.run.status, 0) << earlier.run.output;
  MemoryHost host;
  host.restore(earlier.after);
  harness::put_tree(host, harness::memory_wildcat_dir,
                    fixture::wildcat_files(trees::wildcat_tree(trees::some_users(), {1})));
  return host.durable_image();
}

struct StartCase {
  const char* name;
  MemoryHost::Image (*make)();
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

const StartCase start_cases[] = {
    {"UsersAndBothIndexes", usual_start},
    {"NoUsersSupYet",
     [] {
       MemoryHost::Image start = usual_start();
       start.erase(MemoryHost::key_of(calvex_dir + "\\MWORK\\USERS.SUP"));
       return start;
     }},
    {"AnEmptyJournalLeftBehind",
     [] {
       MemoryHost::Image start = usual_start();
       start[journal_key] = {};
       return start;
     }},
    {"ConvertedOnceBefore", converted_once_before},
    {"AFreshSystemWhoseUserFilesTheRunCreates",
     [] {
       MemoryHost::Image start = harness::memory_trees(
           trees::wildcat_tree(trees::some_users(), {1}), trees::calvex_tree({}));
       for (const char* name : {"USERS.DAT", "USERS.SUP", "USERS.IDX", "ALIAS.IDX", "MCONF.DAT",
                                "FAREA.DAT"})
         start.erase(MemoryHost::key_of(calvex_dir + "\\MWORK\\" + name));
       return start;
     }},
    {"ATornRecordEndsUsersDatAndUsersSupIsShort",
     [] {
       MemoryHost::Image start = usual_start();
       MemoryHost::Content& users = start.at(MemoryHost::key_of(calvex_dir + "\\MWORK\\USERS.DAT"));
       users.insert(users.end(), 100, std::byte{'A'});
       MemoryHost::Content& sup = start.at(MemoryHost::key_of(calvex_dir + "\\MWORK\\USERS.SUP"));
       sup.resize(sup.size() - 30);
       return start;
     }},
};

class EveryCut : public testing::TestWithParam<StartCase> {};

TEST_P(EveryCut, LeavesTheCompleteRunOrOneThatUndoPutsBack) {
  expect_every_cut_complete_or_undoable(GetParam().make());
}

INSTANTIATE_TEST_SUITE_P(PowerCut, EveryCut, testing::ValuesIn(start_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// An undo cut at any call, and then run again, puts back the tree from
// before the run byte for byte, with no journal; an undo the power let
// finish leaves that tree durably, so that no cut after it brings back a
// journal of users who are gone.
void expect_every_cut_of_an_undo_puts_back(const MemoryHost::Image& before,
                                           const MemoryHost::Image& converted) {
  const MemoryHost::Image earlier = without_journal(before);
  std::map<std::string, int> outcomes;
  const harness::UncutRun whole = harness::for_every_cut(converted, undo, [&](const Cut& cut) {
    SCOPED_TRACE(harness::describe(cut));
    if (cut.after_end || cut.image == earlier) {
      ++outcomes[cut.after_end ? "after the undo's end" : "already undone"];
      EXPECT_EQ(harness::differences(cut.image, earlier), "");
      return;
    }
    const Ran again = run_on(cut.image, undo);
    EXPECT_EQ(again.run.status, 0) << again.run.output;
    EXPECT_EQ(harness::differences(again.after, earlier), "");
    ++outcomes["undone again"];
  });
  EXPECT_EQ(whole.run.status, 0) << whole.run.output;
  EXPECT_EQ(harness::differences(whole.current, earlier), "");
  print(whole, outcomes);
  EXPECT_GT(outcomes["undone again"], 0);
}

TEST_P(EveryCut, OfAnUndoOfTheCompleteRunIsPutRightByUndoingAgain) {
  const MemoryHost::Image before = GetParam().make();
  const Ran converted = run_on(before, convert);
  ASSERT_EQ(converted.run.status, 0) << converted.run.output;
  expect_every_cut_of_an_undo_puts_back(before, converted.after);
}

TEST(PowerCut, EveryCutOfAnUndoOfAnInterruptedRunIsPutRightByUndoingAgain) {
  // The trees that interrupted runs left, with what each case kept: one
  // early in the users, one late, and one among the index saves.
  const MemoryHost::Image before = usual_start();
  const std::vector<MemoryHost::Image> interrupted =
      expect_every_cut_complete_or_undoable(before).undoable;
  ASSERT_GE(interrupted.size(), 3u);
  for (const std::size_t i : {std::size_t{0}, interrupted.size() / 2, interrupted.size() - 1}) {
    SCOPED_TRACE("interrupted run " + std::to_string(i) + " of " +
                 std::to_string(interrupted.size()));
    expect_every_cut_of_an_undo_puts_back(before, interrupted[i]);
  }
}

// After a cut of a conversion that left it unfinished, or of a resume of
// it, both ways on work from what the reboot finds: a resume gives the tree
// of the uninterrupted run, with a complete journal, and an undo (instead)
// the tree from before the run. A resume that finds USERS.DAT not as the run
// left it refuses with nothing changed, and the undo then still works.
// Returns the outcomes by name.
std::map<std::string, int> expect_resume_or_undo(const MemoryHost::Image& before,
                                                 const MemoryHost::Image& reference,
                                                 const MemoryHost::Image& image) {
  std::map<std::string, int> outcomes;
  if (says_complete(file_in(image, journal_key))) {
    ++outcomes["complete"];
    EXPECT_EQ(harness::differences(without_journal(image), without_journal(reference)), "");
  } else {
    const Ran resumed = run_on(image, resume);
    if (resumed.run.status == 0) {
      ++outcomes["resumed to the uninterrupted run"];
      EXPECT_EQ(harness::differences(resumed.after, reference), "");
    } else {
      ++outcomes["resume refused, nothing changed"];
      EXPECT_NE(resumed.run.output.find("so nothing was changed"), std::string::npos)
          << resumed.run.output;
      EXPECT_EQ(harness::differences(resumed.after, image), "");
    }
  }
  const Ran undone = run_on(image, undo);
  EXPECT_EQ(undone.run.status, 0) << undone.run.output;
  EXPECT_EQ(harness::differences(undone.after, without_journal(before)), "");
  return outcomes;
}

TEST(PowerCut, EveryCutOfAConversionLeavesATreeThatAResumeFinishes) {
  const MemoryHost::Image before = usual_start();
  const Ran reference = run_on(before, convert);
  ASSERT_EQ(reference.run.status, 0) << reference.run.output;
  std::map<std::string, int> outcomes;
  for (const MemoryHost::Image& image : expect_every_cut_complete_or_undoable(before).undoable) {
    for (const auto& [outcome, n] : expect_resume_or_undo(before, reference.after, image))
      outcomes[outcome] += n;
  }
  for (const auto& [outcome, n] : outcomes) std::cout << "  " << n << " x " << outcome << "\n";
  EXPECT_GT(outcomes["resumed to the uninterrupted run"], 0);
}

TEST(PowerCut, EveryCutOfAResumeLeavesATreeThatAResumeOrAnUndoPutsRight) {
  // Interrupted runs a resume finishes: one early in the users, one late,
  // and one among the index saves.
  const MemoryHost::Image before = usual_start();
  const Ran reference = run_on(before, convert);
  ASSERT_EQ(reference.run.status, 0) << reference.run.output;
  std::vector<MemoryHost::Image> resumable;
  for (const MemoryHost::Image& image : expect_every_cut_complete_or_undoable(before).undoable)
    if (run_on(image, resume).run.status == 0) resumable.push_back(image);
  ASSERT_GE(resumable.size(), 3u);
  for (const std::size_t i : {std::size_t{0}, resumable.size() / 2, resumable.size() - 1}) {
    SCOPED_TRACE("interrupted run " + std::to_string(i) + " of " +
                 std::to_string(resumable.size()));
    std::map<std::string, int> outcomes;
    const harness::UncutRun whole =
        harness::for_every_cut(resumable[i], resume, [&](const Cut& cut) {
          SCOPED_TRACE(harness::describe(cut));
          for (const auto& [outcome, n] : expect_resume_or_undo(before, reference.after, cut.image))
            outcomes[outcome] += n;
        });
    EXPECT_EQ(whole.run.status, 0) << whole.run.output;
    print(whole, outcomes);
  }
}

// A run the power stopped among its users, as the disk can leave it: the
// records it wrote (`written` of them) and after them `zeros` records whose
// length reached the disk but not their data. The journal says running; the
// indexes are still the ones from before.
struct ZeroRecordsCase {
  const char* name;
  std::size_t written;
  std::size_t zeros;
};

void PrintTo(const ZeroRecordsCase& c, std::ostream* os) { *os << c.name; }

class ZeroRecords : public testing::TestWithParam<ZeroRecordsCase> {};

TEST_P(ZeroRecords, AfterTheConvertedOnesAreTakenBackByUndo) {
  const ZeroRecordsCase& c = GetParam();
  const MemoryHost::Image before = usual_start();
  const Ran complete = run_on(before, convert);
  ASSERT_EQ(complete.run.status, 0) << complete.run.output;
  MemoryHost::Image cut = complete.after;
  MemoryHost::Content& journal = cut.at(journal_key);
  journal[10] = std::byte{'R'};  // the state, outside the checksum
  journal[11] = std::byte{'U'};
  const std::string users_key = MemoryHost::key_of(calvex_dir + "\\MWORK\\USERS.DAT");
  MemoryHost::Content& users = cut.at(users_key);
  const std::size_t there_before = before.at(users_key).size();
  ASSERT_LE(there_before + (c.written + c.zeros) * 256, users.size());
  users.resize(there_before + c.written * 256);
  users.resize(users.size() + c.zeros * 256);  // zero bytes
  for (const char* index : {"\\MWORK\\USERS.IDX", "\\MWORK\\ALIAS.IDX"}) {
    const std::string key = MemoryHost::key_of(calvex_dir + index);
    cut[key] = before.at(key);
  }

  const Ran undone = run_on(cut, undo);
  EXPECT_EQ(undone.run.status, 0) << undone.run.output;
  EXPECT_EQ(harness::differences(undone.after, before), "");
}

INSTANTIATE_TEST_SUITE_P(PowerCut, ZeroRecords,
                         testing::Values(ZeroRecordsCase{"OneAfterTwoWritten", 2, 1},
                                         ZeroRecordsCase{"ThreeAfterOneWritten", 1, 3},
                                         ZeroRecordsCase{"AllFourNothingWritten", 0, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// A journal whose length reached the disk and none of its data is no
// journal: undo has nothing to undo and changes nothing, and the run
// converts over it.
TEST(PowerCut, AJournalOfZeroBytesIsNoJournal) {
  for (const std::size_t length : {std::size_t{12}, std::size_t{150}, std::size_t{2000}}) {
    SCOPED_TRACE(std::to_string(length) + " zero bytes");
    MemoryHost::Image start = usual_start();
    start[journal_key] = MemoryHost::Content(length);
    const Ran undone = run_on(start, undo);
    EXPECT_EQ(undone.run.status, 1);
    EXPECT_NE(undone.run.output.find("Nothing to undo"), std::string::npos) << undone.run.output;
    EXPECT_EQ(harness::differences(undone.after, start), "");
    const Ran converted = run_on(start, convert);
    EXPECT_EQ(converted.run.status, 0) << converted.run.output;
    EXPECT_EQ(harness::differences(converted.after, run_on(usual_start(), convert).after), "");
  }
}

}  // namespace
