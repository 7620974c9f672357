// The check's findings as data, on trees in memory: each problem with its
// kind, its record, the user's stored name and its numbers; what a repair
// mends counted by kind; and a repair that refuses a USERS.DAT past what an
// index can name keeps nothing of a stopped conversion either.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calvex/index.h"
#include "calvex/journal.h"
#include "calvex/layout.h"
#include "calvex/tree.h"
#include "check/findings.h"
#include "fixture/fixture.h"
#include "host/memory_host.h"
#include "support/in_process.h"
#include "support/power_cut.h"
#include "support/trees.h"

namespace {

using keldramo::MemoryHost;
using keldramo::check::Findings;
using keldramo::check::Problem;
using keldramo::check::ProblemKind;
namespace calvex = keldramo::calvex;

const std::string calvex_dir(harness::memory_calvex_dir);

void expect_user(const keldramo::check::UserRef& got, long record, const char* name) {
  EXPECT_EQ(got.record, record);
  if (name)
    EXPECT_EQ(got.name, std::optional<std::string>(name));
  else
    EXPECT_FALSE(got.name.has_value()) << *got.name;
}

TEST(Findings, NameEachProblemByKindRecordAndStoredNameAndCountOnlyWhatARepairMends) {
  const std::vector<fixture::CalvexUser> users{trees::existing("John Smith", "js"),
                                               trees::existing("Ann Lee", "ann"),
                                               trees::existing("JOHN SMITH", "js2")};
  MemoryHost host;
  harness::put_tree(host, calvex_dir, fixture::calvex_files(trees::calvex_tree(users)));
  // Ann Lee's entry names a record USERS.DAT does not hold.
  std::vector<fixture::IndexEntry> entries = fixture::index_of(users, false);
  long place = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].record_number == 2) {
      entries[i].record_number = 9;
      place = static_cast<long>(i) + 1;
    }
  }
  ASSERT_NE(place, 0);
  host.put(calvex_dir + "\\MWORK\\USERS.IDX", fixture::encode_index(entries));

  const calvex::Tree tree(host, calvex_dir, {});
  const keldramo::Result<Findings> checked = keldramo::check::check_database(tree);
  ASSERT_TRUE(checked.ok());
  const Findings& found = checked.value();
  EXPECT_EQ(found.users, 3);
  EXPECT_FALSE(found.too_many);

  ASSERT_EQ(found.duplicates.size(), 1u);
  EXPECT_EQ(found.duplicates[0].kind, ProblemKind::duplicate_name);
  expect_user(found.duplicates[0].user, 3, "JOHN SMITH");
  expect_user(found.duplicates[0].first, 1, "John Smith");

  const std::vector<Problem>& names = found.names.problems;
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].kind, ProblemKind::entry_past_users);
  EXPECT_EQ(names[0].entry, place);
  expect_user(names[0].user, 9, nullptr);
  EXPECT_EQ(names[1].kind, ProblemKind::no_entry);
  expect_user(names[1].user, 2, "Ann Lee");
  EXPECT_TRUE(found.names.needs_rebuild());

  ASSERT_TRUE(found.aliases.has_value());
  EXPECT_TRUE(found.aliases->problems.empty());
  EXPECT_FALSE(found.aliases->needs_rebuild());
  EXPECT_TRUE(found.supplementary.consistent());

  // The name shared is a problem, but no rebuild of an index mends it.
  EXPECT_EQ(found.problems(), 3);
  EXPECT_EQ(found.repairable(), 2);
}

