// --undo against a journal that does not fit the tree it is run on: each
// field that cannot be what it says, and the trees a node, a restore or a
// power cut changed since the run. Undo either puts the tree back as it
// was before the run, or refuses with every file as it found it; a repair
// after a refusal leaves a consistent tree. All of it in process, on trees
// in memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calvex/journal.h"
#include "calvex/layout.h"
#include "check/program.h"
#include "support/fault_host.h"
#include "support/harness.h"
#include "support/power_cut.h"
#include "support/trees.h"

namespace {

using keldramo::MemoryHost;
using keldramo::calvex::JournalRecord;
using keldramo::calvex::JournalState;
using Content = MemoryHost::Content;
using Image = MemoryHost::Image;
namespace calvex = keldramo::calvex;

const std::string calvex_dir(harness::memory_calvex_dir);
const std::vector<std::string> convert_args{std::string(harness::memory_wildcat_dir), calvex_dir};
const std::vector<std::string> undo_args{"--undo", calvex_dir};

std::string key(const std::string& name) {
  return MemoryHost::key_of(calvex_dir + "\\MWORK\\" + name);
}
const std::string journal_key = key("KELDRAMO.JNL");

constexpr std::size_t user_size = calvex::user::record_size;
constexpr std::size_t sup_size = 56;  // 5 conferences, 3 file areas

// The directory as the hints' commands give it.
const std::string calvex_word = harness::shell_word(calvex_dir);
const std::string keep_line =
    "To keep the tree as it is, with indexes that name every user in it:\n"
    "    keldramo-check --repair " +
    calvex_word + "\n";

std::string refusal(const std::string& what) {
  return "The journal MWORK\\KELDRAMO.JNL does not fit this Calvex tree, so nothing was\n"
         "undone: " +
         what + "\n" + keep_line;
}
// A node's users past the run's: the copy made before the run is the
// other way on.
const std::string added_after =
    "USERS.DAT holds users that were added after the conversion, so nothing was\nundone\n"
    "To take the conversion back: stop the nodes, then put back a copy of MWORK made\n"
    "before it.\n" +
    keep_line;

// Three users there with supplementary records that hold something (their
// conference flags), four to convert.
Image three_users_before() {
  Image start = harness::memory_trees(trees::wildcat_tree(trees::some_users(), {1}),
                                      trees::calvex_tree(trees::three_existing));
  Content& sup = start.at(key("USERS.SUP"));
  for (std::size_t i = 0; i < sup.size(); ++i)
    sup[i] = std::byte{static_cast<unsigned char>(i % 7 + 1)};
  return start;
}

struct Converted {
  Image before;
  Image after;  // the complete run, its journal complete
};

Converted convert(const Image& start) {
  MemoryHost host;
  host.restore(start);
  const harness::InProcessRun run = harness::run_converter(host, convert_args);
  EXPECT_EQ(run.status, 0) << run.output;
  return {start, host.current_image()};
}

JournalRecord journal_of(const Image& image, JournalState* state = nullptr) {
  const auto decoded = calvex::decode_journal(image.at(journal_key));
  EXPECT_TRUE(decoded.ok());
  if (state) *state = decoded.value().state;
  return decoded.value().record;
}

// Whether the journal's bytes say how far a run got.
bool journal_carries_progress() {
  JournalRecord record;
  record.progress_known = true;
  record.users_written = 1;
  record.name_keys = {0};
  const auto decoded =
      calvex::decode_journal(calvex::encode_journal(record, JournalState::running));
  return decoded.ok() && decoded.value().record.progress_known &&
         decoded.value().record.users_written == 1;
}

void put_journal(Image& image, const JournalRecord& record, JournalState state) {
  image[journal_key] = calvex::encode_journal(record, state);
}

using Undone = harness::ImageRun;

Undone undo(const Image& image) { return harness::run_converter_on(image, undo_args); }

// keldramo-check with these arguments on the image, in place.
int check_program(Image& image, std::vector<std::string> args, std::string& output) {
  MemoryHost host;
  host.restore(image);
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), std::fclose);
  keldramo::check::CheckOptions options{host};
  options.out = out.get();
  args.insert(args.begin(), "keldramo-check");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status =
      keldramo::check::run_check_program(options, static_cast<int>(args.size()), argv.data());
  std::rewind(out.get());
  output.clear();
  for (int c; (c = std::fgetc(out.get())) != EOF;) output += static_cast<char>(c);
  image = host.current_image();
  return status;
}

