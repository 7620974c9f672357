// The Calvex side of a conversion, on trees in memory, run over users a
// list gives: the journal it writes holds the whole record and is durable
// before the tree changes, the end saves both indexes in four steps and
// marks the journal complete with how far the run got, a stop records that
// progress, a look opens nothing for writing, and a run of nobody keeps the
// journal of the complete run before it.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "calvex/conversion.h"
#include "calvex/index.h"
#include "calvex/journal.h"
#include "calvex/layout.h"
#include "host/memory_host.h"
#include "support/power_cut.h"
#include "support/trees.h"
#include "util/failure.h"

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

// What the run tells: its index steps and the users it wrote.
struct Recorder : calvex::ConversionProgress {
  void index_step(calvex::IndexStep step) override { steps.push_back(step); }
  void waiting(std::string_view, unsigned) override {}
  void stopping(calvex::Writing, std::string_view, std::string_view) override {}
  void stopping_before_writing() override {}
  void flush() override {}
  void resuming(long, std::size_t, long) override {}
  void created(std::uint32_t, bool) override {}
  void converted(std::string_view name) override { names.emplace_back(name); }
  std::vector<calvex::IndexStep> steps;
  std::vector<std::string> names;
};

// The users of a list, each `stride` records of the source after the one
// before (the records between them hold no user); `before_first` is called
// as the first is asked for, and the ask for user `fail_at` fails.
struct ListSource : calvex::UserSource {
  explicit ListSource(std::vector<UserRecord> list) : users(std::move(list)) {}

  bool more() const override { return read < users.size() * stride; }
  keldramo::Result<bool> next(std::span<std::byte> record) override {
    if (read == 0 && before_first) before_first();
    const std::size_t user = static_cast<std::size_t>(read / stride);
    if (user == fail_at) return keldramo::Failure{keldramo::FailureKind::wildcat_read};
    ++read;
    if (read % stride != 0) return false;
    std::copy(users[user].begin(), users[user].end(), record.begin());
    return true;
  }
  void written() override { done = read; }
  std::uint64_t consumed() const override { return done; }
  void close() override { closed = true; }

  std::vector<UserRecord> users;
  std::uint64_t stride = 1;
  std::size_t fail_at = static_cast<std::size_t>(-1);
  std::function<void()> before_first;
  std::uint64_t read = 0;
  std::uint64_t done = 0;
  bool closed = false;
};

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

TEST(CalvexConversion, TheJournalHoldsTheWholeRecordAndIsDurableBeforeTheTreeChanges) {
  MemoryHost host;
  const Image before = three_users_there();
  host.restore(before);
  Recorder recorder;
  calvex::Conversion conversion(host, calvex_dir, options(), recorder);
  start(conversion, {11, 22});
  ListSource users({user_named("Ann Example", "annex")});
  bool asked = false;
  users.before_first = [&] {
    asked = true;
    const Image durable = host.durable_image();
    const calvex::JournalContent journal = journal_in(durable);
    ASSERT_EQ(journal.state, calvex::JournalState::running);
    const calvex::JournalRecord& r = journal.record;
    EXPECT_EQ(r.wildcat_path, source.path);
    EXPECT_EQ(r.wildcat_checksum, source.checksum);
    EXPECT_EQ(r.wildcat_length, source.length);
    EXPECT_EQ(r.name_keys, (std::vector<std::uint32_t>{11, 22}));
    EXPECT_EQ(r.created, 0u);
    EXPECT_EQ(r.users_length, 3 * calvex::user::record_size);
    EXPECT_EQ(r.supplementary_length, before.at(key("USERS.SUP")).size());
    EXPECT_EQ(r.users_index, before.at(key("USERS.IDX")));
    EXPECT_EQ(r.alias_index, before.at(key("ALIAS.IDX")));
    // Nothing of the tree has changed yet.
    for (const char* name : {"USERS.DAT", "USERS.SUP", "USERS.IDX", "ALIAS.IDX"})
      EXPECT_EQ(durable.at(key(name)), before.at(key(name))) << name;
  };
  // Stopped at the first user: the journal is all there is to see.
  users.fail_at = 0;
  EXPECT_FALSE(conversion.run(users));
  EXPECT_TRUE(asked);
  EXPECT_TRUE(conversion.begun());
}

TEST(CalvexConversion, TheEndSavesBothIndexesInFourStepsAndMarksTheJournalComplete) {
  MemoryHost host;
  host.restore(three_users_there());
  const std::array<UserRecord, 2> users{user_named("Ann Example", "annex"),
                                        user_named("Bob Example", "bobby")};
  Recorder recorder;
  calvex::Conversion conversion(host, calvex_dir, options(), recorder);
  start(conversion, {calvex::name_key_of_user(users[0]), calvex::name_key_of_user(users[1])});
  ListSource list({users.begin(), users.end()});
  list.stride = 3;
  const keldramo::Result<calvex::Written> written = conversion.run(list);
  ASSERT_TRUE(written);
  EXPECT_EQ(written.value().converted, 2);
  EXPECT_EQ(written.value().users_now, 5);
  EXPECT_FALSE(written.value().former_journal_kept);
  EXPECT_EQ(recorder.names, (std::vector<std::string>{"Ann Example", "Bob Example"}));

  EXPECT_EQ(recorder.steps,
            (std::vector<calvex::IndexStep>{
                calvex::IndexStep::sorting_users, calvex::IndexStep::saving_users,
                calvex::IndexStep::sorting_aliases, calvex::IndexStep::saving_aliases}));
  const Image durable = host.durable_image();
  const calvex::JournalContent journal = journal_in(durable);
  EXPECT_EQ(journal.state, calvex::JournalState::complete);
  EXPECT_TRUE(journal.record.progress_known);
  EXPECT_EQ(journal.record.users_written, 2u);
  EXPECT_EQ(journal.record.records_consumed, 6u);
  EXPECT_TRUE(list.closed);

  const Content& users_dat = durable.at(key("USERS.DAT"));
  ASSERT_EQ(users_dat.size(), 5 * calvex::user::record_size);
  EXPECT_TRUE(std::equal(users[1].begin(), users[1].end(),
                         users_dat.begin() + 4 * calvex::user::record_size));
  // Each index names the new users at their records, by their own keys.
  for (const auto& [file, key_of] : {std::pair{"USERS.IDX", &calvex::name_key_of_user},
                                     std::pair{"ALIAS.IDX", &calvex::alias_key_of_user}}) {
    const Content& index = durable.at(key(file));
    ASSERT_EQ(index.size(), 5 * calvex::index_entry::size) << file;
    std::vector<calvex::IndexEntry> entries;
    for (long i = 1; i <= 5; ++i) entries.push_back(calvex::index_entry_at(index, i));
    for (int k = 0; k < 2; ++k) {
      const calvex::IndexEntry wanted{key_of(users[static_cast<std::size_t>(k)]),
                                      static_cast<std::uint16_t>(4 + k)};
      EXPECT_NE(std::find(entries.begin(), entries.end(), wanted), entries.end()) << file;
    }
  }
}

