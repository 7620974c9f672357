// One verdict on one tree: each damaged tree of the table is given to a
// run and its dry run (on a tree no conversion went into yet), to a resume
// and its dry run (on a conversion stopped half way), and to the check and
// the repair. Each command refuses it with the one message, before it
// writes anything; a dry run says what its real command says; the check
// never calls the tree consistent.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "support/harness.h"
#include "support/large_files.h"
#include "support/trees.h"

namespace {

using namespace trees;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Tree = std::map<std::string, fixture::Bytes>;

constexpr std::uint64_t gib = 1ULL << 30;
constexpr auto time_allowed = 20s;

Tree whole(const fs::path& dir) { return harness::read_tree_without_large_files(dir); }

// The trees of one row, as the table's commands find them.
struct Trees {
  Case c;
  std::vector<Pair> users = some_users();
  fs::path mwork(const std::string& name) const { return c.calvex / "MWORK" / name; }

  Trees() {
    c.make(wildcat_tree(users, {1}), calvex_tree(three_existing),
           calvex_tree(with_converted(three_existing, users)));
  }
  // A conversion stopped after its first two users: a node held the
  // supplementary record of its second through every try.
  ::testing::AssertionResult stop_a_conversion() {
    auto peer = harness::hold_lock_until_told(mwork("USERS.SUP"), 56 * 4, 50);
    const auto failed = harness::run_seam(c.args(), 1, 0);
    peer->close_input();
    if (failed.status != 1 || fs::file_size(mwork("USERS.DAT")) != 256u * 5)
      return ::testing::AssertionFailure() << "the run did not stop: " << failed.output;
    return ::testing::AssertionSuccess();
  }
};

// What the row does to the trees; what stays with them while the commands
// run (a peer holding a lock) is returned.
using Damage = std::function<std::shared_ptr<void>(Trees&, std::string& why)>;

struct Row {
  const char* name;
  Damage damage;
  // The message a command ends with, after the banner (its reason included).
  std::function<std::string(const Trees&)> message;
  // A dry run of a plain run lists it among its refusals, by its fixed
  // text alone, where the real run ends with it at once. (A resume goes no
  // further than such a journal, a dry one either.)
  bool listed = false;
  // The check and the repair end with the same message (status 2), where
  // they do not tell the damage as a problem of their own.
  bool checked_alike = false;
  friend void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }
};

std::shared_ptr<void> nothing_held() { return nullptr; }

Damage fifo(const std::string& name) {
  return [name](Trees& t, std::string& why) {
    fs::remove_all(t.mwork(name));
    if (::mkfifo(t.mwork(name).c_str(), 0644) != 0) why = "no FIFO can be made here";
    return nothing_held();
  };
}

Damage sparse(const std::string& name, std::uint64_t length) {
  return [name, length](Trees& t, std::string& why) {
    harness::make_sparse(t.mwork(name), length, why);
    return nothing_held();
  };
}

const std::string not_a_file = "a pipe or a device stands where the file should be";

// The refused open of the Calvex file `name` of MWORK, as the tree's
// commands tell it.
std::string refused(const Trees& t, const std::string& name, const std::string& reason) {
  return harness::unable_to_open(t.c.calvex, "MWORK\\" + name, reason);
}