// A refused undo changed nothing, and a repair run after it leaves a tree
// the check finds consistent.
void expect_refused_then_repairable(const Image& image, const std::string& message) {
  const Undone refused = undo(image);
  EXPECT_EQ(refused.run.status, 1);
  EXPECT_EQ(refused.run.output, harness::banner() + harness::as_printed(message));
  EXPECT_EQ(refused.after, image) << "a refused undo changed the tree";
  Image repaired = image;
  std::string output;
  const int repair = check_program(repaired, {"--repair", calvex_dir}, output);
  EXPECT_LE(repair, 1) << output;
  const int check = check_program(repaired, {calvex_dir}, output);
  EXPECT_EQ(check, 0) << output;
}

// Journals no run writes, whatever the tree: each field against what the
// run that wrote it would have kept. Undo refuses each, and so does a
// resume of the same journal, both saying what cannot be.
struct ImpossibleRow {
  const char* what;
  std::function<void(JournalRecord&)> change;
  std::string what_is_wrong;
};

std::vector<ImpossibleRow> impossible_rows() {
  const auto users_index_of = [](std::size_t bytes) {
    return [bytes](JournalRecord& r) { r.users_index.resize(bytes); };
  };
  return {
      {"USERS.DAT ending one byte into a record, with no byte of it kept",
       [](JournalRecord& r) { r.users_length = 3 * user_size + 1; },
       "the bytes of USERS.DAT it keeps are shorter than the partial record they stand for"},
      {"a USERS.DAT tail one byte short of the partial record",
       [](JournalRecord& r) {
         r.users_length = 3 * user_size + 100;
         r.users_tail.assign(99, std::byte{0x41});
       },
       "the bytes of USERS.DAT it keeps are shorter than the partial record they stand for"},
      {"a USERS.DAT tail one byte past the partial record",
       [](JournalRecord& r) {
         r.users_length = 3 * user_size + 100;
         r.users_tail.assign(101, std::byte{0x41});
       },
       "the bytes of USERS.DAT it keeps are longer than the partial record they stand for"},
      {"a USERS.IDX of 19 bytes", users_index_of(19),
       "the USERS.IDX it keeps is not a whole number of 6-byte entries"},
      {"a USERS.IDX of 17 bytes", users_index_of(17),
       "the USERS.IDX it keeps is not a whole number of 6-byte entries"},
      {"a USERS.IDX of two entries for three users", users_index_of(12),
       "the USERS.IDX it keeps names fewer entries than there were users before the run"},
      {"an ALIAS.IDX of 25 bytes", [](JournalRecord& r) { r.alias_index.resize(25); },
       "the ALIAS.IDX it keeps is not a whole number of 6-byte entries"},
      {"an ALIAS.IDX of two entries for three users",
       [](JournalRecord& r) { r.alias_index.resize(12); },
       "the ALIAS.IDX it keeps names fewer entries than there were users before the run"},
      {"a created bit of no file", [](JournalRecord& r) { r.created |= 1u << 9; },
       "it names a file the run cannot create"},
  };
}

