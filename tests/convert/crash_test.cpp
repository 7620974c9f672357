// The real converter killed with SIGKILL at every system call of a run that
// can change the tree: whatever the kill leaves, the next run refuses it and
// names the undo, the undo puts every Calvex file back byte for byte, and a
// conversion after that is the uninterrupted one, byte for byte.
//
// The kills come from strace: `-e inject=CALL:signal=SIGKILL:when=K` kills
// the program as it enters its K-th CALL, before the call has done anything
// (a fatal signal pending at the entry stops the call). K runs from 1 until
// a run ends by itself. Every call of every kind below is thus a boundary,
// and a kill before a call leaves on disk what a kill just after the change
// before it would. A kill inside one write (a buffered write that a fatal
// signal stops at a page boundary) cannot be timed from outside; the states
// it would leave in an index are built from the real state just before the
// index write.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "support/harness.h"
#include "support/trees.h"

namespace {

using fixture::Bytes;
using harness::Journal;
using harness::RunResult;
using Tree = std::map<std::string, Bytes>;
using namespace trees;
namespace fs = std::filesystem;

// The calls that create, write, cut, reserve, sync, remove or rename, with
// stdout's write among them, and fcntl: its locks change no byte, but
// between a lock and the transfer it guards is where a kill is most likely
// to catch a half-done step.
const std::vector<std::string> kill_calls = {"openat",   "fcntl",    "ftruncate", "fallocate",
                                             "pwrite64", "write",    "fsync",     "fdatasync",
                                             "unlink",   "unlinkat", "rename",    "renameat2"};

constexpr const char* journal_name = "MWORK/KELDRAMO.JNL";
// The file a new journal is written in before it is renamed into place.
constexpr const char* new_journal_name = "MWORK/KELDRAMO.JN$";
constexpr std::size_t journal_state_at = 10;  // two letters: "RU", "CO" or "UN"
constexpr std::size_t page = 4096;
constexpr int existing_users = 1400;  // a USERS.IDX of 8,400 bytes, three pages

std::string unfinished_message(const std::string& wildcat, const std::string& calvex) {
  return harness::banner() +
         "An earlier conversion into this Calvex tree did not finish, so nothing was\nchanged.\n"
         "To put the tree back as it was before that run:\n    keldramo --undo " +
         calvex + "\nTo finish it:\n    keldramo --resume " + wildcat + " " + calvex +
         "\nTo keep its users, with indexes that name them:\n    keldramo-check --repair " +
         calvex + "\n";
}

std::string already_converted_message(const std::string& allusers) {
  return harness::banner() +
         "This ALLUSERS.DAT has already been converted into this Calvex tree, so nothing\nwas "
         "changed: " +
         allusers + "\n";
}

std::string undone_message(long users) { return harness::banner() + trees::undone_line(users); }

const std::string nothing_to_undo_message =
    harness::banner() +
    "Nothing to undo: MWORK\\KELDRAMO.JNL holds no conversion of this Calvex tree\n";

std::optional<fs::path> on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / program;
    if (!dir.empty() && fs::exists(candidate)) return candidate;
  }
  return std::nullopt;
}

// What a kill left, told apart by the journal's state field and by whether
// anything changed at all.
enum class Left {
  untouched,     // every file as before, the journal too
  journal_only,  // a new journal's file beside the journal; every file as before
  running,       // the journal says the run had begun to change the tree
  complete,      // the run's work was done and its journal complete
  undoing,       // an undo had begun to put the tree back
};

// The tree less a new journal's file that a kill left, which counts as no
// journal and which the next command removes.
Tree without_new_journal(Tree tree) {
  tree.erase(new_journal_name);
  return tree;
}

const char* name_of(Left left) {
  switch (left) {
    case Left::untouched:
      return "untouched";
    case Left::journal_only:
      return "journal only";
    case Left::running:
      return "running";
    case Left::complete:
      return "complete";
    case Left::undoing:
      return "undoing";
  }
  return "?";
}

struct Representative {
  const char* name;
  // An earlier conversion of another ALLUSERS.DAT left its complete
  // journal, which this run writes over.
  bool earlier_run;
  friend void PrintTo(const Representative& r, std::ostream* os) { *os << r.name; }
};

