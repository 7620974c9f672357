// The Calvex side of a conversion driven step by step, on trees in memory:
// the journal it writes holds the whole record and is durable before the
// tree changes, the end saves both indexes in four steps and marks the
// journal complete with how far the run got, a stop records that progress,
// a look opens nothing for writing, and a run of nobody keeps the journal
// of the complete run before it.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "calvex/conversion.h"
#include "calvex/index.h"
#include "calvex/journal.h"
#include "calvex/layout.h"
#include "host/memory_host.h"
#include "support/power_cut.h"
#include "support/trees.h"

namespace {

namespace calvex = keldramo::calvex;
using keldramo::MemoryHost;
using Image = MemoryHost::Image;
using Content = MemoryHost::Content;

const std::string calvex_dir(harness::memory_calvex_dir);

// Images are maps keyed by the host's own form of a path, so each lookup goes through key_of and
// not the path as it was opened.
std::string key(const std::string& mwork_name) {
  return MemoryHost::key_of(calvex_dir + "\\MWORK\\" + mwork_name);
}

// The Calvex side starts with three user records, so the first user appended becomes record 4 and
// the second record 5. The lengths and record numbers expected further down count on this.
Image three_users_there() {
  return harness::memory_trees(trees::wildcat_tree(trees::some_users(), {1}),
                               trees::calvex_tree(trees::three_existing));
}

// No test here opens this path through the conversion's steps; the three values only have to come
// back from the journal as they were given to plan.
const calvex::Source source{"C:\\WILDCAT\\DATA\\ALLUSERS.DAT", 0xC0FFEE11u, 4 * 1024};

using UserRecord = std::array<std::byte, calvex::user::record_size>;

// Every byte outside the two texts stays zero. The copies take the length of the text, not of the
// field, so callers must pass names that fit.
UserRecord user_named(const std::string& name, const std::string& alias) {
  UserRecord record{};
  std::memcpy(record.data() + calvex::user::name, name.data(), name.size());
  std::memcpy(record.data() + calvex::user::alias, alias.data(), alias.size());
  return record;
}

// One try and no wait: a lock or open refused even once fails the test at once instead of being
// tried again.
calvex::ConversionOptions options(bool read_only = false) {
  return {calvex::RetryPolicy{1, 0}, read_only, false};
}

// The steps up to the users: the journal read, the start-up, the plan.
void start(calvex::Conversion& conversion, std::vector<std::uint32_t> keys) {
  conversion.open_journal();
  // An existing journal is locked before it is read. A failed ASSERT leaves only this helper, so
  // the calling test still runs on to its own checks.
  if (conversion.journal_exists()) {
    ASSERT_TRUE(conversion.lock_journal());
    ASSERT_TRUE(conversion.read_journal());
  }
  ASSERT_TRUE(conversion.start_up());
  ASSERT_TRUE(conversion.journal_status());
  // The keys stand for the users about to be converted, and begin puts them in the journal as
  // name_keys.
  ASSERT_TRUE(conversion.plan(source, std::move(keys)));
}

// An image without a journal gives a default content and no failure of its own, so callers check
// the state first. A journal that does not decode fails the test here.
calvex::JournalContent journal_in(const Image& image) {
  const auto found = image.find(key("KELDRAMO.JNL"));
  if (found == image.end()) return {};
  keldramo::Result<calvex::JournalContent> content = calvex::decode_journal(found->second);
  EXPECT_TRUE(content);
  return content ? content.value() : calvex::JournalContent{};
}

struct StepRecorder : calvex::IndexProgress {
  void index_step(calvex::IndexStep step) override { steps.push_back(step); }
  std::vector<calvex::IndexStep> steps;
};

TEST(CalvexConversion, TheJournalHoldsTheWholeRecordAndIsDurableBeforeTheTreeChanges) {
  MemoryHost host;
  const Image before = three_users_there();
  host.restore(before);
  calvex::Conversion conversion(host, calvex_dir, options());
  start(conversion, {11, 22});
  ASSERT_TRUE(conversion.begin());

  // Taken after begin and before start_writing, from what is durable and not merely current: the
  // journal must already be there at this point, with the tree's own files untouched.
  const Image durable = host.durable_image();
  const calvex::JournalContent journal = journal_in(durable);
  ASSERT_EQ(journal.state, calvex::JournalState::running);
  const calvex::JournalRecord& r = journal.record;
  EXPECT_EQ(r.wildcat_path, source.path);
  EXPECT_EQ(r.wildcat_checksum, source.checksum);
  EXPECT_EQ(r.wildcat_length, source.length);
  EXPECT_EQ(r.name_keys, (std::vector<std::uint32_t>{11, 22}));
  // No created flag is set, since the files compared below were in the tree before the run.
  EXPECT_EQ(r.created, 0u);
  EXPECT_EQ(r.users_length, 3 * calvex::user::record_size);
  EXPECT_EQ(r.supplementary_length, before.at(key("USERS.SUP")).size());
  // The indexes are held byte for byte, not by length like the two files above, because finish
  // sorts and saves them anew.
  EXPECT_EQ(r.users_index, before.at(key("USERS.IDX")));
  EXPECT_EQ(r.alias_index, before.at(key("ALIAS.IDX")));
  // Nothing of the tree has changed yet.
  for (const char* name : {"USERS.DAT", "USERS.SUP", "USERS.IDX", "ALIAS.IDX"})
    EXPECT_EQ(durable.at(key(name)), before.at(key(name))) << name;
}

TEST(CalvexConversion, TheEndSavesBothIndexesInFourStepsAndMarksTheJournalComplete) {
  MemoryHost host;
  host.restore(three_users_there());
  const std::array<UserRecord, 2> users{user_named("Ann Example", "annex"),
                                        user_named("Bob Example", "bobby")};
  calvex::Conversion conversion(host, calvex_dir, options());
  start(conversion, {calvex::name_key_of_user(users[0]), calvex::name_key_of_user(users[1])});
  ASSERT_TRUE(conversion.begin());
  ASSERT_TRUE(conversion.start_writing());
  for (const UserRecord& user : users) ASSERT_TRUE(conversion.append_user(user));
  EXPECT_EQ(conversion.users_written(), 2);
  StepRecorder recorder;
  // Seven records consumed against two users written: the differing numbers show that the journal
  // keeps the two counts apart.
  ASSERT_TRUE(conversion.finish(7, recorder));

  EXPECT_EQ(recorder.steps,
            (std::vector<calvex::IndexStep>{
                calvex::IndexStep::sorting_users, calvex::IndexStep::saving_users,
                calvex::IndexStep::sorting_aliases, calvex::IndexStep::saving_aliases}));
  const Image durable = host.durable_image();
  const calvex::JournalContent journal = journal_in(durable);
  EXPECT_EQ(journal.state, calvex::JournalState::complete);
  EXPECT_TRUE(journal.record.progress_known);
  EXPECT_EQ(journal.record.users_written, 2u);
  EXPECT_EQ(journal.record.records_consumed, 7u);

  const Content& users_dat = durable.at(key("USERS.DAT"));
  ASSERT_EQ(users_dat.size(), 5 * calvex::user::record_size);
  // Three records were there, so the second new user is record 5 and starts after four whole
  // records, at 4 * record_size.
  EXPECT_TRUE(std::equal(users[1].begin(), users[1].end(),
                         users_dat.begin() + 4 * calvex::user::record_size));
  // Each index names the new users at their records, by their own keys.
  for (const auto& [file, key_of] :
       {std::pair{"USERS.IDX", &calvex::name_key_of_user},
        std::pair{"ALIAS.IDX", &calvex::alias_key_of_user}}) {
    const Content& index = durable.at(key(file));
    ASSERT_EQ(index.size(), 5 * calvex::index_entry::size) << file;
    std::vector<calvex::IndexEntry> entries;
    // Entries are counted from 1, as user records are; three old ones and two new ones make five.
    for (long i = 1; i <= 5; ++i) entries.push_back(calvex::index_entry_at(index, i));
    for (int k = 0; k < 2; ++k) {
      const calvex::IndexEntry wanted{key_of(users[static_cast<std::size_t>(k)]),
                                      static_cast<std::uint16_t>(4 + k)};
      // Sorting by key decides where an entry lands, so it is looked for anywhere in the index.
      // For k = 0 the entry must name record 4, for k = 1 record 5.
      EXPECT_NE(std::find(entries.begin(), entries.end(), wanted), entries.end()) << file;
    }
  }
}

TEST(CalvexConversion, AStopRecordsHowFarTheRunGotDurably) {
  MemoryHost host;
  host.restore(three_users_there());
  const UserRecord user = user_named("Ann Example", "annex");
  calvex::Conversion conversion(host, calvex_dir, options());
  // Two keys are planned but only one user is appended, so the run stops part-way. Key 99 belongs
  // to no user written.
  start(conversion, {calvex::name_key_of_user(user), 99});
  ASSERT_TRUE(conversion.begin());
  ASSERT_TRUE(conversion.start_writing());
  ASSERT_TRUE(conversion.append_user(user));
  conversion.record_progress(3);

  const calvex::JournalContent journal = journal_in(host.durable_image());
  // Without finish the journal stays running, even though its progress is now known.
  EXPECT_EQ(journal.state, calvex::JournalState::running);
  EXPECT_TRUE(journal.record.progress_known);
  EXPECT_EQ(journal.record.users_written, 1u);
  EXPECT_EQ(journal.record.records_consumed, 3u);
}

// A look (a dry run's) creates no journal where there is none, reads the
// one there under a shared lock, and changes no byte either way.
TEST(CalvexConversion, ALookOpensNothingForWriting) {
  MemoryHost host;
  const Image before = three_users_there();
  host.restore(before);
  calvex::Conversion look(host, calvex_dir, options(true));
  start(look, {11});
  EXPECT_FALSE(look.journal_exists());
  // Whole images are compared, so a journal newly created would show up as well as a changed byte.
  EXPECT_EQ(host.current_image(), before);

  calvex::Conversion run(host, calvex_dir, options());
  start(run, {11});
  ASSERT_TRUE(run.begin());
  const Image journaled = host.current_image();
  // This look is taken step by step and ends after read_journal, so former() is checked just as it
  // was read.
  calvex::Conversion second_look(host, calvex_dir, options(true));
  second_look.open_journal();
  ASSERT_TRUE(second_look.journal_exists());
  // Shared: a handle open for reading alone takes no other lock.
  EXPECT_TRUE(second_look.lock_journal());
  ASSERT_TRUE(second_look.read_journal());
  // The run above began but never finished, which is the state the look must find.
  EXPECT_EQ(second_look.former().state, calvex::JournalState::running);
  EXPECT_EQ(second_look.former().record.name_keys, std::vector<std::uint32_t>{11});
  EXPECT_EQ(host.current_image(), journaled);
}

TEST(CalvexConversion, ARunOfNobodyAfterACompleteOneKeepsItsJournal) {
  MemoryHost host;
  host.restore(three_users_there());
  {
    const UserRecord user = user_named("Ann Example", "annex");
    calvex::Conversion first(host, calvex_dir, options());
    start(first, {calvex::name_key_of_user(user)});
    ASSERT_TRUE(first.begin());
    ASSERT_TRUE(first.start_writing());
    ASSERT_TRUE(first.append_user(user));
    StepRecorder recorder;
    ASSERT_TRUE(first.finish(1, recorder));
  }
  // Copied out of the image, to be compared byte for byte once the second run is over.
  const Content journal = host.durable_image().at(key("KELDRAMO.JNL"));
  calvex::Conversion nobody(host, calvex_dir, options());
  start(nobody, {});
  ASSERT_TRUE(nobody.begin());
  EXPECT_TRUE(nobody.keeps_former_journal());
  ASSERT_TRUE(nobody.start_writing());
  StepRecorder recorder;
  ASSERT_TRUE(nobody.finish(0, recorder));
  // Recording progress after the end must not touch the kept journal either; it still describes
  // the run that added a user.
  nobody.record_progress(0);
  EXPECT_EQ(host.durable_image().at(key("KELDRAMO.JNL")), journal);
}

}  // namespace