const Row rows[] = {
    {"APipeInPlaceOfUsersIdx", fifo("USERS.IDX"),
     [](const Trees& t) { return refused(t, "USERS.IDX", not_a_file); }, false, true},
    {"UsersIdxOf40GiB", sparse("USERS.IDX", 40 * gib),
     [](const Trees& t) { return "Damaged file: " + t.mwork("USERS.IDX").string(); }},
    {"UsersSupOf40GiB", sparse("USERS.SUP", 40 * gib),
     [](const Trees& t) { return "Damaged file: " + t.mwork("USERS.SUP").string(); }},
    {"ADirectoryInPlaceOfTheJournal",
     [](Trees& t, std::string&) {
       fs::remove_all(t.mwork("KELDRAMO.JNL"));
       fs::create_directory(t.mwork("KELDRAMO.JNL"));
       return nothing_held();
     },
     [](const Trees& t) {
       return refused(t, "KELDRAMO.JNL", "a directory stands where the file should be");
     },
     true, true},
    // The indexes and USERS.SUP still name the users there.
    {"UsersDatMissingWhereTheIndexesNameUsers",
     [](Trees& t, std::string&) {
       fs::remove(t.mwork("USERS.DAT"));
       return nothing_held();
     },
     [](const Trees& t) { return refused(t, "USERS.DAT", "not there"); }, false, true},
    // The conference and file-area files size every USERS.SUP record: none
    // is read as holding no conferences, nor as holding more than a system
    // has.
    {"ADanglingLinkInPlaceOfMconfDat",
     [](Trees& t, std::string&) {
       fs::remove(t.mwork("MCONF.DAT"));
       fs::create_symlink(t.c.dir / "nowhere", t.mwork("MCONF.DAT"));
       return nothing_held();
     },
     [](const Trees& t) {
       return refused(t, "MCONF.DAT",
                      "a link stands where the file should be, and it is not followed");
     },
     false, true},
    {"FareaDatOf40GiB", sparse("FAREA.DAT", 40 * gib),
     [](const Trees& t) { return "Damaged file: " + t.mwork("FAREA.DAT").string(); }, false, true},
    // The peer takes the journal's lock as a running conversion holds it.
    {"AConversionRunning",
     [](Trees& t, std::string&) -> std::shared_ptr<void> {
       if (!fs::exists(t.mwork("KELDRAMO.JNL"))) fixture::write_file(t.mwork("KELDRAMO.JNL"), {});
       return std::shared_ptr<harness::Process>(
           harness::hold_lock_until_told(t.mwork("KELDRAMO.JNL"), 0x4000'0000, 1));
     },
     [](const Trees&) {
       return std::string("Another conversion or repair is running on this Calvex tree");
     }},
};

// The message's fixed text: the line less its reason.
std::string fixed_text(const std::string& message) {
  const auto reason = message.rfind(" (");
  const std::string head = reason == std::string::npos ? message : message.substr(0, reason);
  // A dry run lists a refused open without where it looked.
  const auto at_path = head.find(" at ");
  return head.starts_with("Unable to open: ") && at_path != std::string::npos
             ? head.substr(0, at_path)
             : head;
}

class Verdicts : public ::testing::TestWithParam<Row> {};

TEST_P(Verdicts, EveryCommandAndItsDryRunRefuseTheTreeAlikeBeforeWritingAnything) {
  const Row& row = GetParam();
  for (const bool resume : {false, true}) {
    SCOPED_TRACE(resume ? "a resume of a stopped conversion" : "a run into a tree");
    Trees t;
    if (resume) {
      ASSERT_TRUE(t.stop_a_conversion());
    }
    std::string why;
    const std::shared_ptr<void> held = row.damage(t, why);
    if (!why.empty()) GTEST_SKIP() << why;
    const Tree before = whole(t.c.calvex);
    const std::string message = row.message(t);
    std::vector<std::string> args = t.c.args();
    if (resume) args.insert(args.begin(), "--resume");
    const harness::LimitedRun real = harness::run_limited(KELDRAMO_EXE, args, time_allowed);
    EXPECT_TRUE(real.ended);
    EXPECT_EQ(real.status, 1);
    EXPECT_TRUE(real.output.starts_with(harness::banner() + harness::as_printed(message + "\n")))
        << real.output;
    EXPECT_EQ(harness::tree_differences(whole(t.c.calvex), before), "");

    args.insert(args.begin(), "--dry-run");
    const harness::LimitedRun dry = harness::run_limited(KELDRAMO_EXE, args, time_allowed);
    EXPECT_TRUE(dry.ended);
    EXPECT_EQ(dry.status, 1);
    if (row.listed && !resume) {
      EXPECT_NE(dry.output.find("\n" + fixed_text(message) + "\n"), std::string::npos)
          << dry.output;
      EXPECT_TRUE(dry.output.ends_with("Nothing was written; a conversion would be refused.\n"))
          << dry.output;
    } else {
      // What the real command ends with, hint and all.
      EXPECT_EQ(dry.output, real.output);
    }
    EXPECT_EQ(harness::tree_differences(whole(t.c.calvex), before), "");

    // An undo of the stopped conversion, where the row's files are those it
    // reads or changes: refused alike, nothing taken back. (An oversized
    // index or USERS.SUP it puts back as the journal keeps it; without
    // USERS.DAT, its journal does not fit the tree.)
    if (resume && row.checked_alike) {
      const harness::LimitedRun undo =
          harness::run_limited(KELDRAMO_EXE, {"--undo", t.c.calvex.string()}, time_allowed);
      EXPECT_TRUE(undo.ended);
      EXPECT_EQ(undo.status, 1);
      if (std::string(row.name) != "UsersDatMissingWhereTheIndexesNameUsers") {
        EXPECT_TRUE(
            undo.output.starts_with(harness::banner() + harness::as_printed(message + "\n")))
            << undo.output;
      }
      EXPECT_EQ(harness::tree_differences(whole(t.c.calvex), before), "");
    }

    for (const char* mode : {"", "--repair"}) {
      SCOPED_TRACE(mode);
      std::vector<std::string> check_args{t.c.calvex.string()};
      if (*mode != '\0') check_args.insert(check_args.begin(), mode);
      // An oversized index or USERS.SUP is a problem the repair mends.
      if (*mode != '\0' && !row.checked_alike) continue;
      const harness::LimitedRun check =
          harness::run_limited(KELDRAMO_CHECK_EXE, check_args, time_allowed);
      EXPECT_TRUE(check.ended);
      EXPECT_NE(check.status, 0) << check.output;
      if (row.checked_alike) {
        EXPECT_EQ(check.status, 2);
        EXPECT_TRUE(check.output.starts_with(harness::as_printed(message + "\n"))) << check.output;
      }
      EXPECT_EQ(harness::tree_differences(whole(t.c.calvex), before), "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Trees, Verdicts, ::testing::ValuesIn(rows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A dry run beside a conversion under way, which has written users its
// indexes do not name yet: the run, and its dry run, say that a conversion
// is running, not that the indexes need a repair.
TEST(Verdicts, ADryRunBesideAConversionUnderWaySaysItIsRunning) {
  Trees t;
  ASSERT_TRUE(t.stop_a_conversion());
  auto running = harness::hold_lock_until_told(t.mwork("KELDRAMO.JNL"), 0x4000'0000, 1);
  const Tree before = whole(t.c.calvex);
  const std::string busy =
      harness::banner() + "Another conversion or repair is running on this Calvex tree\n";
  for (const auto& args : {t.c.args(), std::vector<std::string>{"--dry-run", t.c.wildcat.string(),
                                                                t.c.calvex.string()}}) {
    SCOPED_TRACE(args.front());
    const auto result = harness::run_keldramo(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, busy);
  }
  running->close_input();
  EXPECT_EQ(harness::tree_differences(whole(t.c.calvex), before), "");
}

}  // namespace