class Crash : public ::testing::TestWithParam<Representative> {
 protected:
  void SetUp() override {
    const std::optional<fs::path> found = on_path("strace");
    if (!found) GTEST_SKIP() << "strace is not installed (scripts/test installs it)";
    strace_ = found->string();
    // A program killed on its first openat ends by SIGKILL, not by itself.
    const RunResult probe =
        harness::run(strace_, {"-f", "-qq", "-o", "/dev/null", "-e",
                               "inject=openat:signal=SIGKILL:when=1", KELDRAMO_EXE, "--version"});
    if (probe.status != -1)
      GTEST_SKIP() << "strace cannot inject a signal here (ptrace not permitted?): status "
                   << probe.status;

    const std::vector<fixture::CalvexUser> there = numbered_existing(existing_users);
    fixture::write_wildcat_tree(wildcat_, wildcat_tree(some_users(), {0, 2}));
    fixture::write_calvex_tree(pristine_, calvex_tree(there));
    // Missing, so that the start-up creates it.
    fs::remove(pristine_ / "MWORK" / "USERS.SUP");
    if (GetParam().earlier_run) {
      before_earlier_ = harness::read_tree(pristine_, Journal::kept);
      fixture::write_wildcat_tree(earlier_,
                                  wildcat_tree(numbered_users("EARLY BIRD", "Early Bird", 3)));
      const RunResult first = harness::run_keldramo({earlier_.string(), pristine_.string()});
      ASSERT_EQ(first.status, 0) << first.output;
    }
    before_ = harness::read_tree(pristine_, Journal::kept);
    before_without_journal_ = harness::read_tree(pristine_);

    const fs::path reference = dir_ / "reference";
    fs::copy(pristine_, reference, fs::copy_options::recursive);
    const RunResult whole = harness::run_keldramo({wildcat_.string(), reference.string()});
    ASSERT_EQ(whole.status, 0) << whole.output;
    reference_ = harness::read_tree(reference);
    users_before_ = existing_users + (GetParam().earlier_run ? 3 : 0);
    ASSERT_EQ(reference_.at("MWORK/USERS.DAT").size(), 256u * (users_before_ + 4));
  }

  void restore() {
    fs::remove_all(work_);
    fs::copy(pristine_, work_, fs::copy_options::recursive);
  }

  RunResult run_killed_at(const std::string& call, int k) {
    return run_killed_at(call, k, {wildcat_.string(), work_.string()});
  }
  RunResult run_killed_at(const std::string& call, int k, const std::vector<std::string>& args) {
    std::vector<std::string> traced = {
        "-f",        "-qq",
        "-o",        "/dev/null",
        "-e",        "trace=" + call,
        "-e",        "inject=" + call + ":signal=SIGKILL:when=" + std::to_string(k),
        KELDRAMO_EXE};
    traced.insert(traced.end(), args.begin(), args.end());
    return harness::run(strace_, traced, untraceable_checks_off());
  }

