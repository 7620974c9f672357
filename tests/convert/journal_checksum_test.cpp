// The journal's checksum guards every byte an undo acts on: a journal of a
// real run with one byte flipped, field by field, is "damaged", and undo
// then changes nothing. Where each field lies is learnt from the encoder
// itself (two records that differ in that field alone), so the table
// follows the layout wherever it puts a field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "calvex/journal.h"
#include "fixture/fixture.h"
#include "support/fault_host.h"
#include "support/harness.h"
#include "support/trees.h"

namespace {

using fixture::Bytes;
using keldramo::calvex::decode_journal;
using keldramo::calvex::encode_journal;
using keldramo::calvex::JournalRecord;
using keldramo::calvex::JournalState;
using namespace trees;
namespace fs = std::filesystem;
using Tree = std::map<std::string, Bytes>;

Tree whole(const fs::path& dir) { return harness::read_tree(dir, harness::Journal::kept); }

// The first byte at which the encodings of two records differ.
std::size_t first_difference(const JournalRecord& a, const JournalRecord& b) {
  const Bytes one = encode_journal(a, JournalState::complete);
  const Bytes other = encode_journal(b, JournalState::complete);
  std::size_t at = 0;
  while (at < one.size() && at < other.size() && one[at] == other[at]) ++at;
  return at;
}

void append_bytes(const fs::path& path, std::size_t count, std::byte value) {
  Bytes bytes = fixture::read_file(path);
  bytes.insert(bytes.end(), count, value);
  fixture::write_file(path, bytes);
}

// A complete run over a tree whose USERS.DAT and USERS.SUP end in a torn
// record each, so that the journal holds every part: the path, the name
// keys, both former tails and both former indexes.
struct ConvertedTree : ::testing::Test {
  void SetUp() override {
    const auto users = some_users();
    c.make(wildcat_tree(users, {1}), calvex_tree(three_existing),
           calvex_tree(with_converted(three_existing, users)));
    append_bytes(c.calvex / "MWORK" / "USERS.DAT", 100, std::byte{0x5A});
    append_bytes(c.calvex / "MWORK" / "USERS.SUP", 20, std::byte{0xA5});
    harness::FaultHost host;
    const auto converted = harness::run_in_process(host, c.args());
    ASSERT_EQ(converted.status, 0) << converted.output;
    tree = whole(c.calvex);
    journal = tree.at(harness::journal_name);
    const auto decoded = decode_journal(journal);
    ASSERT_TRUE(decoded.ok());
    ASSERT_EQ(decoded.value().state, JournalState::complete);
    record = decoded.value().record;
    // The positions below come from encodings of this record: they are
    // the journal's own only if it encodes back to the bytes on disk.
    ASSERT_EQ(encode_journal(record, JournalState::complete), journal);
    ASSERT_FALSE(record.users_tail.empty());
    ASSERT_FALSE(record.supplementary_tail.empty());
    ASSERT_FALSE(record.users_index.empty());
    ASSERT_FALSE(record.alias_index.empty());
    ASSERT_FALSE(record.name_keys.empty());
  }

  // Where a change to the record moves the encoding first.
  std::size_t where(const std::function<void(JournalRecord&)>& change) const {
    JournalRecord changed = record;
    change(changed);
    return first_difference(record, changed);
  }

