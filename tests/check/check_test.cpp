// keldramo-check as a sysop runs it: the built program on fixture trees,
// its report compared line for line, and what --repair leaves compared byte
// for byte with the indexes the fixture builder (or the converter) makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include <unistd.h>

#include "calvex/journal.h"
#include "check/check_trees.h"
#include "fixture/fixture.h"
#include "support/harness.h"
#include "support/mount.h"

namespace {

using namespace check_trees;
namespace calvex = keldramo::calvex;

TEST(Check, TheUsersHaveKeysOfTheirOwn) {
  // The fault tests below name entries by their places; that needs keys
  // no two users share.
  for (const auto& users : {seven_users(), seven_users_filling_fields()}) {
    for (const bool alias : {false, true}) {
      auto entries = fixture::index_of(users, alias);
      EXPECT_EQ(std::adjacent_find(
                    entries.begin(), entries.end(),
                    [](const IndexEntry& a, const IndexEntry& b) { return a.key == b.key; }),
                entries.end());
    }
  }
  const CalvexUser filling = seven_users_filling_fields()[2];
  EXPECT_EQ(filling.name.size(), 31u);
  EXPECT_EQ(filling.alias.size(), 56u);
}

// ---------------------------------------------------------------------------
// Consistent trees.

// Unless a row says otherwise: the alias flag set, both index files there,
// the file names in capitals.
struct Consistent {
  const char* name;
  std::vector<CalvexUser> users;
  std::uint16_t alias_flag = 1;
  bool keep_index_files = true;  // false: neither index file is there
  bool keep_alias_file = true;
  bool keep_supplementary_file = true;
  bool lower_case_names = false;
  std::string report;
  friend void PrintTo(const Consistent& c, std::ostream* os) { *os << c.name; }
};

class ConsistentTree : public ::testing::TestWithParam<Consistent> {};

TEST_P(ConsistentTree, PassesAndNothingChangesEvenWithRepair) {
  const Consistent& c = GetParam();
  CalvexTree tree = tree_of(c.users, c.alias_flag);
  tree.write_indexes = c.keep_index_files;
  tree.lower_case_names = c.lower_case_names;
  Database db(tree);
  if (!c.keep_alias_file) fs::remove(db.calvex / "MWORK" / "ALIAS.IDX");
  // A tree the converter made USERS.DAT in has USERS.SUP too; the test
  // takes it away.
  if (!c.keep_supplementary_file) fs::remove(db.calvex / "MWORK" / "USERS.SUP");
  const auto before = harness::read_tree(db.calvex);

  const auto checked = db.check();
  EXPECT_EQ(checked.status, 0) << checked.output;
  EXPECT_EQ(checked.output, c.report);
  EXPECT_EQ(harness::read_tree(db.calvex), before);

  const auto repaired = db.check("--repair");
  EXPECT_EQ(repaired.status, 0) << repaired.output;
  const bool alias_checked = c.alias_flag != 0 || c.keep_alias_file;
  EXPECT_EQ(repaired.output, std::string("USERS.IDX: consistent, left as it is\n") +
                                 (alias_checked ? "ALIAS.IDX: consistent, left as it is\n" : "") +
                                 "USERS.SUP: consistent, left as it is\n" + c.report);
  EXPECT_EQ(harness::read_tree(db.calvex), before);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, ConsistentTree,
    ::testing::Values(
        Consistent{
            .name = "AliasIndexKept", .users = seven_users(), .report = consistent_report(7)},
        // The converter writes ALIAS.IDX on every run: a file that is there
        // is checked whatever SYSDAT1.DAT says.
        Consistent{.name = "AliasFlagOffFileThere",
                   .users = seven_users(),
                   .alias_flag = 0,
                   .report = consistent_report(7)},
        Consistent{.name = "AliasFlagOffNoFile",
                   .users = seven_users(),
                   .alias_flag = 0,
                   .keep_alias_file = false,
                   .report = consistent_report(7, false)},
        Consistent{.name = "LowerCaseNamesOnDisk",
                   .users = seven_users(),
                   .lower_case_names = true,
                   .report = consistent_report(7)},
        Consistent{.name = "TextsFillingTheirFields",
                   .users = seven_users_filling_fields(),
                   .report = consistent_report(7)},
        Consistent{.name = "TextsFillingTheirFieldsAliasFlagOff",
                   .users = seven_users_filling_fields(),
                   .alias_flag = 0,
                   .report = consistent_report(7)},
        Consistent{.name = "NoUsers", .users = {}, .report = consistent_report(0)},
        // Nothing to find, so nothing missing.
        Consistent{
            .name = "NoUsersNoIndexFiles",
            .users = {},
            .keep_index_files = false,
            .keep_alias_file = false,
            .report = "Users: 0\n"
                      "USERS.IDX: not there; none is needed while USERS.DAT holds no user\n"
                      "ALIAS.IDX: not there; none is needed while USERS.DAT holds no user\n" +
                      sup_line(0) + "Consistent\n"},
        Consistent{.name = "NoUsersNoFilesButUsersDat",
                   .users = {},
                   .keep_index_files = false,
                   .keep_alias_file = false,
                   .keep_supplementary_file = false,
                   .report = "Users: 0\n"
                             "USERS.IDX: not there; none is needed while USERS.DAT holds no user\n"
                             "ALIAS.IDX: not there; none is needed while USERS.DAT holds no user\n"
                             "USERS.SUP: not there; none is needed while USERS.DAT holds no user\n"
                             "Consistent\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The check's status on a consistent tree, by what its journal says: a
// conversion that is running, or did not finish, is part of the verdict,
// and the last line says so.

struct JournalCase {
  const char* name;
  calvex::JournalState state;  // none: no journal
  bool held;                   // a second process holds the journal's lock
  int status;
  std::string last_line;  // after the report's verdict
  friend void PrintTo(const JournalCase& c, std::ostream* os) { *os << c.name; }
};

class ConsistentTreeBesideAJournal : public ::testing::TestWithParam<JournalCase> {};

TEST_P(ConsistentTreeBesideAJournal, HasTheStatusOfItsLastLine) {
  const JournalCase& c = GetParam();
  Database db(tree_of(seven_users()));
  const fs::path journal = db.file("KELDRAMO.JNL");
  if (c.state != calvex::JournalState::none) {
    calvex::JournalRecord record;
    record.users_length = 7 * 256;
    record.wildcat_path = (db.dir / "wildcat" / "DATA" / "ALLUSERS.DAT").string();
    record.name_keys = {1};
    const std::vector<std::byte> bytes = calvex::encode_journal(record, c.state);
    fixture::write_file(journal, Bytes(bytes.begin(), bytes.end()));
  }
  // The byte of the journal a conversion locks for as long as it runs.
  const auto conversion = c.held ? harness::hold_lock_until_told(journal, 0x4000'0000, 1)
                                 : std::unique_ptr<harness::Process>();
  const auto before = harness::read_tree(db.calvex, harness::Journal::kept);
  const auto checked = db.check();
  EXPECT_EQ(checked.status, c.status) << checked.output;
  const std::string wildcat = (db.dir / "wildcat").string();
  std::string last = c.last_line;
  for (const auto& [mark, text] :
       {std::pair<std::string, std::string>{"CALVEX", db.calvex.string()}, {"WILDCAT", wildcat}})
    for (std::size_t at; (at = last.find(mark)) != std::string::npos;)
      last.replace(at, mark.size(), text);
  EXPECT_EQ(checked.output, consistent_report(7) + last);
  EXPECT_EQ(harness::read_tree(db.calvex, harness::Journal::kept), before);
}

INSTANTIATE_TEST_SUITE_P(
    Journals, ConsistentTreeBesideAJournal,
    ::testing::Values(
        JournalCase{"NoJournal", calvex::JournalState::none, false, 0, ""},
        JournalCase{"ACompleteConversion", calvex::JournalState::complete, false, 0, ""},
        JournalCase{"AConversionRunningNow", calvex::JournalState::running, true, 1,
                    "KELDRAMO.JNL: a conversion is running on this tree now\n"},
        // Its lock taken, its own journal not yet written over the last one.
        JournalCase{"AConversionStartingNow", calvex::JournalState::complete, true, 1,
                    "KELDRAMO.JNL: a conversion is running on this tree now\n"},
        JournalCase{"AConversionThatDidNotFinish", calvex::JournalState::running, false, 1,
                    "KELDRAMO.JNL: a conversion into this tree did not finish.\n"
                    "To put the tree back as it was before it:\n    keldramo --undo CALVEX\n"
                    "To finish it:\n    keldramo --resume WILDCAT CALVEX\n"
                    "To keep its users:\n    keldramo-check --repair CALVEX\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Each kind of fault, found, named and repaired.

// What a fault did to the index file: its entries line and the problem
// lines the check must print for it, in order.
struct Broken {
  std::string entries_line;
  std::vector<std::string> problems;
};

struct Fault {
  const char* name;
  const char* file;  // the index the fault is in
  std::function<Broken(Database&)> make;
  friend void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }
};

class FaultyTree : public ::testing::TestWithParam<Fault> {};

TEST_P(FaultyTree, IsFoundNamedAndRepairedToTheConvertersEntries) {
  const Fault& f = GetParam();
  Database db(tree_of(seven_users()));
  const Broken broken = f.make(db);
  const bool in_users = std::string(f.file) == "USERS.IDX";
  const auto before = harness::read_tree(db.calvex);
  const std::string good = plural(db.users.size(), "entry", "entries");

  const auto checked = db.check();
  EXPECT_EQ(checked.status, 1) << checked.output;
  EXPECT_EQ(checked.output,
            "Users: 7\n" +
                (in_users ? section("USERS.IDX", broken.entries_line, broken.problems)
                          : section("USERS.IDX", good, {})) +
                (in_users ? section("ALIAS.IDX", good, {})
                          : section("ALIAS.IDX", broken.entries_line, broken.problems)) +
                sup_line(7) + "Problems found: " + std::to_string(broken.problems.size()) + "\n" +
                repair_hint(db.calvex));
  EXPECT_EQ(harness::read_tree(db.calvex), before) << "the check changed the database";

  const long held =
      fs::exists(db.file(f.file)) ? static_cast<long>(fs::file_size(db.file(f.file)) / 6) : 0;
  const std::string rebuilt_line =
      std::string(f.file) + ": " + plural(broken.problems.size(), "problem", "problems") +
      ", rebuilt from USERS.DAT with 7 entries (it held " + std::to_string(held) + ")\n";
  const auto repaired = db.check("--repair");
  EXPECT_EQ(repaired.status, 0) << repaired.output;
  EXPECT_EQ(repaired.output,
            (in_users ? rebuilt_line : "USERS.IDX: consistent, left as it is\n") +
                (in_users ? "ALIAS.IDX: consistent, left as it is\n" : rebuilt_line) +
                "USERS.SUP: consistent, left as it is\n" + consistent_report(7));

  // The repaired index holds what the converter writes for this USERS.DAT;
  // nothing else changed.
  auto after = harness::read_tree(db.calvex);
  EXPECT_EQ(decode_index(after.at(std::string("MWORK/") + f.file)), db.index(!in_users));
  EXPECT_EQ(after.at(std::string("MWORK/") + f.file), fixture::encode_index(db.index(!in_users)));
  after.erase(std::string("MWORK/") + f.file);
  auto untouched = before;
  untouched.erase(std::string("MWORK/") + f.file);
  EXPECT_EQ(after, untouched);

  EXPECT_EQ(db.check().status, 0);
}

Broken entry_missing(Database& db) {
  auto entries = db.index(false);
  entries.erase(entries.begin() + (db.place_of(false, 3) - 1));
  db.write_index("USERS.IDX", entries);
  return {"6 entries", {"6 entries for 7 users", db.who(3) + ": no entry"}};
}

Broken entry_twice(Database& db) {
  auto entries = db.index(false);
  const long place = db.place_of(false, 2);
  entries.insert(entries.begin() + place, entries[place - 1]);
  db.write_index("USERS.IDX", entries);
  return {"8 entries",
          {"8 entries for 7 users",
           db.who(2) + ": entry " + std::to_string(place + 1) + " names the record a second time"}};
}

// One whole 6-byte entry written a second time, over the entry after it:
// the count still matches, the entry that was there is gone. The entry
// repeated is the first one, whose place any sorted index has.
Broken entry_repeated_over_the_next(Database& db, bool alias) {
  auto entries = db.index(alias);
  const std::uint16_t lost = entries[1].record_number;
  entries[1] = entries[0];
  db.write_index(alias ? "ALIAS.IDX" : "USERS.IDX", entries);
  return {"7 entries",
          {db.who(entries[0].record_number) + ": entry 2 names the record a second time",
           db.who(lost) + ": no entry"}};
}

Broken name_entry_repeated(Database& db) { return entry_repeated_over_the_next(db, false); }
Broken alias_entry_repeated(Database& db) { return entry_repeated_over_the_next(db, true); }

// The same entry twice in a row in ALIAS.IDX, one entry more than users.
Broken alias_entry_twice(Database& db) {
  auto entries = db.index(true);
  entries.insert(entries.begin() + 3, entries[3]);
  db.write_index("ALIAS.IDX", entries);
  return {"8 entries",
          {"8 entries for 7 users",
           db.who(entries[3].record_number) + ": entry 5 names the record a second time"}};
}

Broken entry_for_no_record(Database& db) {
  auto entries = db.index(false);
  entries.push_back({0xFFFFFFFF, 9});
  db.write_index("USERS.IDX", entries);
  return {
      "8 entries",
      {"8 entries for 7 users", "record 9: entry 8 names a record that USERS.DAT does not hold"}};
}

Broken wrong_record_number(Database& db) {
  auto entries = db.index(false);
  const long place = db.place_of(false, 3);
  entries[place - 1].record_number = 2;
  db.write_index("USERS.IDX", entries);
  return {"7 entries",
          {db.who(2) + ": entry " + std::to_string(place) + " has key " +
               hex(fixture::crc32(db.users[2].name)) + ", not the key of the name (" +
               hex(fixture::crc32(db.users[1].name)) + ")",
           db.who(3) + ": no entry"}};
}

Broken out_of_order(Database& db) {
  auto entries = db.index(false);
  std::swap(entries[2], entries[3]);
  db.write_index("USERS.IDX", entries);
  return {"7 entries",
          {db.who(entries[3].record_number) + ": entry 4 is out of order (key " +
           hex(entries[3].key) + " after " + hex(entries[2].key) + ")"}};
}

// The text of record n's name (or alias) in USERS.DAT changed; the index
// still has the key of the old text.
Broken text_changed(Database& db, std::uint16_t n, bool alias, const std::string& text) {
  std::string& field = alias ? db.users[n - 1].alias : db.users[n - 1].name;
  const std::uint32_t old_key = fixture::crc32(field);
  const long place = db.place_of(alias, n);
  field = text;
  db.write_users();
  return {"7 entries",
          {db.who(n) + ": entry " + std::to_string(place) + " has key " + hex(old_key) +
           ", not the key of the " + (alias ? "alias" : "name") + " (" + hex(fixture::crc32(text)) +
           ")"}};
}

Broken name_changed(Database& db) { return text_changed(db, 5, false, "Cyrus Vane"); }

Broken shorter_than_users(Database& db) {
  // As a conversion that ended early leaves it: the first users named, the
  // last ones not.
  const std::vector<CalvexUser> first_five(db.users.begin(), db.users.begin() + 5);
  db.write_index("USERS.IDX", fixture::index_of(first_five, false));
  return {"5 entries",
          {"5 entries for 7 users", db.who(6) + ": no entry", db.who(7) + ": no entry"}};
}

Broken partial_entry(Database& db) {
  auto bytes = fixture::encode_index(db.index(false));
  bytes.resize(bytes.size() + 3, std::byte{0x11});
  fixture::write_file(db.file("USERS.IDX"), bytes);
  return {"7 entries", {"3 bytes after the last whole entry"}};
}

Broken file_missing(Database& db) {
  fs::remove(db.file("USERS.IDX"));
  Broken broken{"not there", {"0 entries for 7 users"}};
  for (std::uint16_t n = 1; n <= 7; ++n) broken.problems.push_back(db.who(n) + ": no entry");
  return broken;
}

Broken alias_changed(Database& db) { return text_changed(db, 3, true, "Tinker"); }

// Record 3's name (or alias) fills its field, and the index holds the key of
// the text one byte short, as a reader that stops before the field's last
// byte would have made it.
Broken key_of_text_cut_short(Database& db, bool alias) {
  db.users = seven_users_filling_fields();
  db.write_users();
  db.write_index("USERS.IDX", db.index(false));
  db.write_index("ALIAS.IDX", db.index(true));
  std::vector<CalvexUser> cut = db.users;
  std::string& text = alias ? cut[2].alias : cut[2].name;
  text.pop_back();
  const auto entries = fixture::index_of(cut, alias);
  db.write_index(alias ? "ALIAS.IDX" : "USERS.IDX", entries);
  const long place = std::find_if(entries.begin(), entries.end(),
                                  [](const IndexEntry& e) { return e.record_number == 3; }) -
                     entries.begin() + 1;
  const std::string& full = alias ? db.users[2].alias : db.users[2].name;
  return {"7 entries",
          {db.who(3) + ": entry " + std::to_string(place) + " has key " +
           hex(fixture::crc32(text)) + ", not the key of the " + (alias ? "alias" : "name") + " (" +
           hex(fixture::crc32(full)) + ")"}};
}

Broken name_key_cut_short(Database& db) { return key_of_text_cut_short(db, false); }
Broken alias_key_cut_short(Database& db) { return key_of_text_cut_short(db, true); }

Broken alias_shorter(Database& db) {
  const std::vector<CalvexUser> first_six(db.users.begin(), db.users.begin() + 6);
  db.write_index("ALIAS.IDX", fixture::index_of(first_six, true));
  return {"6 entries", {"6 entries for 7 users", db.who(7) + ": no entry"}};
}

// One entry more than an index can hold, each of them whole and naming a
// user: the file is no index by its length, whatever its entries say.
Broken one_entry_past_the_most(Database& db) {
  const auto entries = db.index(false);
  std::vector<IndexEntry> many;
  while (many.size() < 32'768) many.push_back(entries[many.size() % entries.size()]);
  db.write_index("USERS.IDX", many);
  return {"32768 entries", {"196608 bytes, more than the 32767 entries an index can hold"}};
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultyTree,
    ::testing::Values(Fault{"EntryMissing", "USERS.IDX", entry_missing},
                      Fault{"EntryTwice", "USERS.IDX", entry_twice},
                      Fault{"EntryForARecordNotThere", "USERS.IDX", entry_for_no_record},
                      Fault{"WrongRecordNumber", "USERS.IDX", wrong_record_number},
                      Fault{"OutOfOrder", "USERS.IDX", out_of_order},
                      Fault{"KeyNotOfTheName", "USERS.IDX", name_changed},
                      Fault{"ShorterThanUsersDat", "USERS.IDX", shorter_than_users},
                      Fault{"PartialEntryAtTheEnd", "USERS.IDX", partial_entry},
                      Fault{"IndexFileMissing", "USERS.IDX", file_missing},
                      Fault{"KeyOfANameFillingItsFieldCutShort", "USERS.IDX", name_key_cut_short},
                      Fault{"KeyNotOfTheAlias", "ALIAS.IDX", alias_changed},
                      Fault{"KeyOfAnAliasFillingItsFieldCutShort", "ALIAS.IDX",
                            alias_key_cut_short},
                      Fault{"AliasIndexShorter", "ALIAS.IDX", alias_shorter},
                      Fault{"EntryRepeatedOverTheNext", "USERS.IDX", name_entry_repeated},
                      Fault{"AliasEntryRepeatedOverTheNext", "ALIAS.IDX", alias_entry_repeated},
                      Fault{"AliasEntryTwice", "ALIAS.IDX", alias_entry_twice},
                      Fault{"OneEntryMoreThanAnIndexHolds", "USERS.IDX", one_entry_past_the_most}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A conversion that ended early, made whole.

// Equal as indexes may be: the same key at every place, the same entry
// wherever a key stands once, and the same record numbers within each run
// of equal keys (whose order the index leaves open). Returns the number of
// such runs.
std::size_t expect_same_up_to_equal_keys(const Bytes& got_bytes, const Bytes& want_bytes) {
  const auto got = decode_index(got_bytes);
  const auto want = decode_index(want_bytes);
  EXPECT_EQ(got_bytes.size(), want_bytes.size());
  if (got.size() != want.size()) return 0;
  std::size_t shared = 0;
  for (std::size_t i = 0; i < want.size();) {
    std::size_t end = i + 1;
    while (end < want.size() && want[end].key == want[i].key) ++end;
    std::vector<std::uint16_t> got_records, want_records;
    for (std::size_t k = i; k < end; ++k) {
      EXPECT_EQ(got[k].key, want[k].key) << "entry " << k + 1;
      got_records.push_back(got[k].record_number);
      want_records.push_back(want[k].record_number);
    }
    if (end - i == 1) {
      EXPECT_TRUE(std::equal(got_bytes.begin() + 6 * i, got_bytes.begin() + 6 * end,
                             want_bytes.begin() + 6 * i))
          << "entry " << i + 1;
    } else {
      ++shared;
      std::sort(got_records.begin(), got_records.end());
      std::sort(want_records.begin(), want_records.end());
      EXPECT_EQ(got_records, want_records) << "entries " << i + 1 << " to " << end;
    }
    i = end;
  }
  return shared;
}

// A new user whose name is stored as it is written.
trees::Pair member(const std::string& name, const std::string& alias) {
  return trees::plain_user(name, name, alias, "MEMBER", 20);
}

struct Interrupted {
  const char* name;
  std::uint16_t alias_flag;
  std::vector<trees::Pair> new_users;
  bool keys_shared;  // some users share a name key or an alias key
  // The problem lines of the users that have the name of one before them,
  // which no repair can mend.
  std::vector<std::string> same_names;
  friend void PrintTo(const Interrupted& c, std::ostream* os) { *os << c.name; }
};

class InterruptedConversion : public ::testing::TestWithParam<Interrupted> {};

// A node holds the USERS.SUP record of the third new user longer than the
// converter's every attempt: the run ends with "Disk write error:
// USERS.SUP" after that user's USERS.DAT record is written, and the indexes
// stay as they were before the run. --repair must then give the indexes of
// a complete run that converted exactly the users USERS.DAT now holds: the
// first three new users, the third included.
TEST_P(InterruptedConversion, RepairGivesTheIndexesOfACompleteRunWithTheSameUsers) {
  const Interrupted& c = GetParam();
  const CalvexTree start =
      tree_of({user("Zed Alpha", "Zed", 50, "12/25/95"), user("Ann Beta", "annie", 50, "12/25/95"),
               user("Lou Gamma", "Lou Gamma", 50, "12/25/95")},
              c.alias_flag);
  ScratchDir dir;
  const fs::path wildcat = dir / "wildcat", calvex = dir / "calvex";
  const fs::path complete_wildcat = dir / "complete-wildcat", complete = dir / "complete";
  fixture::write_wildcat_tree(wildcat, trees::wildcat_tree(c.new_users));
  fixture::write_calvex_tree(calvex, start);
  const std::size_t third_new = start.users.size() + 3;
  {
    // 2 attempts of 10 ms a pass, 10 passes: the peer holds past them all.
    auto peer = harness::hold_lock_until_told(calvex / "MWORK" / "USERS.SUP",
                                              (third_new - 1) * sup_size, sup_size);
    // Names the users there have too, where the case shares their keys.
    const auto run =
        harness::run_seam({"--allow-duplicates", wildcat.string(), calvex.string()}, 2, 10);
    peer->close_input();
    EXPECT_EQ(run.status, 1);
    // The names are stored capitalised, so they come out as they went in.
    EXPECT_EQ(run.output, harness::banner() + "Converted: " + c.new_users[0].calvex.name + "\n" +
                              "Converted: " + c.new_users[1].calvex.name + "\n" +
                              "Disk write error: USERS.SUP" + harness::held_reason +
                              harness::undo_hint(calvex.string(), wildcat.string()));
  }
  EXPECT_EQ(fs::file_size(calvex / "MWORK" / "USERS.DAT"), third_new * 256);
  EXPECT_EQ(fs::file_size(calvex / "MWORK" / "USERS.SUP"), (third_new - 1) * sup_size);

  const auto broken = run_check({calvex.string()});
  EXPECT_EQ(broken.status, 1) << broken.output;
  for (std::size_t n = start.users.size() + 1; n <= third_new; ++n)
    EXPECT_NE(
        broken.output.find("USERS.IDX: record " + std::to_string(n) + " \"" +
                           c.new_users[n - start.users.size() - 1].calvex.name + "\": no entry\n"),
        std::string::npos)
        << broken.output;
  // The third user's USERS.SUP record never came.
  EXPECT_NE(broken.output.find("\nUSERS.SUP: " + std::to_string((third_new - 1) * sup_size) +
                               " bytes, not the " + std::to_string(third_new * sup_size) +
                               " of 6 records of 22 bytes\n"),
            std::string::npos)
      << broken.output;
  // The journal the run left running comes last, after the command that
  // repairs what the report found, with the three ways on: its exit
  // status is that of its last line.
  EXPECT_TRUE(broken.output.ends_with(
      repair_hint(calvex) + (c.same_names.empty() ? "" : names_hint(calvex)) +
      "KELDRAMO.JNL: a conversion into this tree did not finish.\n"
      "To put the tree back as it was before it:\n    keldramo --undo " +
      calvex.string() + "\nTo finish it:\n    keldramo --resume " + wildcat.string() + " " +
      calvex.string() + "\nTo keep its users:\n    keldramo-check --repair " + calvex.string() +
      "\n"))
      << broken.output;
  // The repair records how far the run got: three of its users.
  const std::string kept =
      "KELDRAMO.JNL: the users of the conversion that did not finish are "
      "kept (3 of " +
      std::to_string(c.new_users.size()) + ").\nTo convert the others:\n    keldramo --resume " +
      wildcat.string() + " " + calvex.string() + "\n";

  const auto repaired = run_check({"--repair", calvex.string()});
  std::string same_names;
  for (const std::string& line : c.same_names) same_names += "USERS.DAT: " + line + "\n";
  EXPECT_NE(repaired.output.find("USERS.SUP: 110 bytes, padded with zero bytes to 132 "
                                 "(6 records of 22 bytes)\nUsers: 6\n" +
                                 same_names + "USERS.IDX: 6 entries\n"),
            std::string::npos)
      << repaired.output;
  if (c.same_names.empty()) {
    EXPECT_EQ(repaired.status, 0) << repaired.output;
    EXPECT_TRUE(repaired.output.ends_with(sup_line(6) + "Consistent\n" + kept)) << repaired.output;
  } else {
    // What is left is not for --repair: no command to repair it.
    EXPECT_EQ(repaired.status, 1) << repaired.output;
    EXPECT_TRUE(repaired.output.ends_with(sup_line(6) +
                                          "Problems found: " + std::to_string(c.same_names.size()) +
                                          "\n" + names_hint(calvex) + kept))
        << repaired.output;
  }

  // The complete run with the same users: the same start, and a WildCat
  // database of exactly the users that reached USERS.DAT.
  fixture::write_wildcat_tree(complete_wildcat,
                              trees::wildcat_tree({c.new_users.begin(), c.new_users.begin() + 3}));
  fixture::write_calvex_tree(complete, start);
  const auto run =
      harness::run_keldramo({"--allow-duplicates", complete_wildcat.string(), complete.string()});
  ASSERT_EQ(run.status, 0) << run.output;

  const auto got = harness::read_tree(calvex);
  const auto want = harness::read_tree(complete);
  EXPECT_EQ(got.at("MWORK/USERS.DAT"), want.at("MWORK/USERS.DAT"));
  EXPECT_EQ(got.at("MWORK/USERS.SUP"), want.at("MWORK/USERS.SUP"));
  std::size_t shared = 0;
  for (const char* index : {"MWORK/USERS.IDX", "MWORK/ALIAS.IDX"}) {
    SCOPED_TRACE(index);
    shared += expect_same_up_to_equal_keys(got.at(index), want.at(index));
    if (!c.keys_shared) {
      EXPECT_EQ(got.at(index), want.at(index));
    }
  }
  EXPECT_EQ(shared != 0, c.keys_shared);
}

// New users whose keys are all their own, and users that share keys with
// ones already there (the same name; an alias another user has).
const std::vector<trees::Pair> distinct_new_users{
    member("Mia Holt", "mimi"), member("Rex Dunn", ""), member("Uma Pike", "Pike"),
    member("Ivo Lark", "lark"), member("Eli Moss", "")};
const std::vector<trees::Pair> sharing_new_users{
    member("Zed Alpha", "zeddy"), member("Rex Dunn", "annie"), member("Lou Gamma", ""),
    member("Ivo Lark", "lark"), member("Eli Moss", "")};

INSTANTIATE_TEST_SUITE_P(
    Runs, InterruptedConversion,
    ::testing::Values(Interrupted{"KeysOfTheirOwn", 1, distinct_new_users, false, {}},
                      Interrupted{
                          "KeysShared",
                          1,
                          sharing_new_users,
                          true,
                          {"record 4 \"Zed Alpha\": the same name as record 1 \"Zed Alpha\"",
                           "record 6 \"Lou Gamma\": the same name as record 3 \"Lou Gamma\""}},
                      Interrupted{"AliasFlagOff", 0, distinct_new_users, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Databases that cannot be read, and a repair whose save fails.

struct Unreadable {
  const char* name;
  std::function<void(const Database&)> make;
  // The message, for the tree's directory.
  std::function<std::string(const Database&)> reason;
  bool list_fails;  // --list reads SYSDAT1.DAT and USERS.DAT only
  friend void PrintTo(const Unreadable& u, std::ostream* os) { *os << u.name; }
};

class UnreadableDatabase : public ::testing::TestWithParam<Unreadable> {};

TEST_P(UnreadableDatabase, EndsWithTheReasonAndStatusTwoChangingNothing) {
  const Unreadable& u = GetParam();
  Database db(tree_of(seven_users()));
  u.make(db);
  const auto before = harness::read_tree(db.calvex);
  for (const std::string mode : {"", "--repair", "--list"}) {
    SCOPED_TRACE(mode);
    const auto result = db.check(mode);
    if (mode == "--list" && !u.list_fails) {
      EXPECT_EQ(result.status, 0);
      continue;
    }
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, harness::as_printed(u.reason(db) + "\n"));
    EXPECT_EQ(harness::read_tree(db.calvex), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Databases, UnreadableDatabase,
    ::testing::Values(
        Unreadable{"NoSystemFile",
                   [](const Database& db) { fs::remove(db.calvex / "SYSDAT1.DAT"); },
                   [](const Database& db) {
                     return harness::unable_to_open(db.calvex, "SYSDAT1.DAT", "not there");
                   },
                   true},
        Unreadable{
            "ShortSystemFile",
            [](const Database& db) { fs::resize_file(db.calvex / "SYSDAT1.DAT", 100); },
            [](const Database&) -> std::string {
              return "Disk read error: SYSDAT1.DAT (shorter than its one record of 256 bytes)";
            },
            true},
        Unreadable{"NoUserFile", [](const Database& db) { fs::remove(db.file("USERS.DAT")); },
                   [](const Database& db) {
                     return harness::unable_to_open(db.calvex, "MWORK\\USERS.DAT", "not there");
                   },
                   true},
        Unreadable{"UserIndexIsADirectory",
                   [](const Database& db) {
                     fs::remove(db.file("USERS.IDX"));
                     fs::create_directory(db.file("USERS.IDX"));
                   },
                   [](const Database& db) {
                     return harness::unable_to_open(db.calvex, "MWORK\\USERS.IDX",
                                                    "a directory stands where the file should be");
                   },
                   false},
        Unreadable{"AliasIndexIsADirectory",
                   [](const Database& db) {
                     fs::remove(db.file("ALIAS.IDX"));
                     fs::create_directory(db.file("ALIAS.IDX"));
                   },
                   [](const Database& db) {
                     return harness::unable_to_open(db.calvex, "MWORK\\ALIAS.IDX",
                                                    "a directory stands where the file should be");
                   },
                   false},
        // USERS.SUP's records are sized by MCONF.DAT and FAREA.DAT: one
        // that is not there, or cannot be read, sizes nothing (as none, it
        // would have the repair cut the conference data away).
        Unreadable{"NoConferenceFile", [](const Database& db) { fs::remove(db.file("MCONF.DAT")); },
                   [](const Database& db) {
                     return harness::unable_to_open(db.calvex, "MWORK\\MCONF.DAT", "not there");
                   },
                   false},
        Unreadable{"NoFileAreaFile", [](const Database& db) { fs::remove(db.file("FAREA.DAT")); },
                   [](const Database& db) {
                     return harness::unable_to_open(db.calvex, "MWORK\\FAREA.DAT", "not there");
                   },
                   false},
        Unreadable{"ConferenceFileALinkToNowhere",
                   [](const Database& db) {
                     fs::remove(db.file("MCONF.DAT"));
                     fs::create_symlink(db.dir / "nowhere", db.file("MCONF.DAT"));
                   },
                   [](const Database& db) {
                     return harness::unable_to_open(
                         db.calvex, "MWORK\\MCONF.DAT",
                         "a link stands where the file should be, and it is "
                         "not followed");
                   },
                   false},
        Unreadable{"FileAreaFileALinkToNowhere",
                   [](const Database& db) {
                     fs::remove(db.file("FAREA.DAT"));
                     fs::create_symlink(db.dir / "nowhere", db.file("FAREA.DAT"));
                   },
                   [](const Database& db) {
                     return harness::unable_to_open(
                         db.calvex, "MWORK\\FAREA.DAT",
                         "a link stands where the file should be, and it is "
                         "not followed");
                   },
                   false},
        Unreadable{"ConferenceFileIsADirectory",
                   [](const Database& db) {
                     fs::remove(db.file("MCONF.DAT"));
                     fs::create_directory(db.file("MCONF.DAT"));
                   },
                   [](const Database& db) {
                     return harness::unable_to_open(db.calvex, "MWORK\\MCONF.DAT",
                                                    "a directory stands where the file should be");
                   },
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// A directory that is not there, or is a file, is named as such, whatever
// the mode.
TEST(Check, ADirectoryThatIsNotOneIsNamedBeforeAnyFileInIt) {
  ScratchDir dir;
  fixture::write_file(dir / "plain", fixture::Bytes(3));
  struct Row {
    fs::path directory;
    const char* reason;
  };
  const Row rows[] = {{dir / "nowhere", "not there"},
                      {dir / "plain", "a file, not a directory"},
                      {dir / "plain" / "calvex", "not there"}};
  for (const Row& row : rows) {
    for (const std::string mode : {"", "--repair", "--list"}) {
      SCOPED_TRACE(row.directory.string() + " " + mode);
      std::vector<std::string> args = {row.directory.string()};
      if (!mode.empty()) args.insert(args.begin(), mode);
      const auto result = run_check(args);
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.output,
                harness::as_printed("Unable to open the Calvex main directory: " +
                                    row.directory.string() + " (" + row.reason +
                                    ")\nGive the Calvex BBS's main directory, the one that "
                                    "holds SYSDAT1.DAT and MWORK.\n"));
    }
  }
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(fixture::read_file(dir / "plain"), fixture::Bytes(3));
}

// --repair reads every file before it writes one: with ALIAS.IDX
// unreadable, a broken USERS.IDX (which it would rebuild first) stays
// exactly as it was, and the run ends with the reason it could not read.
TEST(Check, RepairWritesNothingWhenAFileItReadsAfterTheOneItWouldRebuildIsUnreadable) {
  struct Case {
    const char* name;
    // Makes ALIAS.IDX unreadable; what it returns keeps it so while it lives.
    std::function<std::unique_ptr<harness::Process>(const Database&)> make;
    std::function<std::string(const Database&)> reason;
  };
  const Case cases[] = {
      {"a directory stands where ALIAS.IDX should be",
       [](const Database& db) {
         fs::remove(db.file("ALIAS.IDX"));
         fs::create_directory(db.file("ALIAS.IDX"));
         return std::unique_ptr<harness::Process>();
       },
       [](const Database& db) {
         return harness::as_printed(
             harness::unable_to_open(db.calvex, "MWORK\\ALIAS.IDX",
                                     "a directory stands where the file should be") +
             "\n");
       }},
      {"a node holds the entries of ALIAS.IDX past every try",
       [](const Database& db) {
         return harness::hold_lock_until_told(db.file("ALIAS.IDX"), 0, 7 * 6);
       },
       [](const Database&) {
         return "Disk read error: ALIAS.IDX (another program holds it)\n" +
                harness::held_hint("ALIAS.IDX");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Database db(tree_of(seven_users()));
    const std::vector<CalvexUser> first_five(db.users.begin(), db.users.begin() + 5);
    db.write_index("USERS.IDX", fixture::index_of(first_five, false));
    const auto peer = c.make(db);
    const auto before = harness::read_tree(db.calvex);
    const auto result = run_check_seam({"--repair", db.calvex.string()}, 2, 10);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, c.reason(db));
    EXPECT_EQ(harness::read_tree(db.calvex), before);
  }
}

TEST(Check, ARepairWhoseSaveFailsSaysSoAndLeavesTheIndexAsItWas) {
  Database db(tree_of(seven_users()));
  const std::vector<CalvexUser> first_five(db.users.begin(), db.users.begin() + 5);
  db.write_index("USERS.IDX", fixture::index_of(first_five, false));
  const auto before = harness::read_tree(db.calvex);
  {
    // A node holds the bytes the two missing entries go to: the read of the
    // five is free, the save of seven can never take its lock.
    auto peer = harness::hold_lock_until_told(db.file("USERS.IDX"), 5 * 6, 2 * 6);
    const auto result = run_check_seam({"--repair", db.calvex.string()}, 2, 10);
    peer->close_input();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "Disk write error: USERS.IDX" + std::string(harness::held_reason) +
                                 "\n" + harness::held_hint("USERS.IDX"));
  }
  EXPECT_EQ(harness::read_tree(db.calvex), before);
  EXPECT_EQ(db.check().status, 1);
}

// A partial record at the end of USERS.DAT is not a user (the converter
// writes its next user over it): the check names its size and finds the
// indexes consistent with the whole records before it.
TEST(Check, BytesAfterTheLastUserAreNamedButAreNoProblem) {
  const std::string users_line = "Users: 7\n";
  for (const std::size_t extra : {std::size_t{1}, std::size_t{255}}) {
    SCOPED_TRACE(std::to_string(extra) + " bytes after the last user");
    Database db(tree_of(seven_users()));
    Bytes users = fixture::read_file(db.file("USERS.DAT"));
    users.resize(users.size() + extra, std::byte{'A'});
    fixture::write_file(db.file("USERS.DAT"), users);
    const auto before = harness::read_tree(db.calvex);
    const std::string report = users_line + "USERS.DAT: " + plural(extra, "byte", "bytes") +
                               " after the last user, not a user\n" +
                               consistent_report(7).substr(users_line.size());

    const auto checked = db.check();
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_EQ(checked.output, report);
    const auto repaired = db.check("--repair");
    EXPECT_EQ(repaired.status, 0) << repaired.output;
    EXPECT_EQ(repaired.output, all_left_as_they_are + report);
    EXPECT_EQ(harness::read_tree(db.calvex), before);
  }
}

TEST(Check, WaitsForANodeHoldingAUserRecord) {
  Database db(tree_of(seven_users()));
  const auto start = std::chrono::steady_clock::now();
  auto peer = harness::hold_lock(db.file("USERS.DAT"), 3 * 256, 256, 800);
  const auto result = run_check_seam({db.calvex.string()}, 60, 50);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(peer->next_line(), "released");
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, consistent_report(7));
  EXPECT_GE(waited, std::chrono::milliseconds(700));
}

// A wait that lasts two seconds is told, on standard error: standard
// output stays the report, or the list a program may read.
TEST(Check, AWaitThatLastsIsToldOnStandardErrorApartFromTheReport) {
  Database db(tree_of(seven_users()));
  const fs::path out = db.dir / "out.txt";
  const fs::path trace = db.dir / "trace.txt";
  for (const std::string mode : {"", "--list"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args{db.calvex.string()};
    if (!mode.empty()) args.insert(args.begin(), mode);
    const auto alone = run_check_seam(args, 60, 1000);
    // The node lets go once the check waits the third time, two seconds
    // into the wait.
    fs::remove(trace);  // the mode before's
    auto peer = harness::hold_lock_until_told(db.file("USERS.DAT"), 3 * 256, 256);
    harness::LetGoAfter goes(*peer, trace, "wait USERS.DAT", 3);
    const auto waited = harness::run_writing_to(
        KELDRAMO_CHECK_SEAM_EXE, args, out,
        {"KELDRAMO_TEST_ATTEMPTS=60", "KELDRAMO_TEST_WAIT_MS=1000",
         "KELDRAMO_TEST_TRACE=" + trace.string()});
    EXPECT_TRUE(goes.let_go());
    EXPECT_EQ(peer->next_line(), "released");
    EXPECT_EQ(waited.status, 0);
    EXPECT_EQ(waited.output,
              "Waiting: another program holds USERS.DAT; trying for up to 58 more seconds\n");
    EXPECT_EQ(harness::read_text(out), alone.output);
  }
}

// ---------------------------------------------------------------------------
// A copy that cannot be written: every file is opened read-only and read
// under shared locks (an exclusive lock needs write access).

struct ReadOnly {
  const char* name;
  // Makes the tree at `calvex` unwritable; false (with `why`) where this
  // machine cannot, so the case would prove nothing.
  std::function<bool(const fs::path& scratch, fs::path& calvex, std::string& why,
                     std::unique_ptr<harness::TmpfsMount>& mount)>
      make;
  friend void PrintTo(const ReadOnly& r, std::ostream* os) { *os << r.name; }
};

class ReadOnlyTree : public ::testing::TestWithParam<ReadOnly> {};

TEST_P(ReadOnlyTree, IsCheckedAndListedButNotRepaired) {
  ScratchDir dir;
  fs::path calvex;
  std::string why;
  std::unique_ptr<harness::TmpfsMount> mount;
  CalvexTree tree = tree_of(seven_users());
  // The copy has a broken USERS.IDX, so that the check has more to say
  // than Consistent and the repair has something to write.
  const std::vector<CalvexUser> first_five(tree.users.begin(), tree.users.begin() + 5);
  const auto write = [&](const fs::path& at) {
    fixture::write_calvex_tree(at, tree);
    fixture::write_file(at / "MWORK" / "USERS.IDX",
                        fixture::encode_index(fixture::index_of(first_five, false)));
  };
  calvex = dir / "calvex";
  write(calvex);
  if (!GetParam().make(dir.path(), calvex, why, mount)) GTEST_SKIP() << why;
  const auto before = harness::read_tree(calvex);

  // Short tries: a read that needs write access fails at once instead of
  // after a minute of waiting.
  const auto checked = run_check_seam({calvex.string()}, 2, 10);
  EXPECT_EQ(checked.status, 1) << checked.output;
  EXPECT_TRUE(checked.output.starts_with("Users: 7\nUSERS.IDX: 5 entries\n")) << checked.output;
  EXPECT_TRUE(checked.output.ends_with(sup_line(7) + "Problems found: 3\n" + repair_hint(calvex)))
      << checked.output;
  const auto listed = run_check_seam({"--list", calvex.string()}, 2, 10);
  EXPECT_EQ(listed.status, 0) << listed.output;
  EXPECT_NE(listed.output.find("Tobias Reed"), std::string::npos);
  // Only the repair needs to write, and cannot.
  const auto repaired = run_check_seam({"--repair", calvex.string()}, 2, 10);
  EXPECT_EQ(repaired.status, 1) << repaired.output;
  const auto refused = [&](const std::string& reason) {
    return harness::as_printed(
               harness::unable_to_open(calvex, "MWORK\\USERS.IDX", "writing refused: " + reason)) +
           "\n";
  };
  EXPECT_TRUE(repaired.output == refused("read-only file system") ||
              repaired.output == refused("permission denied"))
      << repaired.output;
  EXPECT_EQ(harness::read_tree(calvex), before);
}

INSTANTIATE_TEST_SUITE_P(
    Copies, ReadOnlyTree,
    ::testing::Values(
        ReadOnly{"ReadOnlyFileSystem",
                 [](const fs::path& scratch, fs::path& calvex, std::string& why,
                    std::unique_ptr<harness::TmpfsMount>& mount) {
                   mount = std::make_unique<harness::TmpfsMount>(scratch / "mnt", 1 << 20);
                   if (!mount->mounted()) {
                     why = mount->why_not();
                     return false;
                   }
                   const fs::path copy = scratch / "mnt" / "calvex";
                   fs::copy(calvex, copy, fs::copy_options::recursive);
                   calvex = copy;
                   if (mount->make_read_only()) return true;
                   why = "the tmpfs could not be made read-only";
                   return false;
                 }},
        ReadOnly{"NoWritePermission",
                 [](const fs::path&, fs::path& calvex, std::string& why,
                    std::unique_ptr<harness::TmpfsMount>&) {
                   // Root writes whatever the permissions say.
                   if (::geteuid() == 0) {
                     why = "root ignores write permissions; the read-only mount covers this";
                     return false;
                   }
                   for (const auto& entry : fs::recursive_directory_iterator(calvex))
                     fs::permissions(
                         entry.path(),
                         fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
                   fs::permissions(
                       calvex,
                       fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                       fs::perm_options::remove);
                   return true;
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Users that share a name.

TEST(Check, UsersWithTheNameOfAnEarlierUserAreProblemsNoRepairMends) {
  std::vector<CalvexUser> users{
      user("John Smith", "js", 20, "01/01/95"),
      user("Ann Lee", "ann", 20, "01/01/95"),
      user("JOHN SMITH", "JS2", 20, "01/01/95"),
      user("Ann  Lee", "two blanks", 20, "01/01/95"),
      user("john smith", "js3", 20, "01/01/95"),
      user("\x8E"
           "nne",
           "upper", 20, "01/01/95"),
      user("\x84"
           "nne",
           "lower", 20, "01/01/95"),
      user("ann lee", "annie", 20, "01/01/95"),
  };
  Database db(tree_of(users));
  const auto before = harness::read_tree(db.calvex);
  // Letters A-Z only: code page 437's Ä (8E) and ä (84) are other names,
  // and so is a name with two blanks.
  const std::string same_names =
      "USERS.DAT: record 3 \"JOHN SMITH\": the same name as record 1 \"John Smith\"\n"
      "USERS.DAT: record 5 \"john smith\": the same name as record 1 \"John Smith\"\n"
      "USERS.DAT: record 8 \"ann lee\": the same name as record 2 \"Ann Lee\"\n";
  const std::string entries = plural(users.size(), "entry", "entries");
  const std::string report = "Users: 8\n" + same_names + section("USERS.IDX", entries, {}) +
                             section("ALIAS.IDX", entries, {}) + sup_line(8) +
                             "Problems found: 3\n" + names_hint(db.calvex);
  const auto checked = harness::run(KELDRAMO_CHECK_EXE, {db.calvex.string()}, {"LC_ALL=C"});
  EXPECT_EQ(checked.status, 1);
  // No command to repair what --repair cannot: the steps a sysop takes.
  EXPECT_EQ(checked.output, report);
  const auto repaired =
      harness::run(KELDRAMO_CHECK_EXE, {"--repair", db.calvex.string()}, {"LC_ALL=C"});
  EXPECT_EQ(repaired.status, 1);
  EXPECT_EQ(repaired.output, all_left_as_they_are + report);
  EXPECT_EQ(harness::read_tree(db.calvex), before);
}

// ---------------------------------------------------------------------------
// Long reports: 20 problem lines per file, then a count of the rest; the
// command that repairs them last.

std::vector<CalvexUser> numbered_users(int count, const std::string& name) {
  std::vector<CalvexUser> users;
  for (int i = 1; i <= count; ++i)
    users.push_back(user(name.empty() ? "User Number " + std::to_string(i) : name,
                         "alias " + std::to_string(i), 20, "03/03/93"));
  return users;
}

TEST(Check, ProblemLinesStopAfterTwentyPerFile) {
  struct Case {
    const char* name;
    std::size_t entries_kept;  // of 25 users' USERS.IDX
    std::size_t lines;         // problem lines shown
    std::string rest;          // the count of the others, or none
  };
  const Case cases[] = {
      {"twenty", 6, 20, ""},  // "6 entries for 25 users" and 19 users without one
      {"twenty-one", 5, 20, "USERS.IDX: ... and 1 more problem\n"},
      {"twenty-six", 0, 20, "USERS.IDX: ... and 6 more problems\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Database db(tree_of(numbered_users(25, "")));
    const std::vector<CalvexUser> kept(db.users.begin(), db.users.begin() + c.entries_kept);
    db.write_index("USERS.IDX", fixture::index_of(kept, false));
    const auto checked = db.check();
    EXPECT_EQ(checked.status, 1);
    std::string want = "Users: 25\nUSERS.IDX: " + plural(c.entries_kept, "entry", "entries") +
                       "\nUSERS.IDX: " + plural(c.entries_kept, "entry", "entries") +
                       " for 25 users\n";
    for (std::size_t n = c.entries_kept + 1; n < c.entries_kept + c.lines; ++n)
      want += "USERS.IDX: " + db.who(static_cast<std::uint16_t>(n)) + ": no entry\n";
    const std::size_t total = 1 + 25 - c.entries_kept;
    want += c.rest + "USERS.IDX: " + std::to_string(total) + " problems\n" +
            section("ALIAS.IDX", "25 entries", {}) + sup_line(25) +
            "Problems found: " + std::to_string(total) + "\n" + repair_hint(db.calvex);
    EXPECT_EQ(checked.output, want);
  }

  // Names count the same way.
  Database twins(tree_of(numbered_users(23, "Twin")));
  const auto checked = twins.check();
  EXPECT_NE(checked.output.find("USERS.DAT: record 21 \"Twin\": the same name as record 1 "
                                "\"Twin\"\nUSERS.DAT: ... and 2 more problems\nUSERS.IDX: 23 "
                                "entries\n"),
            std::string::npos)
      << checked.output;
  EXPECT_EQ(checked.output.find("record 22 \"Twin\": the same"), std::string::npos);
}

// The command is given as a shell takes it back, whatever the directory's
// name holds: run as printed, it repairs the tree.
TEST(Check, TheRepairCommandWorksAsPrinted) {
  // (A backslash separates names on this host, as in a DOS path.)
  for (const std::string name : {"plain", "with blanks", "it's $HOME; `x` \"q\"", "-dash"}) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    const fs::path calvex = dir / name;
    fixture::write_calvex_tree(calvex, tree_of(seven_users()));
    const auto want = harness::read_tree(calvex);
    fs::remove(calvex / "MWORK" / "ALIAS.IDX");
    const auto checked = run_check({calvex.string()});
    const std::string prefix = "\nRepair with: keldramo-check ";
    const std::size_t at = checked.output.rfind(prefix);
    ASSERT_NE(at, std::string::npos) << checked.output;
    std::string command = checked.output.substr(at + prefix.size());
    ASSERT_TRUE(command.ends_with("\n"));
    command.pop_back();
    const auto repaired =
        harness::run("/bin/sh", {"-c", "exec \"$0\" " + command, KELDRAMO_CHECK_EXE});
    EXPECT_EQ(repaired.status, 0) << command << "\n" << repaired.output;
    EXPECT_EQ(harness::read_tree(calvex), want);
  }
}

// ---------------------------------------------------------------------------
// USERS.SUP: one supplementary record per user of USERS.DAT.

struct Supplementary {
  const char* name;
  int conferences, file_areas;         // their records in MCONF.DAT and FAREA.DAT
  std::size_t extra_conference_bytes;  // a partial record after them
  long length;                         // USERS.SUP's, -1: not there
  std::string check_line;              // after "USERS.SUP: "
  std::string repair_line;             // after "USERS.SUP: ", empty: consistent
  friend void PrintTo(const Supplementary& s, std::ostream* os) { *os << s.name; }
};

class SupplementaryFile : public ::testing::TestWithParam<Supplementary> {};

TEST_P(SupplementaryFile, IsCheckedAgainstUsersDatAndRepairedToItsLength) {
  const Supplementary& s = GetParam();
  Database db(trees::calvex_tree(seven_users(), 1, s.conferences, s.file_areas));
  if (s.extra_conference_bytes != 0) {
    Bytes conferences = fixture::read_file(db.file("MCONF.DAT"));
    conferences.resize(conferences.size() + s.extra_conference_bytes, std::byte{1});
    fixture::write_file(db.file("MCONF.DAT"), conferences);
  }
  const std::size_t due = 7 * static_cast<std::size_t>(10 * s.conferences + 2 * s.file_areas);
  // Bytes that are not zero where a record stands: the repair must leave
  // whatever is there before the end it mends.
  const Bytes old(static_cast<std::size_t>(std::max(s.length, 0L)), std::byte{0xAB});
  if (s.length < 0)
    fs::remove(db.file("USERS.SUP"));
  else
    fixture::write_file(db.file("USERS.SUP"), old);
  const auto before = harness::read_tree(db.calvex);

  const auto checked = db.check();
  const bool consistent = s.repair_line.empty();
  EXPECT_EQ(checked.status, consistent ? 0 : 1) << checked.output;
  const std::string verdict =
      consistent ? "Consistent\n" : "Problems found: 1\n" + repair_hint(db.calvex);
  EXPECT_TRUE(checked.output.ends_with("ALIAS.IDX: consistent\nUSERS.SUP: " + s.check_line + "\n" +
                                       verdict))
      << checked.output;
  EXPECT_EQ(harness::read_tree(db.calvex), before);

  const auto repaired = db.check("--repair");
  EXPECT_EQ(repaired.status, 0) << repaired.output;
  const std::string after_line =
      "USERS.SUP: " + (consistent ? std::string("consistent, left as it is") : s.repair_line) +
      "\n";
  EXPECT_TRUE(
      repaired.output.starts_with("USERS.IDX: consistent, left as it is\nALIAS.IDX: "
                                  "consistent, left as it is\n" +
                                  after_line + "Users: 7\n"))
      << repaired.output;
  EXPECT_TRUE(repaired.output.ends_with("Consistent\n")) << repaired.output;
  auto after = harness::read_tree(db.calvex);
  if (s.length < 0 && due == 0) {
    EXPECT_FALSE(fs::exists(db.file("USERS.SUP")));
  } else {
    Bytes want = old;
    want.resize(due, std::byte{0});
    EXPECT_EQ(after.at("MWORK/USERS.SUP"), want);
  }
  after.erase("MWORK/USERS.SUP");
  auto untouched = before;
  untouched.erase("MWORK/USERS.SUP");
  EXPECT_EQ(after, untouched);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, SupplementaryFile,
    ::testing::Values(
        Supplementary{"Whole", 2, 1, 0, 154, "7 records of 22 bytes, consistent", ""},
        Supplementary{"PartialConferenceRecordNotCounted", 2, 1, 100, 154,
                      "7 records of 22 bytes, consistent", ""},
        // A conversion that stopped after a user's USERS.DAT record.
        Supplementary{"OneRecordShort", 2, 1, 0, 132,
                      "132 bytes, not the 154 of 7 records of 22 bytes",
                      "132 bytes, padded with zero bytes to 154 (7 records of 22 bytes)"},
        // ... or between the two parts of its USERS.SUP record.
        Supplementary{"TornBetweenItsParts", 2, 1, 0, 152,
                      "152 bytes, not the 154 of 7 records of 22 bytes",
                      "152 bytes, padded with zero bytes to 154 (7 records of 22 bytes)"},
        Supplementary{"NotThere", 2, 1, 0, -1,
                      "not there, not the 154 bytes of 7 records of 22 bytes",
                      "not there, made with 154 zero bytes (7 records of 22 bytes)"},
        // Named as not there, not called consistent: no conference and no
        // file area make its records 0 bytes.
        Supplementary{"NotThereNoneDue", 0, 0, 0, -1,
                      "not there; none is needed, its 7 records having no bytes", ""},
        Supplementary{"ARecordTooMany", 2, 1, 0, 176,
                      "176 bytes, not the 154 of 7 records of 22 bytes",
                      "176 bytes, cut to 154 (7 records of 22 bytes)"},
        // As many conferences as a system has: one more is a damaged
        // MCONF.DAT (bounds_test.cpp).
        Supplementary{"AsManyConferencesAsASystemHas", 3276, 0, 0, 7 * 32760,
                      "7 records of 32760 bytes, consistent", ""},
        Supplementary{"AsManyFileAreasAsASystemHas", 0, 16383, 0, 7 * 32766,
                      "7 records of 32766 bytes, consistent", ""},
        Supplementary{"BytesWhereNoneAreDue", 0, 0, 0, 10,
                      "10 bytes, not the 0 of 7 records of 0 bytes",
                      "10 bytes, cut to 0 (7 records of 0 bytes)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The repair locks the bytes it changes: a node holding them is waited for.
TEST(Check, RepairOfUsersSupWaitsForANodeHoldingTheBytesItChanges) {
  // The padding changes bytes 132-153, the cut bytes 154-175.
  for (const auto& [length, held] : {std::pair{132L, 140ULL}, std::pair{176L, 160ULL}}) {
    SCOPED_TRACE(length);
    Database db(tree_of(seven_users()));
    fixture::write_file(db.file("USERS.SUP"), Bytes(static_cast<std::size_t>(length)));
    const auto start = std::chrono::steady_clock::now();
    auto peer = harness::hold_lock(db.file("USERS.SUP"), held, 1, 800);
    const auto result = run_check_seam({"--repair", db.calvex.string()}, 60, 50);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(peer->next_line(), "released");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_GE(waited, std::chrono::milliseconds(700));
    EXPECT_EQ(fs::file_size(db.file("USERS.SUP")), 154u);
  }
}

}  // namespace