  // The leak check of a sanitized build cannot work under a tracer and
  // fails a run that ends by itself; the runs after a kill keep it.
  static std::vector<std::string> untraceable_checks_off() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return {"ASAN_OPTIONS=" + std::string(options ? options : "") + ":detect_leaks=0"};
  }

  RunResult convert() { return harness::run_keldramo({wildcat_.string(), work_.string()}); }
  RunResult undo() { return harness::run_keldramo({"--undo", work_.string()}); }

  Left classify(const Tree& now) const {
    if (now == before_) return Left::untouched;
    if (without_new_journal(now) == before_) return Left::journal_only;
    // Nothing of the tree changes before the journal in place says so.
    EXPECT_FALSE(now.contains(new_journal_name)) << "a new journal's file beside a changed tree";
    const auto journal = now.find(journal_name);
    if (journal == now.end() || journal->second.size() < journal_state_at + 2) {
      ADD_FAILURE() << "the tree changed, and no journal says how";
      return Left::running;
    }
    const std::string state(
        reinterpret_cast<const char*>(journal->second.data()) + journal_state_at, 2);
    if (state == "CO") return Left::complete;
    if (state == "UN") return Left::undoing;
    EXPECT_EQ(state, "RU") << "a journal in no state a run writes";
    return Left::running;
  }

  // A kill before the journal of this run was durable left the journal of
  // the conversion before whole: its ALLUSERS.DAT is still known as
  // converted, and --undo still takes that conversion back. The leftover
  // beside it goes at the first command.
  void expect_the_earlier_conversion_undoable() {
    const RunResult again = harness::run_keldramo({earlier_.string(), work_.string()});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.output,
              already_converted_message((earlier_ / "DATA" / "ALLUSERS.DAT").string()));
    EXPECT_EQ(harness::tree_differences(harness::read_tree(work_, Journal::kept), before_), "");
    const RunResult undone = undo();
    EXPECT_EQ(undone.status, 0) << undone.output;
    EXPECT_EQ(undone.output, undone_message(3));
    EXPECT_EQ(harness::tree_differences(harness::read_tree(work_, Journal::kept), before_earlier_),
              "");
    restore_tree(before_);
  }

  // (a) the next run, (b) the undo, (c) the conversion after it, on what
  // the kill left in the work tree.
  void check_what_a_kill_left(Left left) {
    const Tree killed = harness::read_tree(work_, Journal::kept);
    switch (left) {
      case Left::untouched:
      case Left::journal_only: {
        // Every file as it was, the journal before this run's too; a new
        // journal's file at most beside it, which counts as none.
        EXPECT_EQ(harness::tree_differences(without_new_journal(killed), before_), "");
        if (GetParam().earlier_run) {
          expect_the_earlier_conversion_undoable();
        } else {
          const RunResult undone = undo();
          EXPECT_EQ(undone.status, 1);
          EXPECT_EQ(undone.output, nothing_to_undo_message);
          EXPECT_EQ(harness::tree_differences(harness::read_tree(work_, Journal::kept), before_),
                    "")
              << "the leftover was not removed, or the undo changed the tree";
        }
        break;
      }
      case Left::running: {
        const RunResult again = convert();
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(again.output, unfinished_message(wildcat_.string(), work_.string()));
        EXPECT_EQ(harness::tree_differences(harness::read_tree(work_, Journal::kept), killed), "")
            << "the refused run changed the tree";
        undo_back_to_before(killed);
        break;
      }
      case Left::undoing:
        ADD_FAILURE() << "a conversion left a journal that says an undo is under way";
        break;
      case Left::complete: {
        EXPECT_EQ(harness::tree_differences(harness::read_tree(work_), reference_), "");
        const RunResult again = convert();
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(again.output,
                  already_converted_message((wildcat_ / "DATA" / "ALLUSERS.DAT").string()));
        EXPECT_EQ(harness::tree_differences(harness::read_tree(work_, Journal::kept), killed), "")
            << "the refused run changed the tree";
        undo_back_to_before(killed);
        break;
      }
    }
    // A conversion now is the uninterrupted one.
    const RunResult after = convert();
    EXPECT_EQ(after.status, 0) << after.output;
    EXPECT_EQ(harness::tree_differences(harness::read_tree(work_), reference_), "");
  }

  // The undo takes out every record past the former end of USERS.DAT and
  // leaves every Calvex file as it was before the run, its journal gone.
  void undo_back_to_before(const Tree& killed) {
    const long users_there =
        static_cast<long>(killed.at("MWORK/USERS.DAT").size() / 256) - users_before_;
    const RunResult undone = undo();
    EXPECT_EQ(undone.status, 0) << undone.output;
    EXPECT_EQ(undone.output, undone_message(users_there));
    EXPECT_EQ(harness::tree_differences(harness::read_tree(work_, Journal::kept),
                                        before_without_journal_),
              "");
  }

  // Just before an index's write the rest of the run's writes are done and
  // the index is as it was; a kill inside the write would leave the first
  // pages of the new index over the old one.
  std::optional<std::string> before_index_write(const Tree& killed) const {
    const auto same = [&](const Tree& as, const char* file) {
      const auto got = killed.find(file);
      const auto want = as.find(file);
      return got != killed.end() && want != as.end() && got->second == want->second;
    };
    if (!same(reference_, "MWORK/USERS.DAT") || !same(reference_, "MWORK/USERS.SUP"))
      return std::nullopt;
    if (same(before_, "MWORK/USERS.IDX") && same(before_, "MWORK/ALIAS.IDX"))
      return "MWORK/USERS.IDX";
    if (same(reference_, "MWORK/USERS.IDX") && same(before_, "MWORK/ALIAS.IDX"))
      return "MWORK/ALIAS.IDX";
    return std::nullopt;
  }

  void kill_inside_the_index_write(const Tree& killed, const std::string& index) {
    const Bytes& old_bytes = killed.at(index);
    const Bytes& new_bytes = reference_.at(index);
    for (std::size_t written = page; written < new_bytes.size(); written += page) {
      SCOPED_TRACE(index + " torn after " + std::to_string(written) + " bytes");
      restore_tree(killed);
      Bytes torn(new_bytes.begin(), new_bytes.begin() + static_cast<long>(written));
      if (old_bytes.size() > written)
        torn.insert(torn.end(), old_bytes.begin() + static_cast<long>(written), old_bytes.end());
      fixture::write_file(work_ / index, torn);
      check_what_a_kill_left(Left::running);
      ++outcomes_["inside an index write (built)"];
    }
  }

  void restore_tree(const Tree& tree) {
    fs::remove_all(work_);
    for (const auto& [name, bytes] : tree) {
      fs::create_directories((work_ / name).parent_path());
      fixture::write_file(work_ / name, bytes);
    }
  }

  harness::ScratchDir dir_;
  fs::path wildcat_ = dir_ / "wildcat";
  fs::path earlier_ = dir_ / "earlier";  // the ALLUSERS.DAT of the conversion before
  fs::path pristine_ = dir_ / "pristine";
  fs::path work_ = dir_ / "calvex";
  std::string strace_;
  long users_before_ = 0;  // in USERS.DAT before the run
  Tree before_;            // its journal kept
  Tree before_earlier_;    // before the conversion before, where there was one
  Tree before_without_journal_;
  Tree reference_;  // after an uninterrupted run, journal left out
  std::map<std::string, long> outcomes_;
};

