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
const std::string users_key = MemoryHost::key_of(calvex_dir + "\\MWORK\\USERS.DAT");
const std::string sup_key = MemoryHost::key_of(calvex_dir + "\\MWORK\\USERS.SUP");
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
using Ran = harness::ImageRun;
Ran run_on(const MemoryHost::Image& image, const std::vector<std::string>& args) {
  return harness::run_converter_on(image, args);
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
  EXPECT_NE(whole.run.output.find(trees::converted_lines(trees::some_users())), std::string::npos)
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

// The WildCat tree of the conversion before, where the start has one.
const std::string earlier_wildcat_dir = "C:\\EARLIER";
const std::vector<std::string> convert_earlier{earlier_wildcat_dir, calvex_dir};

// What a cut before this run's journal was durable left of the conversion
// before: its ALLUSERS.DAT is still known as converted, and --undo still
// takes it back (on a copy of the image, which the loop goes on with).
void expect_the_conversion_before_undoable(const MemoryHost::Image& image) {
  MemoryHost host;
  host.restore(image);
  const harness::InProcessRun again = harness::run_converter(host, convert_earlier);
  EXPECT_EQ(again.status, 1) << again.output;
  EXPECT_NE(again.output.find("This ALLUSERS.DAT has already been converted"), std::string::npos)
      << again.output;
  const harness::InProcessRun undone = harness::run_converter(host, undo);
  EXPECT_EQ(undone.status, 0) << undone.output;
  EXPECT_NE(undone.output.find("Undone: 3 converted users"), std::string::npos) << undone.output;
}

Outcomes expect_every_cut_complete_or_undoable(const MemoryHost::Image& start) {
  Outcomes outcomes;
  const MemoryHost::Content* former_journal = file_in(start, journal_key);
  const bool former_complete = says_complete(former_journal);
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
      if (former_complete) expect_the_conversion_before_undoable(cut.image);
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
        // Only where there was no conversion before to undo.
        EXPECT_FALSE(former_complete) << "the undo of the conversion before is lost";
        ++outcomes.counts["not yet touched"];
      }
      EXPECT_EQ(harness::differences(without_journal(host.current_image()), without_journal(start)),
                "");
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
  const Ran earlier =
      run_on(harness::memory_trees(
                 trees::wildcat_tree(trees::numbered_users("EARLIER RUN", "Earlier Run", 3)),
                 trees::calvex_tree(trees::numbered_existing(100))),
             convert);
  EXPECT_EQ(earlier.run.status, 0) << earlier.run.output;
  MemoryHost host;
  host.restore(earlier.after);
  harness::put_tree(host, earlier_wildcat_dir,
                    fixture::wildcat_files(trees::wildcat_tree(
                        trees::numbered_users("EARLIER RUN", "Earlier Run", 3))));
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
    // One user only: no later user's record fills in the supplementary
    // record of the first, which a cut between its two records left out.
    {"OneUserToConvert",
     [] {
       return harness::memory_trees(trees::wildcat_tree({trees::some_users().front()}),
                                    trees::calvex_tree(trees::three_existing));
     }},
    {"AFreshSystemWhoseUserFilesTheRunCreates",
     [] {
       MemoryHost::Image start = harness::memory_trees(
           trees::wildcat_tree(trees::some_users(), {1}), trees::calvex_tree({}));
       for (const char* name :
            {"USERS.DAT", "USERS.SUP", "USERS.IDX", "ALIAS.IDX", "MCONF.DAT", "FAREA.DAT"})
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

bool says_undoing(const MemoryHost::Content* journal) {
  return journal && journal->size() > 11 && (*journal)[10] == std::byte{'U'} &&
         (*journal)[11] == std::byte{'N'};
}

// A tree an undo half put back: keldramo-check, a run, its dry run and a
// resume each name the undo that finishes it, and change nothing.
void expect_the_undo_named(const MemoryHost::Image& image) {
  const std::string undo_line = "keldramo --undo " + harness::shell_word(calvex_dir);
  // The repair too leaves such a tree to the undo.
  for (const bool repair : {false, true}) {
    SCOPED_TRACE(repair ? "keldramo-check --repair" : "keldramo-check");
    MemoryHost host;
    host.restore(image);
    const harness::InProcessRun check =
        harness::run_check(host, repair ? std::vector<std::string>{"--repair", calvex_dir}
                                        : std::vector<std::string>{calvex_dir});
    EXPECT_EQ(check.status, 1) << check.output;
    EXPECT_TRUE(check.output.ends_with(
        "KELDRAMO.JNL: an undo of the last conversion into this tree did not finish.\n"
        "To finish it:\n    " +
        undo_line + "\n"))
        << check.output;
    EXPECT_EQ(check.output.find("Consistent"), std::string::npos) << check.output;
    EXPECT_EQ(check.output.find("--repair"), std::string::npos) << check.output;
    EXPECT_EQ(harness::differences(host.current_image(), image), "");
  }
  const std::string refused =
      "An undo of the last conversion into this Calvex tree did not finish, so nothing\nwas "
      "changed.\nTo finish it:\n    " +
      undo_line + "\n";
  const std::string wildcat(harness::memory_wildcat_dir);
  const std::vector<std::vector<std::string>> commands = {
      convert, {"--dry-run", wildcat, calvex_dir}, resume};
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args.front());
    const Ran ran = run_on(image, args);
    EXPECT_EQ(ran.run.status, 1);
    EXPECT_TRUE(ran.run.output.ends_with(refused)) << ran.run.output;
    EXPECT_EQ(harness::differences(ran.after, image), "");
  }
}

// An undo cut at any call, and then run again, puts back the tree from
// before the run byte for byte, with no journal; an undo the power let
// finish leaves that tree durably, so that no cut after it brings back a
// journal of users who are gone. No cut finds anything of the tree changed
// but under a journal that says an undo is under way, and each such tree
// names the undo to finish it.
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
    if (says_undoing(file_in(cut.image, journal_key))) {
      ++outcomes["undoing, the undo named"];
      expect_the_undo_named(cut.image);
    } else {
      EXPECT_EQ(harness::differences(without_journal(cut.image), without_journal(converted)), "")
          << "the tree changed before its journal said an undo was under way";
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
  EXPECT_GT(outcomes["undoing, the undo named"], 0);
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
// it, every way on works from what the reboot finds: a resume gives the
// tree of the uninterrupted run, with a complete journal, and an undo after
// it the tree from before the run; a repair keeps what the run wrote and a
// resume after it finishes the same; an undo instead gives the tree from
// before. Only where the cut left no journal to finish is a resume refused,
// with nothing changed. Returns the outcomes by name.
std::map<std::string, int> expect_resume_or_undo(const MemoryHost::Image& before,
                                                 const MemoryHost::Image& reference,
                                                 const MemoryHost::Image& image) {
  std::map<std::string, int> outcomes;
  const MemoryHost::Content* journal = file_in(image, journal_key);
  if (says_complete(journal)) {
    ++outcomes["complete"];
    EXPECT_EQ(harness::differences(without_journal(image), without_journal(reference)), "");
  } else if (!journal || no_journal(*journal)) {
    const Ran resumed = run_on(image, resume);
    ++outcomes["no journal to finish"];
    EXPECT_EQ(resumed.run.status, 1) << resumed.run.output;
    EXPECT_NE(resumed.run.output.find("so nothing was changed"), std::string::npos)
        << resumed.run.output;
    EXPECT_EQ(harness::differences(resumed.after, image), "");
  } else {
    ++outcomes["resumed to the uninterrupted run"];
    const Ran resumed = run_on(image, resume);
    EXPECT_EQ(resumed.run.status, 0) << resumed.run.output;
    EXPECT_EQ(harness::differences(resumed.after, reference), "");
    const Ran undone = run_on(resumed.after, undo);
    EXPECT_EQ(undone.run.status, 0) << undone.run.output;
    EXPECT_EQ(harness::differences(undone.after, without_journal(before)), "");

    MemoryHost host;
    host.restore(image);
    const harness::InProcessRun repaired = harness::run_check(host, {"--repair", calvex_dir});
    const Ran finished = run_on(host.current_image(), resume);
    if (!file_in(image, users_key)) {
      // The run created USERS.DAT and the cut lost it: the repair has no
      // users to keep, says so and changes nothing; the resume starts over.
      ++outcomes["repair refused: no USERS.DAT"];
      EXPECT_EQ(repaired.status, 2) << repaired.output;
      EXPECT_EQ(repaired.output.rfind("Unable to open: USERS.DAT", 0), 0u) << repaired.output;
      EXPECT_EQ(harness::differences(host.current_image(), image), "");
      EXPECT_EQ(finished.run.status, 0) << finished.run.output;
      EXPECT_EQ(harness::differences(finished.after, reference), "") << finished.run.output;
    } else if (repaired.output.find("To convert the others") == std::string::npos) {
      EXPECT_NE(repaired.output.find("are kept"), std::string::npos) << repaired.output;
      // The repair kept every user: nothing is left to resume, and only the
      // journal's count of WildCat records read (unknown to a repair) is not
      // the uninterrupted run's.
      ++outcomes["repair kept every user"];
      EXPECT_EQ(finished.run.status, 1) << repaired.output << finished.run.output;
      EXPECT_NE(finished.run.output.find("is complete, so\nnothing was changed"), std::string::npos)
          << finished.run.output;
      EXPECT_EQ(harness::differences(without_journal(finished.after), without_journal(reference)),
                "")
          << repaired.output;
    } else {
      EXPECT_NE(repaired.output.find("are kept"), std::string::npos) << repaired.output;
      ++outcomes["repaired, then resumed to the uninterrupted run"];
      EXPECT_EQ(finished.run.status, 0) << repaired.output << finished.run.output;
      EXPECT_EQ(harness::differences(finished.after, reference), "")
          << repaired.output << finished.run.output;
    }
    const Ran taken_back = run_on(finished.after, undo);
    EXPECT_EQ(taken_back.run.status, 0) << repaired.output << taken_back.run.output;
    EXPECT_EQ(harness::differences(taken_back.after, without_journal(before)), "")
        << repaired.output;
  }
  const Ran undone = run_on(image, undo);
  EXPECT_EQ(undone.run.status, 0) << undone.run.output;
  EXPECT_EQ(harness::differences(undone.after, without_journal(before)), "");
  return outcomes;
}

TEST_P(EveryCut, OfAConversionLeavesATreeThatAResumeFinishes) {
  const MemoryHost::Image before = GetParam().make();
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
// length reached the disk but not their data.
struct ZeroRecordsCase {
  const char* name;
  std::size_t written;
  std::size_t zeros;
};

void PrintTo(const ZeroRecordsCase& c, std::ostream* os) { *os << c.name; }

// The tests below start from the usual tree and its uninterrupted
// conversion (`complete`).
class CutMidRun : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(complete.run.status, 0) << complete.run.output; }
  const MemoryHost::Image before = usual_start();
  const Ran complete = run_on(before, convert);
};

class ZeroRecords : public CutMidRun, public testing::WithParamInterface<ZeroRecordsCase> {};

constexpr std::size_t user_size = 256;
constexpr std::size_t sup_size = 56;  // of the usual start's tree

// The tree of a conversion of usual_start() that the power stopped after
// `written` of its users, with `zeros` records of zero bytes after them (and
// as many supplementary records as user records): the journal says
// running, the indexes are still the ones from before.
MemoryHost::Image cut_with_zeros(const MemoryHost::Image& before, const MemoryHost::Image& complete,
                                 std::size_t written, std::size_t zeros) {
  MemoryHost::Image cut = complete;
  MemoryHost::Content& journal = cut.at(journal_key);
  journal[10] = std::byte{'R'};  // the state, outside the checksum
  journal[11] = std::byte{'U'};
  MemoryHost::Content& users = cut.at(users_key);
  const std::size_t there_before = before.at(users_key).size();
  EXPECT_LE(there_before + (written + zeros) * user_size, users.size());
  users.resize(there_before + written * user_size);
  users.resize(users.size() + zeros * user_size);  // zero bytes
  cut.at(sup_key).resize(users.size() / user_size * sup_size);
  for (const char* index : {"\\MWORK\\USERS.IDX", "\\MWORK\\ALIAS.IDX"}) {
    const std::string key = MemoryHost::key_of(calvex_dir + index);
    cut[key] = before.at(key);
  }
  return cut;
}

// keldramo-check with these arguments on the image, in place.
harness::InProcessRun check_on(MemoryHost::Image& image, const std::vector<std::string>& args) {
  MemoryHost host;
  host.restore(image);
  harness::InProcessRun ran = harness::run_check(host, args);
  image = host.current_image();
  return ran;
}

// A resume of the tree finishes the conversion to `complete`, the
// uninterrupted run's tree, and an undo then gives `before` back; the
// resume's output.
std::string expect_resumed_then_undone(const MemoryHost::Image& tree,
                                       const MemoryHost::Image& complete,
                                       const MemoryHost::Image& before) {
  const Ran resumed = run_on(tree, resume);
  EXPECT_EQ(resumed.run.status, 0) << resumed.run.output;
  EXPECT_EQ(harness::differences(resumed.after, complete), "") << resumed.run.output;
  const Ran undone = run_on(resumed.after, undo);
  EXPECT_EQ(undone.run.status, 0) << undone.run.output;
  EXPECT_EQ(harness::differences(undone.after, without_journal(before)), "");
  return resumed.run.output;
}

TEST_P(ZeroRecords, AfterTheConvertedOnesAreTakenBackByUndo) {
  const ZeroRecordsCase& c = GetParam();
  const MemoryHost::Image cut = cut_with_zeros(before, complete.after, c.written, c.zeros);

  const Ran undone = run_on(cut, undo);
  EXPECT_EQ(undone.run.status, 0) << undone.run.output;
  EXPECT_EQ(harness::differences(undone.after, before), "");
}

// The resume writes its first user over the first zero record, and the
// whole conversion is then one that undo takes back.
TEST_P(ZeroRecords, AreWhereAResumeWritesOn) {
  const ZeroRecordsCase& c = GetParam();
  const MemoryHost::Image cut = cut_with_zeros(before, complete.after, c.written, c.zeros);

  const std::string output = expect_resumed_then_undone(cut, complete.after, before);
  EXPECT_NE(output.find("Resuming: " + std::to_string(c.written) +
                        " of 4 users were converted before; converting the other " +
                        std::to_string(4 - c.written) + "\n"),
            std::string::npos)
      << output;
}

// The repair cuts the zero records away (USERS.SUP after them too), keeps
// the users before them and says how many those are; a resume then
// finishes the conversion.
TEST_P(ZeroRecords, AreCutByARepairAndAResumeThenFinishes) {
  const ZeroRecordsCase& c = GetParam();
  MemoryHost::Image tree = cut_with_zeros(before, complete.after, c.written, c.zeros);

  const harness::InProcessRun repaired = check_on(tree, {"--repair", calvex_dir});
  const std::string cut_line = "USERS.DAT: " + std::to_string(c.zeros) +
                               (c.zeros == 1 ? " record" : " records") + " after record " +
                               std::to_string(3 + c.written) +
                               ", places of the conversion that did not finish that a power "
                               "cut left never written, cut away\n";
  EXPECT_EQ(repaired.output.rfind(cut_line, 0), 0u) << repaired.output;
  EXPECT_NE(repaired.output.find("are kept (" + std::to_string(c.written) +
                                 " of 4).\nTo convert the others:\n    keldramo --resume"),
            std::string::npos)
      << repaired.output;
  EXPECT_EQ(repaired.output.find("the same name as"), std::string::npos) << repaired.output;
  EXPECT_EQ(tree.at(users_key).size(), (3 + c.written) * user_size);
  EXPECT_EQ(tree.at(sup_key).size(), (3 + c.written) * sup_size);
  const std::size_t kept = (3 + c.written) * user_size;
  EXPECT_TRUE(std::equal(tree.at(users_key).begin(), tree.at(users_key).end(),
                         complete.after.at(users_key).begin(),
                         complete.after.at(users_key).begin() + static_cast<long>(kept)));

  expect_resumed_then_undone(tree, complete.after, before);
}

// Without a journal that says a run did not finish, the zero records are
// nobody's to cut: the repair leaves USERS.DAT as it is.
TEST_P(ZeroRecords, AreLeftAsTheyAreByARepairWithoutAnUnfinishedRun) {
  const ZeroRecordsCase& c = GetParam();
  const MemoryHost::Image unfinished = cut_with_zeros(before, complete.after, c.written, c.zeros);
  MemoryHost::Image finished = unfinished;
  finished.at(journal_key) = complete.after.at(journal_key);  // says complete
  MemoryHost::Image no_journal_at_all = unfinished;
  no_journal_at_all.erase(journal_key);
  for (MemoryHost::Image* tree : {&finished, &no_journal_at_all}) {
    SCOPED_TRACE(tree == &finished ? "a complete journal" : "no journal");
    const MemoryHost::Content users = tree->at(users_key);
    const harness::InProcessRun repaired = check_on(*tree, {"--repair", calvex_dir});
    EXPECT_EQ(repaired.output.find("cut away"), std::string::npos) << repaired.output;
    EXPECT_EQ(tree->at(users_key), users);
  }
}

INSTANTIATE_TEST_SUITE_P(PowerCut, ZeroRecords,
                         testing::Values(ZeroRecordsCase{"OneAfterTwoWritten", 2, 1},
                                         ZeroRecordsCase{"ThreeAfterOneWritten", 1, 3},
                                         ZeroRecordsCase{"AllFourNothingWritten", 0, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// A user record no conversion wrote: the first user there before it, as a
// node that added it with that name would leave it.
MemoryHost::Content foreign_record(const MemoryHost::Image& before) {
  const MemoryHost::Content& users = before.at(users_key);
  return MemoryHost::Content(users.begin(), users.begin() + user_size);
}

void put_record(MemoryHost::Image& image, std::size_t n, const MemoryHost::Content& record) {
  MemoryHost::Content& users = image.at(users_key);
  if (users.size() < n * user_size) users.resize(n * user_size);
  std::copy(record.begin(), record.end(), users.begin() + static_cast<long>((n - 1) * user_size));
}

// A node's user among the zero records is a user: the resume refuses,
// naming its record, and changes nothing; the repair keeps it, and cuts
// only the zero records after it.
TEST_F(CutMidRun, ANodesUserAmongZeroRecordsIsStillRefused) {
  struct Row {
    const char* where;
    std::size_t written;      // by the run, from record 4 on
    std::size_t zeros;        // after them
    std::size_t node_record;  // where the node's user is
    std::size_t cut;          // zero records the repair cuts after it
  };
  for (const Row row : {Row{"after the zero records", 1, 2, 7, 0},
                        Row{"in the first zero record's place", 1, 2, 5, 1},
                        Row{"between zero records", 0, 4, 5, 2}}) {
    SCOPED_TRACE(row.where);
    MemoryHost::Image tree = cut_with_zeros(before, complete.after, row.written, row.zeros);
    put_record(tree, row.node_record, foreign_record(before));
    const Ran resumed = run_on(tree, resume);
    EXPECT_EQ(resumed.run.status, 1);
    EXPECT_NE(resumed.run.output.find("so nothing was\nchanged: record " +
                                      std::to_string(row.node_record) +
                                      " is not the user the conversion wrote there"),
              std::string::npos)
        << resumed.run.output;
    EXPECT_EQ(harness::differences(resumed.after, tree), "");
    MemoryHost::Content users = tree.at(users_key);
    const harness::InProcessRun repaired = check_on(tree, {"--repair", calvex_dir});
    if (row.cut == 0) {
      EXPECT_EQ(repaired.output.find("cut away"), std::string::npos) << repaired.output;
    } else {
      EXPECT_EQ(repaired.output.rfind("USERS.DAT: " + std::to_string(row.cut) +
                                          (row.cut == 1 ? " record" : " records") +
                                          " after record " + std::to_string(row.node_record) + ", ",
                                      0),
                0u)
          << repaired.output;
    }
    users.resize(users.size() - row.cut * user_size);
    EXPECT_EQ(tree.at(users_key), users);
  }
}

// Zero records past every place the run had to write are none of its:
// the resume refuses, naming how many records there are.
TEST_F(CutMidRun, ZeroRecordsPastThePlacesOfTheRunAreRefused) {
  MemoryHost::Image tree = cut_with_zeros(before, complete.after, 1, 3);
  tree.at(users_key).resize(tree.at(users_key).size() + user_size);
  const Ran resumed = run_on(tree, resume);
  EXPECT_EQ(resumed.run.status, 1);
  EXPECT_NE(resumed.run.output.find("so nothing was\nchanged: it holds 5 users after the 3 there "
                                    "before the conversion, which had\nonly 4 to write"),
            std::string::npos)
      << resumed.run.output;
  EXPECT_EQ(harness::differences(resumed.after, tree), "");
}

// A sysop's interrupt, seen at the `at`-th look.
class InterruptsAt : public keldramo::ForwardingHost {
 public:
  InterruptsAt(keldramo::Host& inner, int at) : ForwardingHost(inner), at_(at) {}
  bool interrupt_pending() override { return ++looks_ >= at_; }

 private:
  int at_;
  int looks_ = 0;
};

// A run that stopped with a message records how far it got; a power cut
// right after can still leave the last users it wrote as zero records. The
// resume starts at the first of them, and the repair cuts them and keeps
// only the users before them, so that a resume after it finishes too.
TEST_F(CutMidRun, ZeroRecordsAmongTheUsersARunRecordedAsWrittenAreWrittenAgain) {
  MemoryHost memory;
  memory.restore(before);
  // Seven looks before anything is written (one per WildCat record in the
  // first pass, one after the checks, one before the journal), then the
  // fifth of the writes: before the last WildCat record, after three users
  // (the second record is a free slot).
  InterruptsAt host(memory, 7 + 5);
  const harness::InProcessRun stopped = harness::run_converter(host, convert);
  ASSERT_EQ(stopped.status, 1) << stopped.output;
  MemoryHost::Image tree = memory.current_image();
  ASSERT_EQ(tree.at(users_key).size(), 6 * user_size) << stopped.output;
  MemoryHost::Content& users = tree.at(users_key);
  std::fill(users.begin() + 4 * user_size, users.end(), std::byte{0});  // users 2 and 3

  expect_resumed_then_undone(tree, complete.after, before);

  const harness::InProcessRun repaired = check_on(tree, {"--repair", calvex_dir});
  EXPECT_EQ(repaired.output.rfind("USERS.DAT: 2 records after record 4, ", 0), 0u)
      << repaired.output;
  EXPECT_NE(repaired.output.find("are kept (1 of 4)"), std::string::npos) << repaired.output;
  expect_resumed_then_undone(tree, complete.after, before);
}

// A resume stops short of USERS.DAT's users the run recorded as written
// (the file cut back since, by a restore or by hand): refused, since the
// users it would write again were written, and nothing is changed.
TEST_F(CutMidRun, AResumeOverFewerUsersThanTheRunRecordedIsRefused) {
  MemoryHost memory;
  memory.restore(before);
  InterruptsAt host(memory, 7 + 5);  // after three users, as above
  ASSERT_EQ(harness::run_converter(host, convert).status, 1);
  MemoryHost::Image tree = memory.current_image();
  ASSERT_EQ(tree.at(users_key).size(), 6 * user_size);
  tree.at(users_key).resize(5 * user_size);
  const Ran resumed = run_on(tree, resume);
  EXPECT_EQ(resumed.run.status, 1);
  EXPECT_NE(resumed.run.output.find("so nothing was\nchanged: it holds 2 users after the 3 there "
                                    "before the conversion, which had\nwritten 3"),
            std::string::npos)
      << resumed.run.output;
  EXPECT_EQ(harness::differences(resumed.after, tree), "");
}

// A resume of a run that stopped and recorded how far it got, cut at any
// call: the progress recorded is the stopped run's, not the resume's, so
// the resume marks it unknown before it writes; every cut is then put
// right by a resume or by an undo, as a cut of the first run is.
TEST_F(CutMidRun, EveryCutOfAResumeAfterARecordedStopIsPutRight) {
  MemoryHost memory;
  memory.restore(before);
  InterruptsAt host(memory, 7 + 3);  // after the first user, as above
  const harness::InProcessRun stopped = harness::run_converter(host, convert);
  ASSERT_EQ(stopped.status, 1) << stopped.output;
  const MemoryHost::Image tree = memory.current_image();
  ASSERT_EQ(tree.at(users_key).size(), 4 * user_size) << stopped.output;
  std::map<std::string, int> outcomes;
  const harness::UncutRun whole = harness::for_every_cut(tree, resume, [&](const Cut& cut) {
    SCOPED_TRACE(harness::describe(cut));
    for (const auto& [outcome, n] : expect_resume_or_undo(before, complete.after, cut.image))
      outcomes[outcome] += n;
  });
  EXPECT_EQ(whole.run.status, 0) << whole.run.output;
  EXPECT_GT(outcomes["resumed to the uninterrupted run"], 0);
  print(whole, outcomes);
}

// Bytes after the zero records that are not zero (the start of a record
// someone else was writing) keep the repair from cutting anything.
TEST_F(CutMidRun, ARepairCutsNoZeroRecordsBeforeATornRecordThatIsNotZero) {
  MemoryHost::Image tree = cut_with_zeros(before, complete.after, 1, 2);
  MemoryHost::Content& users = tree.at(users_key);
  users.insert(users.end(), 100, std::byte{'A'});
  const MemoryHost::Content kept = users;
  const harness::InProcessRun repaired = check_on(tree, {"--repair", calvex_dir});
  EXPECT_EQ(repaired.output.find("cut away"), std::string::npos) << repaired.output;
  EXPECT_EQ(tree.at(users_key), kept);
}

// Where the blocks that survived the cut hold a later user of the run but
// not an earlier one, the zero record before it is where the resume writes
// on: it writes the later one again, as it was. The repair cuts both and
// keeps the user before them.
TEST_F(CutMidRun, AZeroRecordBeforeTheRunsOwnUserIsWhereTheResumeWritesOn) {
  MemoryHost::Image tree = cut_with_zeros(before, complete.after, 1, 2);
  const MemoryHost::Content& all = complete.after.at(users_key);
  put_record(tree, 6,
             MemoryHost::Content(all.begin() + 5 * user_size, all.begin() + 6 * user_size));

  expect_resumed_then_undone(tree, complete.after, before);

  const harness::InProcessRun repaired = check_on(tree, {"--repair", calvex_dir});
  EXPECT_EQ(repaired.output.rfind("USERS.DAT: 2 records after record 4, ", 0), 0u)
      << repaired.output;
  EXPECT_NE(repaired.output.find("are kept (1 of 4)"), std::string::npos) << repaired.output;
  EXPECT_EQ(tree.at(users_key).size(), 4 * user_size);
  expect_resumed_then_undone(tree, complete.after, before);
}

// A node that appends a user while a resume writes over the zero records
// puts it after them: the resume stops at the next record, under its lock,
// with the node's user kept and nothing written over it.
class AppendsAtALock : public keldramo::ForwardingHost {
 public:
  AppendsAtALock(keldramo::Host& inner, std::uint64_t at, MemoryHost::Content record)
      : ForwardingHost(inner), at_(at), record_(std::move(record)) {}
  keldramo::OpenResult open(std::string_view dos_path, keldramo::OpenKind kind) override {
    const keldramo::OpenResult opened = ForwardingHost::open(dos_path, kind);
    if (opened.handle != keldramo::no_handle && dos_path.ends_with("\\MWORK\\USERS.DAT")) {
      users_path_ = dos_path;
      users_handles_.insert(opened.handle);
    }
    return opened;
  }
  int lock_region(keldramo::Handle handle, std::uint64_t offset, std::uint64_t length,
                  keldramo::LockKind kind) override {
    if (!appended_ && users_handles_.contains(handle) && offset == at_ &&
        kind == keldramo::LockKind::exclusive) {
      appended_ = true;
      const keldramo::OpenResult node =
          ForwardingHost::open(users_path_, keldramo::OpenKind::read_write);
      const std::int64_t end = ForwardingHost::file_length(node.handle);
      ForwardingHost::write_at(node.handle, record_, static_cast<std::uint64_t>(end));
      ForwardingHost::close(node.handle);
    }
    return ForwardingHost::lock_region(handle, offset, length, kind);
  }
  int close(keldramo::Handle handle) override {
    users_handles_.erase(handle);
    return ForwardingHost::close(handle);
  }
  bool appended() const { return appended_; }

 private:
  std::uint64_t at_;
  MemoryHost::Content record_;
  std::string users_path_;
  std::set<keldramo::Handle> users_handles_;
  bool appended_ = false;
};

TEST_F(CutMidRun, ANodesUserAppendedWhileAResumeWritesOverZeroRecordsStopsIt) {
  const MemoryHost::Image tree = cut_with_zeros(before, complete.after, 1, 2);
  // The node appends while the resume takes the lock of its second user,
  // record 6, the last zero record.
  MemoryHost memory;
  memory.restore(tree);
  AppendsAtALock host(memory, 5 * user_size, foreign_record(before));
  const harness::InProcessRun resumed = harness::run_converter(host, resume);
  ASSERT_TRUE(host.appended());
  EXPECT_EQ(resumed.status, 1);
  EXPECT_NE(resumed.output.find("Another program added users to USERS.DAT during the "
                                "conversion"),
            std::string::npos)
      << resumed.output;
  // Record 5, the resume's first, written; record 6 not; the node's user
  // after it as the node wrote it.
  const MemoryHost::Image after = memory.current_image();
  const MemoryHost::Content& users = after.at(users_key);
  ASSERT_EQ(users.size(), 7 * user_size);
  const MemoryHost::Content& all = complete.after.at(users_key);
  EXPECT_TRUE(std::equal(users.begin(), users.begin() + 5 * user_size, all.begin()));
  EXPECT_EQ(MemoryHost::Content(users.begin() + 5 * user_size, users.begin() + 6 * user_size),
            MemoryHost::Content(user_size));
  EXPECT_EQ(MemoryHost::Content(users.begin() + 6 * user_size, users.end()),
            foreign_record(before));
}

// A node that appends a user while the repair is about to cut the zero
// records: the cut looks at the length under its lock and leaves USERS.DAT
// as it is, with the node's user.
TEST_F(CutMidRun, ANodesUserAppendedAsTheRepairCutsKeepsEveryRecord) {
  const MemoryHost::Image tree = cut_with_zeros(before, complete.after, 1, 2);
  MemoryHost memory;
  memory.restore(tree);
  AppendsAtALock host(memory, 4 * user_size, foreign_record(before));
  const harness::InProcessRun repaired = harness::run_check(host, {"--repair", calvex_dir});
  ASSERT_TRUE(host.appended());
  EXPECT_EQ(
      repaired.output.rfind("USERS.DAT: left as it is, since it changed during the repair\n", 0),
      0u)
      << repaired.output;
  MemoryHost::Content users = tree.at(users_key);
  const MemoryHost::Content node = foreign_record(before);
  users.insert(users.end(), node.begin(), node.end());
  EXPECT_EQ(memory.current_image().at(users_key), users);
}

// A journal whose length reached the disk and none of its data is no
// journal: undo has nothing to undo and changes nothing, and the run
// converts over it.
// A repair that rebuilds an index of more entries than users: at every cut
// the index is whole as it was, or longer, or the rebuilt one; never the
// rebuilt length over the old entries. Once the repair has said it rebuilt
// it, a cut keeps the rebuilt index.
TEST(PowerCut, EveryCutOfARepairLeavesTheIndexAsItWasOrRebuilt) {
  const std::vector<fixture::CalvexUser> users = trees::three_existing;
  const std::vector<fixture::IndexEntry> good = fixture::index_of(users, false);
  std::vector<fixture::IndexEntry> extra = good;
  extra.insert(extra.begin(), fixture::IndexEntry{1, 9});
  extra.push_back({0xFFFF'FFFF, 8});
  const std::string index_path = calvex_dir + "\\MWORK\\USERS.IDX";
  MemoryHost::Image start = usual_start();
  start[MemoryHost::key_of(index_path)] = fixture::encode_index(extra);
  const MemoryHost::Content before = start.at(MemoryHost::key_of(index_path));
  const MemoryHost::Content rebuilt = fixture::encode_index(good);
  std::map<std::string, int> outcomes;
  const harness::UncutRun whole = harness::for_every_cut_of(
      harness::run_check, start, {"--repair", calvex_dir}, [&](const Cut& cut) {
        SCOPED_TRACE(harness::describe(cut));
        const MemoryHost::Content* index = file_in(cut.image, index_path);
        ASSERT_NE(index, nullptr);
        if (*index == rebuilt)
          ++outcomes["rebuilt"];
        else if (*index == before)
          ++outcomes["as it was"];
        else
          ++outcomes["being written"];
        EXPECT_TRUE(*index == rebuilt || index->size() >= before.size())
            << index->size() << " bytes";
        if (cut.after_end) {
          EXPECT_EQ(*index, rebuilt);
        }
      });
  EXPECT_NE(whole.run.output.find("USERS.IDX: 3 problems, rebuilt"), std::string::npos)
      << whole.run.output;
  print(whole, outcomes);
}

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