// A journal whose checksum is right and one of whose fields does not fit:
// each refused, every file as it was.
TEST(UndoChecks, AJournalFieldThatCannotBeWhatItSaysIsRefusedAndNothingChanges) {
  const Converted run = convert(three_users_before());
  const JournalRecord genuine = journal_of(run.after);
  struct Row {
    const char* what;
    std::function<void(JournalRecord&)> change;
    std::string message;
  };
  const Row rows[] = {
      {"USERS.DAT created, with its length before",
       [](JournalRecord& r) { r.created |= calvex::created_users; },
       refusal("it says the run created USERS.DAT, yet gives its length before the run")},
      {"USERS.DAT created, no users named and no length",
       [](JournalRecord& r) {
         r.created |= calvex::created_users;
         r.users_length = 0;
         r.name_keys.clear();
         r.users_index.clear();
       },
       added_after},
      {"a USERS.DAT tail longer than the partial record it stands for",
       [](JournalRecord& r) { r.users_tail.assign(300, std::byte{0x41}); },
       refusal("the bytes of USERS.DAT it keeps are longer than the partial record they stand "
               "for")},
      {"a USERS.DAT tail where the file ended in whole records",
       [](JournalRecord& r) { r.users_tail.assign(10, std::byte{0x41}); },
       refusal("the bytes of USERS.DAT it keeps are longer than the partial record they stand "
               "for")},
      {"USERS.SUP's length before set to 0", [](JournalRecord& r) { r.supplementary_length = 0; },
       refusal("USERS.SUP holds records of users there before the run that were written after "
               "it")},
      {"MCONF.DAT and FAREA.DAT created",
       [](JournalRecord& r) {
         r.created |= calvex::created_conferences | calvex::created_file_areas;
       },
       refusal("MCONF.DAT holds records, though the run created it empty")},
      {"FAREA.DAT created", [](JournalRecord& r) { r.created |= calvex::created_file_areas; },
       refusal("FAREA.DAT holds records, though the run created it empty")},
      {"USERS.DAT's length before 2^40",
       [](JournalRecord& r) { r.users_length = std::uint64_t{1} << 40; },
       refusal("USERS.DAT's length before the run is past 32,767 records")},
      {"USERS.DAT's length before one record past the largest database",
       [](JournalRecord& r) { r.users_length = (calvex::max_record_number + 1) * user_size; },
       refusal("USERS.DAT's length before the run is past 32,767 records")},
      {"more converted users than the largest database holds",
       [](JournalRecord& r) { r.users_length = (calvex::max_record_number - 3) * user_size; },
       refusal("the converted users it names would take USERS.DAT past 32,767 records")},
      {"USERS.DAT's length before longer than it is now",
       [](JournalRecord& r) {
         r.users_length = 8 * user_size;
         r.users_index.resize(8 * calvex::index_entry::size);
         r.alias_index.resize(8 * calvex::index_entry::size);
       },
       refusal("USERS.DAT is shorter than it was before the run")},
      {"a USERS.SUP tail longer than its length",
       [](JournalRecord& r) {
         r.supplementary_length = 50;
         r.supplementary_tail.assign(100, std::byte{0x42});
       },
       refusal("the bytes of USERS.SUP it keeps are longer than USERS.SUP was")},
      {"a USERS.SUP tail over the records of the users there before",
       [](JournalRecord& r) { r.supplementary_tail.assign(2 * sup_size, std::byte{0x42}); },
       refusal("the bytes of USERS.SUP it keeps reach into the records of users there before "
               "the run")},
      {"USERS.SUP longer than its records before the run, with none of its bytes kept",
       [](JournalRecord& r) { r.supplementary_length = 3 * sup_size + 20; },
       refusal("the bytes of USERS.SUP it keeps are fewer than those past the records of users "
               "there before the run")},
      {"USERS.SUP's length before longer than it is now",
       [](JournalRecord& r) { r.supplementary_length = 100 * sup_size; },
       refusal("USERS.SUP is shorter than it was before the run")},
      {"USERS.SUP created, with its length before",
       [](JournalRecord& r) { r.created |= calvex::created_supplementary; },
       refusal("it says the run created USERS.SUP, yet gives its length before the run")},
      {"USERS.IDX created while users stood before the run",
       [](JournalRecord& r) {
         r.created |= calvex::created_users_index;
         r.users_index.clear();
       },
       refusal("it says the run created USERS.IDX, yet keeps its bytes or users stood before "
               "it")},
      {"ALIAS.IDX created, with its bytes kept",
       [](JournalRecord& r) { r.created |= calvex::created_alias_index; },
       refusal("it says the run created ALIAS.IDX, yet keeps its bytes")},
      {"an index kept longer than the largest database",
       [](JournalRecord& r) {
         r.alias_index.assign((calvex::max_record_number + 1) * calvex::index_entry::size,
                              std::byte{0});
       },
       refusal("an index it keeps is longer than 32,767 entries")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Image image = run.after;
    JournalRecord changed = genuine;
    row.change(changed);
    put_journal(image, changed, JournalState::complete);
    expect_refused_then_repairable(image, row.message);
  }
  for (const ImpossibleRow& row : impossible_rows()) {
    SCOPED_TRACE(row.what);
    Image image = run.after;
    JournalRecord changed = genuine;
    row.change(changed);
    put_journal(image, changed, JournalState::complete);
    expect_refused_then_repairable(image, refusal(row.what_is_wrong));
  }
  // The genuine journal, for contrast, undoes.
  const Undone undone = undo(run.after);
  EXPECT_EQ(undone.run.status, 0) << undone.run.output;
  EXPECT_EQ(undone.after, run.before);
}

// USERS.DAT shortened since the run, by a restore or a node: the undo
// would take back records that are not there and put back indexes naming
// users who are gone.
TEST(UndoChecks, AUsersDatShorterThanTheJournalSaysIsRefused) {
  const Converted run = convert(three_users_before());
  struct Row {
    std::size_t records;
    std::string message;
  };
  const Row rows[] = {
      {2, refusal("USERS.DAT is shorter than it was before the run")},
      {5, refusal("USERS.DAT is shorter than the run left it")},
      {6, refusal("USERS.DAT is shorter than the run left it")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.records) + " records left of 7");
    // Only a journal that says how many users the run wrote tells that
    // some are missing: "complete" alone does not (a repair marks an
    // unfinished run complete).
    if (row.records > 3 && !journal_carries_progress()) continue;
    Image image = run.after;
    image.at(key("USERS.DAT")).resize(row.records * user_size);
    expect_refused_then_repairable(image, row.message);
  }
}