// An entry of zero bytes, as a power cut that kept an index's length but
// not its data leaves it, names record 0: no record USERS.DAT holds.
TEST(Findings, AnEntryOfZeroBytesNamesNoRecord) {
  const std::vector<fixture::CalvexUser> users = trees::three_existing;
  MemoryHost host;
  harness::put_tree(host, calvex_dir, fixture::calvex_files(trees::calvex_tree(users)));
  std::vector<fixture::IndexEntry> entries = fixture::index_of(users, false);
  // The first: a key of 0 stands in order there.
  const long record = entries[0].record_number;
  entries[0] = {};
  host.put(calvex_dir + "\\MWORK\\USERS.IDX", fixture::encode_index(entries));

  const calvex::Tree tree(host, calvex_dir, {});
  const keldramo::Result<Findings> checked = keldramo::check::check_database(tree);
  ASSERT_TRUE(checked.ok());
  const std::vector<Problem>& names = checked.value().names.problems;
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].kind, ProblemKind::entry_past_users);
  EXPECT_EQ(names[0].entry, 1);
  expect_user(names[0].user, 0, nullptr);
  EXPECT_EQ(names[1].kind, ProblemKind::no_entry);
  expect_user(names[1].user, record, users[static_cast<std::size_t>(record - 1)].name.c_str());
}

TEST(Findings, AnEntryWithAnotherKeyCarriesBothKeys) {
  const std::vector<fixture::CalvexUser> users{trees::existing("Zed Alpha", "Zed"),
                                               trees::existing("Ann Beta", "annie")};
  MemoryHost host;
  harness::put_tree(host, calvex_dir, fixture::calvex_files(trees::calvex_tree(users)));
  // The last alias entry keeps its place but takes a key above every other.
  std::vector<fixture::IndexEntry> entries = fixture::index_of(users, true);
  const std::uint32_t due = entries.back().key;
  entries.back().key = due + 1;
  host.put(calvex_dir + "\\MWORK\\ALIAS.IDX", fixture::encode_index(entries));

  const calvex::Tree tree(host, calvex_dir, {});
  const keldramo::Result<Findings> checked = keldramo::check::check_database(tree);
  ASSERT_TRUE(checked.ok());
  ASSERT_TRUE(checked.value().aliases.has_value());
  const std::vector<Problem>& aliases = checked.value().aliases->problems;
  ASSERT_EQ(aliases.size(), 1u);
  EXPECT_EQ(aliases[0].kind, ProblemKind::entry_wrong_key);
  EXPECT_EQ(aliases[0].entry, 2);
  const long record = entries.back().record_number;
  expect_user(aliases[0].user, record, users[static_cast<std::size_t>(record - 1)].name.c_str());
  EXPECT_EQ(aliases[0].key, due + 1);
  EXPECT_EQ(aliases[0].other_key, due);
  EXPECT_TRUE(checked.value().names.problems.empty());
  EXPECT_EQ(checked.value().repairable(), 1);
}

// A conversion a kill stopped (how far it got unknown) into a USERS.DAT
// that then holds more records than an index can name: the repair mends
// nothing, so it keeps nothing either. The journal still says the
// conversion did not finish, and no file changes.
TEST(Findings, ARepairOfMoreUsersThanAnIndexNamesLeavesAStoppedConversionUnfinished) {
  const std::vector<fixture::CalvexUser> users = trees::three_existing;
  MemoryHost host;
  harness::put_tree(host, calvex_dir, fixture::calvex_files(trees::calvex_tree(users)));
  constexpr std::size_t size = calvex::user::record_size;
  MemoryHost::Content records = *host.find(calvex_dir + "\\MWORK\\USERS.DAT");
  ASSERT_EQ(records.size(), users.size() * size);
  records.resize(static_cast<std::size_t>(calvex::max_record_number + 1) * size);
  host.put(calvex_dir + "\\MWORK\\USERS.DAT", records);
  calvex::JournalRecord record;
  record.users_length = users.size() * size;
  record.wildcat_path = std::string(harness::memory_wildcat_dir) + "\\DATA\\ALLUSERS.DAT";
  record.name_keys = {calvex::name_key_of_user(keldramo::ConstBytes(records).subspan(0, size))};
  host.put(calvex_dir + "\\MWORK\\KELDRAMO.JNL",
           calvex::encode_journal(record, calvex::JournalState::running));
  const MemoryHost::Image before = host.current_image();

  const harness::InProcessRun run = harness::run_check(host, {"--repair", calvex_dir});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(run.output.starts_with(
      "USERS.DAT: more users than the 32767 an index can name; nothing repaired\n"))
      << run.output;
  // The journal's lines come last: its ways on end the output.
  const std::string unfinished = "KELDRAMO.JNL: a conversion into this tree did not finish.\n";
  const std::size_t at = run.output.rfind(unfinished);
  ASSERT_NE(at, std::string::npos) << run.output;
  EXPECT_TRUE(run.output.ends_with("To keep its users:\n    keldramo-check --repair " +
                                   harness::shell_word(std::string(calvex_dir)) + "\n"))
      << run.output;
  EXPECT_EQ(host.current_image(), before);
}