  Case c;
  Tree tree;
  Bytes journal;
  JournalRecord record;
};

TEST_F(ConvertedTree, AFlippedByteOfAnyFieldMakesTheJournalDamagedAndUndoChangesNothing) {
  struct Row {
    const char* field;
    std::size_t at;
  };
  const std::vector<Row> rows{
      {"the first byte of the header", 0},
      {"files the run created", where([](JournalRecord& r) { r.created ^= 1; })},
      {"USERS.DAT's former length", where([](JournalRecord& r) { r.users_length ^= 1; })},
      {"USERS.SUP's former length", where([](JournalRecord& r) { r.supplementary_length ^= 1; })},
      {"ALLUSERS.DAT's checksum", where([](JournalRecord& r) { r.wildcat_checksum ^= 1; })},
      {"ALLUSERS.DAT's length", where([](JournalRecord& r) { r.wildcat_length ^= 1; })},
      {"the count of users appended", where([](JournalRecord& r) { r.name_keys.push_back(0); })},
      {"the length of the former USERS.DAT tail",
       where([](JournalRecord& r) { r.users_tail.push_back(std::byte{0}); })},
      {"the length of the former USERS.SUP tail",
       where([](JournalRecord& r) { r.supplementary_tail.push_back(std::byte{0}); })},
      {"the length of the former USERS.IDX",
       where([](JournalRecord& r) { r.users_index.push_back(std::byte{0}); })},
      {"the length of the former ALIAS.IDX",
       where([](JournalRecord& r) { r.alias_index.push_back(std::byte{0}); })},
      {"the length of the WildCat path", where([](JournalRecord& r) { r.wildcat_path += 'X'; })},
      {"a byte of the WildCat path", where([](JournalRecord& r) { r.wildcat_path[0] ^= 1; })},
      {"the first name key", where([](JournalRecord& r) { r.name_keys.front() ^= 1; })},
      {"the last name key's last byte",
       where([](JournalRecord& r) { r.name_keys.back() ^= 0x8000'0000u; })},
      {"a byte of the former USERS.DAT tail",
       where([](JournalRecord& r) { r.users_tail.back() ^= std::byte{1}; })},
      {"a byte of the former USERS.SUP tail",
       where([](JournalRecord& r) { r.supplementary_tail.back() ^= std::byte{1}; })},
      {"a byte of the former USERS.IDX",
       where([](JournalRecord& r) { r.users_index.front() ^= std::byte{1}; })},
      {"a byte of the former ALIAS.IDX",
       where([](JournalRecord& r) { r.alias_index.back() ^= std::byte{1}; })},
      {"the journal's last byte", journal.size() - 1},
  };
  const std::vector<std::string> undo_args{"--undo", c.calvex.string()};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.field) + ", byte " + std::to_string(row.at));
    ASSERT_LT(row.at, journal.size());
    for (const auto& [name, bytes] : tree) fixture::write_file(c.calvex / name, bytes);
    Bytes flipped = journal;
    flipped[row.at] ^= std::byte{0x01};
    fixture::write_file(c.calvex / harness::journal_name, flipped);
    const Tree damaged = whole(c.calvex);

    harness::FaultHost host;
    const auto undone = harness::run_in_process(host, undo_args);
    EXPECT_EQ(undone.status, 1);
    EXPECT_EQ(undone.output,
              harness::banner() +
                  "The journal MWORK\\KELDRAMO.JNL is damaged (its checksum does not match), so\n"
                  "nothing was changed\n");
    EXPECT_EQ(harness::tree_differences(whole(c.calvex), damaged), "");
  }
  // The journal as the run left it still undoes the run, so the rows above
  // failed for the flipped byte alone.
  for (const auto& [name, bytes] : tree) fixture::write_file(c.calvex / name, bytes);
  harness::FaultHost host;
  const auto undone = harness::run_in_process(host, undo_args);
  EXPECT_EQ(undone.status, 0) << undone.output;
}

// The head (the state and how far the run got) is written in place as the
// run moves on, so the checksum at the end leaves it out and the head has a
// checksum of its own. Every byte outside the head is under the checksum at
// the end; every byte of the head but the state is under the head's own,
// whose failing makes the progress unknown and keeps the state.
TEST_F(ConvertedTree, EveryByteIsCoveredByTheChecksumAtTheEndOrByTheHeads) {
  ASSERT_TRUE(record.progress_known);
  const auto with = [&](const std::function<void(JournalRecord&)>& change,
                        JournalState state = JournalState::complete) {
    JournalRecord changed = record;
    change(changed);
    return encode_journal(changed, state);
  };
  const Bytes running = with([](JournalRecord&) {}, JournalState::running);
  const std::vector<Bytes> progress_changed{
      with([](JournalRecord& r) { r.progress_known = false; }),
      with([](JournalRecord& r) { r.users_written ^= 0xFFFF'FFFFu; }),
      with([](JournalRecord& r) { r.records_consumed ^= ~std::uint64_t{0}; }),
  };
  // The head is where encodings that differ in state or progress alone
  // differ; the state, where only the state does.
  std::vector<bool> head(journal.size(), false);
  std::vector<bool> progress(journal.size(), false);
  for (const Bytes& other : progress_changed) {
    ASSERT_EQ(other.size(), journal.size());
    for (std::size_t i = 0; i < journal.size(); ++i)
      if (other[i] != journal[i]) head[i] = progress[i] = true;
  }
  ASSERT_EQ(running.size(), journal.size());
  std::vector<bool> state(journal.size(), false);
  for (std::size_t i = 0; i < journal.size(); ++i) {
    if (running[i] == journal[i]) continue;
    head[i] = true;
    state[i] = !progress[i];
  }
  // One run of bytes, the state among them, before the fields the undo uses.
  const auto first =
      static_cast<std::size_t>(std::find(head.begin(), head.end(), true) - head.begin());
  const auto last =
      static_cast<std::size_t>(head.rend() - std::find(head.rbegin(), head.rend(), true)) - 1;
  ASSERT_LT(first, last);
  EXPECT_LT(last, where([](JournalRecord& r) { r.created ^= 1; }));
  for (std::size_t i = first; i <= last; ++i) EXPECT_TRUE(head[i]) << "byte " << i;
  EXPECT_NE(std::find(state.begin(), state.end(), true), state.end());
  const auto as_running = decode_journal(running);
  ASSERT_TRUE(as_running.ok());
  EXPECT_EQ(as_running.value().state, JournalState::running);

  for (std::size_t i = 0; i < journal.size(); ++i) {
    if (state[i]) continue;
    for (const std::byte bit : {std::byte{0x01}, std::byte{0x80}}) {
      Bytes flipped = journal;
      flipped[i] ^= bit;
      const auto decoded = decode_journal(flipped);
      const std::string where_flipped =
          "byte " + std::to_string(i) + " flipped by " + std::to_string(std::to_integer<int>(bit));
      if (i < first || i > last) {
        EXPECT_FALSE(decoded.ok()) << where_flipped << " still decodes";
        if (!decoded.ok()) {
          EXPECT_EQ(decoded.failure().kind, keldramo::FailureKind::journal_damaged)
              << where_flipped;
        }
      } else {
        ASSERT_TRUE(decoded.ok()) << where_flipped;
        EXPECT_EQ(decoded.value().state, JournalState::complete) << where_flipped;
        EXPECT_FALSE(decoded.value().record.progress_known) << where_flipped;
      }
    }
  }
}

}  // namespace