// A run that found USERS.SUP short (one of the three users' records) leaves
// the room of the other two empty; a node that writes the second user's
// record there since has written what undo must not cut away.
TEST(UndoChecks, ANodesWriteIntoTheRoomOfAShortUsersSupIsKept) {
  Image start = three_users_before();
  start.at(key("USERS.SUP")).resize(sup_size);
  const Converted run = convert(start);
  ASSERT_EQ(run.after.at(key("USERS.SUP")).size(), 7 * sup_size);

  Image written = run.after;
  for (std::size_t i = sup_size; i < 2 * sup_size; ++i)
    written.at(key("USERS.SUP"))[i] = std::byte{9};
  expect_refused_then_repairable(
      written, refusal("USERS.SUP holds records of users there before the run that were written "
                       "after it"));
  // Its last byte alone is enough.
  Image last_byte = run.after;
  last_byte.at(key("USERS.SUP"))[3 * sup_size - 1] = std::byte{1};
  expect_refused_then_repairable(
      last_byte, refusal("USERS.SUP holds records of users there before the run that were "
                         "written after it"));
  // A converted user's record written since is the run's to take back.
  Image converted_user = run.after;
  converted_user.at(key("USERS.SUP"))[3 * sup_size] = std::byte{1};
  for (const Image* image : {&run.after, static_cast<const Image*>(&converted_user)}) {
    const Undone undone = undo(*image);
    EXPECT_EQ(undone.run.status, 0) << undone.run.output;
    EXPECT_EQ(undone.after, run.before);
  }
}

// A run interrupted after two of its four users, its journal running.
struct Interrupted {
  Converted run = convert(three_users_before());
  Image image = [this] {
    Image image = run.after;
    image.at(key("USERS.DAT")).resize(5 * user_size);
    image.at(key("USERS.SUP")).resize(5 * sup_size);
    image.at(key("USERS.IDX")) = run.before.at(key("USERS.IDX"));
    image.at(key("ALIAS.IDX")) = run.before.at(key("ALIAS.IDX"));
    // A power cut or a kill leaves the progress unknown.
    JournalRecord record = journal_of(run.after);
    record.progress_known = false;
    put_journal(image, record, JournalState::running);
    return image;
  }();
  const Content third_users_record = [this] {
    const Content& all = run.after.at(key("USERS.DAT"));
    return Content(all.begin() + 5 * user_size, all.begin() + 6 * user_size);
  }();
};