// A conversion a kill stopped, leaving two places of its run never written
// (all zero bytes) after the three users there before it: a repair would
// cut them before it keeps the conversion's users. With a file it must
// judge unreadable (MCONF.DAT not there, which sizes USERS.SUP's records),
// it refuses before that cut: nothing changes.
TEST(Findings, ARepairRefusesATreeItCannotReadBeforeItCutsAStoppedConversionsPlaces) {
  for (const char* gone : {"MCONF.DAT", "FAREA.DAT"}) {
    SCOPED_TRACE(gone);
    const std::vector<fixture::CalvexUser> users = trees::three_existing;
    MemoryHost host;
    harness::put_tree(host, calvex_dir, fixture::calvex_files(trees::calvex_tree(users)));
    constexpr std::size_t size = calvex::user::record_size;
    MemoryHost::Content records = *host.find(calvex_dir + "\\MWORK\\USERS.DAT");
    records.resize(records.size() + 2 * size);
    host.put(calvex_dir + "\\MWORK\\USERS.DAT", records);
    calvex::JournalRecord record;
    record.users_length = users.size() * size;
    record.wildcat_path = std::string(harness::memory_wildcat_dir) + "\\DATA\\ALLUSERS.DAT";
    record.name_keys = {1, 2};
    host.put(calvex_dir + "\\MWORK\\KELDRAMO.JNL",
             calvex::encode_journal(record, calvex::JournalState::running));
    ASSERT_EQ(host.remove(calvex_dir + "\\MWORK\\" + gone), 0);
    const MemoryHost::Image before = host.current_image();

    const harness::InProcessRun run = harness::run_check(host, {"--repair", calvex_dir});
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_EQ(run.output, std::string("Unable to open: ") + gone + " at " + calvex_dir +
                              "\\MWORK\\" + gone + " (not there)\n");
    EXPECT_EQ(host.current_image(), before);
  }
}

// An index is judged by its length before its entries are read: past the
// 32,767 entries an index holds it is oversized, its entries unread; up to
// them, each entry is judged.
TEST(Findings, AnIndexIsOversizedFromItsLengthPastTheMostEntries) {
  struct Row {
    std::size_t length;
    bool oversized;
    ProblemKind first;  // the first problem the check finds
  };
  constexpr std::size_t entry = calvex::index_entry::size;
  for (const Row row : {Row{32'767 * entry, false, ProblemKind::index_count},
                        Row{32'767 * entry + 1, true, ProblemKind::index_oversized},
                        Row{32'768 * entry, true, ProblemKind::index_oversized}}) {
    SCOPED_TRACE(row.length);
    MemoryHost host;
    harness::put_tree(host, calvex_dir,
                      fixture::calvex_files(trees::calvex_tree(trees::three_existing)));
    host.put(calvex_dir + "\\MWORK\\USERS.IDX", MemoryHost::Content(row.length));
    calvex::Tree tree(host, calvex_dir, {});
    const auto index = keldramo::check::read_index(tree.users_index_file());
    ASSERT_TRUE(index.ok());
    EXPECT_EQ(index.value().oversized, row.oversized);
    EXPECT_EQ(index.value().length, static_cast<std::int64_t>(row.length));
    const keldramo::Result<Findings> checked = keldramo::check::check_database(tree);
    ASSERT_TRUE(checked.ok());
    ASSERT_FALSE(checked.value().names.problems.empty());
    EXPECT_EQ(checked.value().names.problems.front().kind, row.first);
    EXPECT_EQ(checked.value().names.problems.size() == 1, row.oversized);
  }
}

}  // namespace