TEST_P(Crash, AKillAtAnyCallLeavesATreeTheNextRunRefusesTheUndoRestoresAndAConversionRedoes) {
  long cases = 0;
  for (const std::string& call : kill_calls) {
    for (int k = 1;; ++k) {
      SCOPED_TRACE("killed entering " + call + " #" + std::to_string(k));
      ASSERT_LT(k, 5000) << "the run never ended by itself";
      restore();
      const RunResult run = run_killed_at(call, k);
      ++cases;
      if (run.status == 0) {
        // No K-th call: the run went through.
        EXPECT_EQ(harness::tree_differences(harness::read_tree(work_), reference_), "");
        ++outcomes_["ran to its end"];
        break;
      }
      ASSERT_EQ(run.status, -1) << "neither killed nor done: " << run.output;
      const Tree killed = harness::read_tree(work_, Journal::kept);
      const Left left = classify(killed);
      ++outcomes_[name_of(left)];
      check_what_a_kill_left(left);
      if (call == "pwrite64" && left == Left::running) {
        if (const std::optional<std::string> index = before_index_write(killed))
          kill_inside_the_index_write(killed, *index);
      }
      if (HasFailure()) return;  // one case's failures are enough to read
    }
  }
  // Every kind of state a kill can leave was reached, the torn index too.
  EXPECT_GT(outcomes_["journal only"], 0);
  EXPECT_GT(outcomes_["running"], 0);
  EXPECT_GT(outcomes_["complete"], 0);
  EXPECT_EQ(outcomes_["inside an index write (built)"], 2 * 2);
  std::string summary = std::to_string(cases) + " kills and runs:";
  for (const auto& [outcome, count] : outcomes_)
    summary += " " + outcome + " " + std::to_string(count) + ";";
  RecordProperty("outcomes", summary);
  std::cout << "[ crash    ] " << GetParam().name << ": " << summary << "\n";
}