// Records of zero bytes after the converted ones: lengths that reached the
// disk at a power cut without their data. They are no user anyone added,
// and undo takes them back with the rest.
TEST(UndoChecks, RecordsOfZeroBytesAfterTheConvertedOnesAreTakenBack) {
  const Interrupted cut;
  for (const std::size_t zeros : {1u, 2u}) {
    SCOPED_TRACE(std::to_string(zeros) + " zero records");
    Image image = cut.image;
    Content& users = image.at(key("USERS.DAT"));
    users.resize(users.size() + zeros * user_size);
    const Undone undone = undo(image);
    EXPECT_EQ(undone.run.status, 0) << undone.run.output;
    EXPECT_EQ(undone.run.output, harness::banner() + trees::undone_line(2 + zeros));
    EXPECT_EQ(undone.after, cut.run.before);
  }
  // A zero record in place of a converted one, the converted one after it.
  Image hole = cut.image;
  Content& users = hole.at(key("USERS.DAT"));
  users.insert(users.end(), cut.third_users_record.begin(), cut.third_users_record.end());
  std::fill(users.begin() + 4 * user_size, users.begin() + 5 * user_size, std::byte{0});
  const Undone undone = undo(hole);
  EXPECT_EQ(undone.run.status, 0) << undone.run.output;
  EXPECT_EQ(undone.after, cut.run.before);
  // More than the run could write: zero records are still no user.
  Image past = cut.image;
  past.at(key("USERS.DAT")).resize(9 * user_size);
  const Undone past_undone = undo(past);
  EXPECT_EQ(past_undone.run.status, 0) << past_undone.run.output;
  EXPECT_EQ(past_undone.after, cut.run.before);
  // Past the largest database no record is the run's, zero or not.
  Image too_many = cut.image;
  too_many.at(key("USERS.DAT")).resize((calvex::max_record_number + 1) * user_size);
  const Undone refused = undo(too_many);
  EXPECT_EQ(refused.run.status, 1);
  EXPECT_EQ(refused.run.output,
            harness::banner() +
                refusal("USERS.DAT holds more than 32,767 records, more than any run leaves"));
  EXPECT_EQ(refused.after, too_many);
  // A record past those the run could write that holds anything is not the
  // run's.
  past.at(key("USERS.DAT"))[8 * user_size + 100] = std::byte{1};
  const Undone kept = undo(past);
  EXPECT_EQ(kept.run.status, 1);
  EXPECT_EQ(kept.run.output, harness::banner() + added_after);
  EXPECT_EQ(kept.after, past);
}

// A repair keeps the users of an interrupted run and marks its journal
// complete: an undo after it still takes the tree back.
TEST(UndoChecks, AnUnfinishedRunKeptByARepairIsStillUndone) {
  const Interrupted cut;
  Image image = cut.image;
  std::string output;
  ASSERT_LE(check_program(image, {"--repair", calvex_dir}, output), 1) << output;
  JournalState state = JournalState::none;
  journal_of(image, &state);
  ASSERT_EQ(state, JournalState::complete) << output;
  const Undone undone = undo(image);
  EXPECT_EQ(undone.run.status, 0) << undone.run.output;
  EXPECT_EQ(undone.after, cut.run.before);
}