TEST(CalvexConversion, AStopRecordsHowFarTheRunGotDurably) {
  MemoryHost host;
  host.restore(three_users_there());
  const UserRecord user = user_named("Ann Example", "annex");
  Recorder recorder;
  calvex::Conversion conversion(host, calvex_dir, options(), recorder);
  start(conversion, {calvex::name_key_of_user(user), 99});
  ListSource list({user, user_named("Never Written", "never")});
  list.stride = 3;
  list.fail_at = 1;
  EXPECT_FALSE(conversion.run(list));

  const calvex::JournalContent journal = journal_in(host.durable_image());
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
  Recorder recorder;
  calvex::Conversion look(host, calvex_dir, options(true), recorder);
  start(look, {11});
  EXPECT_FALSE(look.journal_exists());
  EXPECT_EQ(host.current_image(), before);

  calvex::Conversion run(host, calvex_dir, options(), recorder);
  start(run, {11});
  ListSource users({user_named("Ann Example", "annex")});
  bool looked = false;
  users.before_first = [&] {
    looked = true;
    const Image journaled = host.current_image();
    calvex::Conversion second_look(host, calvex_dir, options(true), recorder);
    second_look.open_journal();
    ASSERT_TRUE(second_look.journal_exists());
    // Shared: a handle open for reading alone takes no other lock.
    EXPECT_TRUE(second_look.lock_journal());
    ASSERT_TRUE(second_look.read_journal());
    EXPECT_EQ(second_look.former().state, calvex::JournalState::running);
    EXPECT_EQ(second_look.former().record.name_keys, std::vector<std::uint32_t>{11});
    EXPECT_EQ(host.current_image(), journaled);
  };
  users.fail_at = 0;
  EXPECT_FALSE(run.run(users));
  EXPECT_TRUE(looked);
}

TEST(CalvexConversion, ARunOfNobodyAfterACompleteOneKeepsItsJournal) {
  MemoryHost host;
  host.restore(three_users_there());
  Recorder recorder;
  {
    const UserRecord user = user_named("Ann Example", "annex");
    calvex::Conversion first(host, calvex_dir, options(), recorder);
    start(first, {calvex::name_key_of_user(user)});
    ListSource list({user});
    ASSERT_TRUE(first.run(list));
  }
  const Content journal = host.durable_image().at(key("KELDRAMO.JNL"));
  {
    calvex::Conversion nobody(host, calvex_dir, options(), recorder);
    start(nobody, {});
    ListSource none({});
    const keldramo::Result<calvex::Written> written = nobody.run(none);
    ASSERT_TRUE(written);
    EXPECT_TRUE(written.value().former_journal_kept);
    EXPECT_EQ(host.durable_image().at(key("KELDRAMO.JNL")), journal);
  }
  // Nor does a stop of such a run record anything in it.
  calvex::Conversion stopped(host, calvex_dir, options(), recorder);
  start(stopped, {});
  ListSource failing({user_named("Ann Example", "annex")});
  failing.fail_at = 0;
  EXPECT_FALSE(stopped.run(failing));
  EXPECT_EQ(host.durable_image().at(key("KELDRAMO.JNL")), journal);
}

// The run judges USERS.DAT's length before it starts; one a node has grown
// past the last record number since is refused by the start-up as well,
// told with how many records it holds, whole ones alone.
TEST(CalvexConversion, AStartUpRefusesAUserFilePastTheLastRecordNumberSayingHowMany) {
  struct Row {
    std::size_t bytes;
    std::string held;
  };
  const Row rows[] = {
      {32'768 * calvex::user::record_size, "32,768"},
      {40'000 * calvex::user::record_size + 100, "40,000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.held);
    MemoryHost host;
    host.restore(three_users_there());
    host.put(calvex_dir + "\\MWORK\\USERS.DAT", Content(row.bytes));
    Recorder recorder;
    calvex::Conversion conversion(host, calvex_dir, options(), recorder);
    conversion.open_journal();
    const keldramo::Status started = conversion.start_up();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.failure().kind, keldramo::FailureKind::too_many_existing);
    EXPECT_EQ(keldramo::report_of(started.failure(), false),
              "Too many users: USERS.DAT is past its 32,767 records, so nothing was changed:\n"
              "  USERS.DAT holds " +
                  row.held + " records\n");
  }
}

}  // namespace