// A kill at every call, then --resume: the tree an uninterrupted run
// leaves, byte for byte; then --undo: the tree from before the first run.
// The same with keldramo-check --repair between the kill and the resume
// (the users kept, the progress recorded, then the rest converted).
TEST_P(Crash, AKillAtAnyCallThenResumeGivesTheUninterruptedTreeAndUndoTakesItAllBack) {
  long cases = 0;
  std::map<std::string, long> resumed;
  const std::string nothing_to_resume =
      harness::banner() +
      "Nothing to resume: MWORK\\KELDRAMO.JNL holds no conversion of this Calvex tree,\nso "
      "nothing was changed\nTo convert:\n    keldramo " +
      wildcat_.string() + " " + work_.string() + "\n";
  const std::string complete =
      harness::banner() +
      "Nothing to resume: the last conversion into this Calvex tree is complete, so\nnothing "
      "was changed\nTo put the tree back as it was before it:\n    keldramo --undo " +
      work_.string() + "\n";
  const auto resume = [&] {
    return harness::run_keldramo({"--resume", wildcat_.string(), work_.string()});
  };
  for (const std::string& call : kill_calls) {
    for (int k = 1;; ++k) {
      SCOPED_TRACE("killed entering " + call + " #" + std::to_string(k));
      ASSERT_LT(k, 5000) << "the run never ended by itself";
      restore();
      const RunResult run = run_killed_at(call, k);
      ++cases;
      if (run.status == 0) break;
      ASSERT_EQ(run.status, -1) << "neither killed nor done: " << run.output;
      const Tree killed = harness::read_tree(work_, Journal::kept);
      const Left left = classify(killed);
      if (left != Left::running) {
        // Nothing to finish: refused, the tree as the kill left it.
        const RunResult refused = resume();
        EXPECT_EQ(refused.status, 1);
        const bool earlier_journal = left == Left::complete || GetParam().earlier_run;
        EXPECT_EQ(refused.output, earlier_journal ? complete : nothing_to_resume);
        // A new journal's file left beside is cleared; nothing else changes.
        EXPECT_EQ(harness::tree_differences(harness::read_tree(work_, Journal::kept),
                                            without_new_journal(killed)),
                  "");
        ++resumed[std::string("refused, ") + name_of(left)];
        if (HasFailure()) return;
        continue;
      }
      for (const bool repair_first : {false, true}) {
        SCOPED_TRACE(repair_first ? "repaired, then resumed" : "resumed");
        restore_tree(killed);
        if (repair_first) {
          const RunResult repaired = harness::run(KELDRAMO_CHECK_EXE, {"--repair", work_.string()});
          EXPECT_NE(repaired.output.find("KELDRAMO.JNL: the users of the conversion that did "
                                         "not finish are kept"),
                    std::string::npos)
              << repaired.output;
        }
        const RunResult finished = resume();
        const long written =
            static_cast<long>(killed.at("MWORK/USERS.DAT").size() / 256) - users_before_;
        if (repair_first && written == 4) {
          // Every user was kept: the repair's journal is of a whole run.
          EXPECT_EQ(finished.status, 1) << finished.output;
          EXPECT_EQ(finished.output, complete);
        } else {
          EXPECT_EQ(finished.status, 0) << finished.output;
          EXPECT_NE(finished.output.find("Resuming: " + std::to_string(written) +
                                         " of 4 users were converted before; converting the "
                                         "other " +
                                         std::to_string(4 - written) + "\n"),
                    std::string::npos)
              << finished.output;
          EXPECT_EQ(harness::tree_differences(harness::read_tree(work_), reference_), "");
        }
        const RunResult undone = undo();
        EXPECT_EQ(undone.status, 0) << undone.output;
        EXPECT_EQ(undone.output, undone_message(4));
        EXPECT_EQ(harness::tree_differences(harness::read_tree(work_, Journal::kept),
                                            before_without_journal_),
                  "");
        ++resumed[repair_first ? "repaired and resumed" : "resumed"];
        if (HasFailure()) return;
      }
    }
  }
  EXPECT_GT(resumed["resumed"], 0);
  EXPECT_EQ(resumed["resumed"], resumed["repaired and resumed"]);
  std::string summary = std::to_string(cases) + " kills:";
  for (const auto& [outcome, count] : resumed)
    summary += " " + outcome + " " + std::to_string(count) + ";";
  RecordProperty("resumes", summary);
  std::cout << "[ resume   ] " << GetParam().name << ": " << summary << "\n";
}