// After an interrupted run, a node adds a user at the next record with the
// name of the run's next user: where the journal says how far the run got,
// that user is the node's and stays.
TEST(UndoChecks, ANodesUserPastWhereTheRunStoppedIsKept) {
  if (!journal_carries_progress()) GTEST_SKIP() << "the journal does not say how far a run got";
  const Interrupted cut;
  Image image = cut.image;
  Content& users = image.at(key("USERS.DAT"));
  users.insert(users.end(), cut.third_users_record.begin(), cut.third_users_record.end());
  JournalRecord stopped = journal_of(image);
  stopped.progress_known = true;
  stopped.users_written = 2;
  stopped.records_consumed = 3;
  put_journal(image, stopped, JournalState::running);
  expect_refused_then_repairable(image, added_after);

  // Without that progress the same record reads as the run's own: undo
  // cannot tell it from one the run wrote before the power went.
  Image unknown = image;
  stopped.progress_known = false;
  put_journal(unknown, stopped, JournalState::running);
  const Undone undone = undo(unknown);
  EXPECT_EQ(undone.run.status, 0) << undone.run.output;
  EXPECT_EQ(undone.after, cut.run.before);

  // With progress known, the records the run wrote go back as before.
  Image known = cut.image;
  put_journal(
      known,
      [&] {
        JournalRecord r = journal_of(cut.image);
        r.progress_known = true;
        r.users_written = 2;
        r.records_consumed = 3;
        return r;
      }(),
      JournalState::running);
  const Undone stopped_undone = undo(known);
  EXPECT_EQ(stopped_undone.run.status, 0) << stopped_undone.run.output;
  EXPECT_EQ(stopped_undone.after, cut.run.before);
  // And a run that says it wrote two of which one is gone is refused.
  Image one_gone = known;
  one_gone.at(key("USERS.DAT")).resize(4 * user_size);
  expect_refused_then_repairable(one_gone, refusal("USERS.DAT is shorter than the run left it"));
}

// A file missing before the run is created by it and gone again after the
// undo: the tree is the one from before, byte for byte.
TEST(UndoChecks, AFileTheRunCreatedIsGoneAfterTheUndo) {
  struct Row {
    const char* absent;
    bool users_there;  // three users before the run, or none
    // Of the system: a missing MCONF.DAT or FAREA.DAT is one of none, so
    // that USERS.SUP's records are those its creation counts.
    int conferences = 5;
    int file_areas = 3;
  };
  const Row rows[] = {
      {"MCONF.DAT", true, 0}, {"FAREA.DAT", true, 5, 0}, {"USERS.SUP", true},
      {"ALIAS.IDX", true},    {"USERS.DAT", false},      {"USERS.IDX", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.absent) + " absent before the run");
    Image start = harness::memory_trees(
        trees::wildcat_tree(trees::some_users(), {1}),
        trees::calvex_tree(
            row.users_there ? trees::three_existing : std::vector<fixture::CalvexUser>{}, 0,
            row.conferences, row.file_areas));
    start.erase(key(row.absent));
    // Without users USERS.IDX is no index a run needs: it is left out too.
    if (!row.users_there && std::string(row.absent) == "USERS.DAT") start.erase(key("USERS.IDX"));
    const Converted run = convert(start);
    ASSERT_TRUE(run.after.contains(key(row.absent))) << "the run did not create it";
    const Undone undone = undo(run.after);
    EXPECT_EQ(undone.run.status, 0) << undone.run.output;
    EXPECT_FALSE(undone.after.contains(key(row.absent)));
    EXPECT_EQ(undone.after, run.before);
  }
}

// USERS.DAT ending in part of a record and USERS.SUP longer than its
// records before the run: the first new records covered those bytes, and
// undo writes them back. An undo that fails at any call, once or for good,
// finishes when run again, whatever of it was done.
TEST(UndoChecks, AnUndoCutShortOverKeptBytesFinishesWhenRunAgain) {
  Image start = three_users_before();
  Content& users = start.at(key("USERS.DAT"));
  users.insert(users.end(), 100, std::byte{0x5A});
  Content& sup = start.at(key("USERS.SUP"));
  sup.insert(sup.end(), 70, std::byte{0xA5});
  const Converted run = convert(start);
  MemoryHost counted;
  counted.restore(run.after);
  harness::FaultHost counting({}, counted);
  ASSERT_EQ(harness::run_in_process(counting, undo_args).status, 0);
  ASSERT_EQ(counted.current_image(), run.before);
  const std::size_t calls = counting.trace().size();
  for (std::size_t k = 1; k <= calls; ++k) {
    for (const bool for_good : {false, true}) {
      SCOPED_TRACE("call " + std::to_string(k) +
                   (for_good ? " failing for good" : " failing once"));
      MemoryHost memory;
      memory.restore(run.after);
      harness::FaultHost breaking({std::nullopt, k, for_good}, memory);
      const harness::FaultRun cut_short = harness::run_in_process(breaking, undo_args);
      if (cut_short.status != 0) {
        const harness::InProcessRun again = harness::run_converter(memory, undo_args);
        EXPECT_TRUE(again.status == 0 || again.output.find("Nothing to undo") != std::string::npos)
            << cut_short.output << "\n--\n"
            << again.output;
      }
      EXPECT_EQ(memory.current_image(), run.before) << cut_short.output;
      if (HasFailure()) return;
    }
  }
}

// The journals no run writes, of a run that stopped: a resume refuses each
// as undo does, before it writes anything, and names the repair, since
// undo will not take such a journal either.
TEST(UndoChecks, AResumeRefusesEveryJournalAnUndoRefusesForWhatNoRunWrites) {
  const Interrupted cut;
  const std::vector<std::string> resume_args{"--resume", std::string(harness::memory_wildcat_dir),
                                             calvex_dir};
  for (const ImpossibleRow& row : impossible_rows()) {
    SCOPED_TRACE(row.what);
    Image image = cut.image;
    JournalRecord changed = journal_of(cut.image);
    row.change(changed);
    put_journal(image, changed, JournalState::running);
    const Undone refused = harness::run_converter_on(image, resume_args);
    EXPECT_EQ(refused.run.status, 1);
    EXPECT_EQ(refused.run.output,
              harness::banner() +
                  harness::as_printed("The journal MWORK\\KELDRAMO.JNL holds what no conversion "
                                      "writes, so nothing was\nchanged: " +
                                      row.what_is_wrong + "\n") +
                  keep_line);
    EXPECT_EQ(refused.after, image) << "a refused resume changed the tree";
  }
  // The genuine journal, for contrast, is finished.
  const Undone resumed = harness::run_converter_on(cut.image, resume_args);
  EXPECT_EQ(resumed.run.status, 0) << resumed.run.output;
}

// What makes those journals impossible: a run refuses an index the system
// keeps that ends in part of an entry before it writes anything (its
// journal would keep the part entry), and goes ahead once the repair has
// rebuilt it.
TEST(UndoChecks, ARunRefusesAnIndexEndingInPartOfAnEntryUntilItIsRepaired) {
  for (const char* name : {"USERS.IDX", "ALIAS.IDX"}) {
    SCOPED_TRACE(name);
    Image start = three_users_before();
    start.at(key(name)).push_back(std::byte{7});
    const Undone refused = harness::run_converter_on(start, convert_args);
    EXPECT_EQ(refused.run.status, 1);
    EXPECT_EQ(refused.run.output,
              harness::banner() + "Disk read error: " + name +
                  " (part of an entry after its last whole one)\nTo rebuild it from USERS.DAT:\n"
                  "    keldramo-check --repair " +
                  calvex_word + "\n");
    EXPECT_EQ(refused.after, start);
    Image repaired = start;
    std::string output;
    ASSERT_EQ(check_program(repaired, {"--repair", calvex_dir}, output), 0) << output;
    const Undone converted = harness::run_converter_on(repaired, convert_args);
    EXPECT_EQ(converted.run.status, 0) << converted.run.output;
  }
}

// USERS.DAT or USERS.SUP deleted since the run (a sysop's tidy-up, a
// restore that left one out): undo refuses and keeps the journal, so that
// the conversion can still be undone once the file is back.
TEST(UndoChecks, AUsersDatOrUsersSupDeletedSinceTheRunIsRefusedAndTheJournalKept) {
  const Converted run = convert(three_users_before());
  for (const char* name : {"USERS.DAT", "USERS.SUP"}) {
    SCOPED_TRACE(name);
    Image image = run.after;
    image.erase(key(name));
    const Undone refused = undo(image);
    EXPECT_EQ(refused.run.status, 1);
    EXPECT_EQ(refused.run.output, harness::banner() + refusal(std::string(name) + " is not there"));
    EXPECT_EQ(refused.after, image) << "the refused undo changed the tree or took the journal";
  }
}

}  // namespace