// An undo of the complete run killed at every call: what the kill leaves
// is the converted tree with its journal as it was, or a tree whose journal
// says an undo is under way, which keldramo-check, a run and its dry run
// each name the undo for, changing nothing; the undo run again then gives
// the tree from before the run, byte for byte. Nothing of the tree changes
// before the journal says so.
TEST_P(Crash, AKillAtAnyCallOfAnUndoLeavesATreeThatNamesTheUndoAndTheUndoAgainFinishes) {
  restore();
  const RunResult converted = convert();
  ASSERT_EQ(converted.status, 0) << converted.output;
  const Tree whole = harness::read_tree(work_, Journal::kept);
  const Tree whole_without_journal = harness::read_tree(work_);
  const std::string undo_line = "keldramo --undo " + work_.string();
  const std::string refused =
      harness::banner() +
      "An undo of the last conversion into this Calvex tree did not finish, so nothing\nwas "
      "changed.\nTo finish it:\n    " +
      undo_line + "\n";
  long cases = 0;
  std::map<std::string, long> outcomes;
  for (const std::string& call : kill_calls) {
    for (int k = 1;; ++k) {
      SCOPED_TRACE("undo killed entering " + call + " #" + std::to_string(k));
      ASSERT_LT(k, 5000) << "the undo never ended by itself";
      restore_tree(whole);
      const RunResult run = run_killed_at(call, k, {"--undo", work_.string()});
      ++cases;
      if (run.status == 0) {
        EXPECT_EQ(harness::tree_differences(harness::read_tree(work_, Journal::kept),
                                            before_without_journal_),
                  "");
        break;
      }
      ASSERT_EQ(run.status, -1) << "neither killed nor done: " << run.output;
      const Tree killed = harness::read_tree(work_, Journal::kept);
      const auto journal = killed.find(journal_name);
      if (journal == killed.end()) {
        // Killed once the journal was gone: the tree from before.
        ++outcomes["undone"];
        EXPECT_EQ(harness::tree_differences(killed, before_without_journal_), "");
        continue;
      }
      const Left left = classify(killed);
      if (left != Left::undoing) {
        ++outcomes["not begun"];
        EXPECT_EQ(left, Left::complete);
        EXPECT_EQ(harness::tree_differences(harness::read_tree(work_), whole_without_journal), "")
            << "the tree changed before its journal said an undo was under way";
      } else {
        ++outcomes["undoing"];
        const RunResult check = harness::run(KELDRAMO_CHECK_EXE, {work_.string()});
        EXPECT_EQ(check.status, 1) << check.output;
        EXPECT_TRUE(check.output.ends_with(
            "KELDRAMO.JNL: an undo of the last conversion into this tree did not finish.\n"
            "To finish it:\n    " +
            undo_line + "\n"))
            << check.output;
        EXPECT_EQ(check.output.find("Consistent"), std::string::npos) << check.output;
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{wildcat_.string(), work_.string()},
              std::vector<std::string>{"-n", wildcat_.string(), work_.string()}}) {
          const RunResult again = harness::run_keldramo(args);
          EXPECT_EQ(again.status, 1);
          EXPECT_EQ(again.output, refused);
        }
        EXPECT_EQ(harness::tree_differences(harness::read_tree(work_, Journal::kept), killed), "")
            << "a refused command changed the tree";
      }
      const RunResult undone = undo();
      EXPECT_EQ(undone.status, 0) << undone.output;
      EXPECT_EQ(harness::tree_differences(harness::read_tree(work_, Journal::kept),
                                          before_without_journal_),
                "");
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(outcomes["undoing"], 0);
  std::string summary = std::to_string(cases) + " kills of an undo:";
  for (const auto& [outcome, count] : outcomes)
    summary += " " + outcome + " " + std::to_string(count) + ";";
  RecordProperty("undo kills", summary);
  std::cout << "[ undo     ] " << GetParam().name << ": " << summary << "\n";
}

INSTANTIATE_TEST_SUITE_P(Runs, Crash,
                         ::testing::Values(Representative{"IntoATreeWithoutAJournal", false},
                                           Representative{"OverAnEarlierRunsJournal", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
