// Every host call of one representative run made to fail, once and for
// good, each run in process on a fresh copy of the trees. Whatever
// fails, the run either completes byte-exact or ends with status 1 and the
// message the failing operation calls for, and the Calvex database it
// leaves is one a BBS can still use.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "fixture/fixture.h"
#include "support/fault_host.h"
#include "support/harness.h"
#include "support/trees.h"
#ifndef _WIN32
#include "support/mount.h"
#endif

namespace {

using fixture::Bytes;
using fixture::CalvexUser;
using fixture::WildcatTree;
using harness::Fault;
using harness::FaultHost;
using harness::FaultRun;
using harness::Operation;
namespace fs = std::filesystem;

using Tree = std::map<std::string, Bytes>;

CalvexUser calvex_user(const std::string& name, const std::string& alias, std::uint16_t level,
                       const std::string& date_time) {
  return harness::calvex_user(name, alias, level, "01/01/00", date_time);
}

// A few WildCat users with a free slot among them, Calvex users already
// there (three by name, or `existing` numbered ones), both indexes loaded,
// conferences and file areas. The Calvex tree is copied afresh from the
// pristine one before every run.
struct Representative {
  harness::ScratchDir dir;
  fs::path wildcat = dir / "wildcat";
  fs::path pristine = dir / "pristine";
  fs::path expected = dir / "expected";
  fs::path work;

  std::vector<CalvexUser> existing{calvex_user("Zed Alpha", "Zed", 50, "12/25/95 18:00"),
                                   calvex_user("Ann Beta", "annie", 50, "12/25/95 18:00"),
                                   calvex_user("Lou Gamma", "Lou Gamma", 50, "12/25/95 18:00")};
  std::vector<trees::Pair> new_users{
      trees::plain_user("JOHN SMITH", "John Smith", "", "member", 20),
      trees::plain_user("mary JONES", "Mary Jones", "dancer", "NOVICE", 10),
      trees::plain_user("SAM SYSOP", "Sam Sysop", "The Boss", "SySoP", 100)};
  std::vector<CalvexUser> converted = trees::with_converted({}, new_users);

  // With alias_flag 0 the start-up keys the existing users' aliases from
  // their USERS.DAT records instead of loading ALIAS.IDX.
  explicit Representative(int numbered_existing = 0, const fs::path& calvex = {},
                          std::uint16_t alias_flag = 1)
      : work(calvex.empty() ? dir / "calvex" : calvex) {
    if (numbered_existing > 0) {
      existing.clear();
      for (int i = 1; i <= numbered_existing; ++i)
        existing.push_back(calvex_user("User " + std::to_string(i), "", 50, "12/25/95 18:00"));
      for (CalvexUser& c : existing) c.alias = c.name;
    }
    WildcatTree w;
    w.user_extension_count = 2;
    w.levels = {{"NOVICE", 10}, {"MEMBER", 20}, {"SYSOP", 100}};
    w.users = {new_users[0].wildcat, trees::free_slot(), new_users[1].wildcat,
               new_users[2].wildcat};
    fixture::write_wildcat_tree(wildcat, w);
    fixture::write_calvex_tree(pristine, trees::calvex_tree(existing, alias_flag));
    std::vector<CalvexUser> after = existing;
    after.insert(after.end(), converted.begin(), converted.end());
    fixture::write_calvex_tree(expected, trees::calvex_tree(after, alias_flag));
  }

  // The work tree as it was before the run; `work` itself stays, as it may
  // be a mount point.
  void reset() {
    fs::create_directories(work);
    for (const auto& entry : fs::directory_iterator(work)) fs::remove_all(entry.path());
    // Entry by entry: the Windows C++ library will not copy a directory
    // into one that is there.
    for (const auto& entry : fs::directory_iterator(pristine))
      fs::copy(entry.path(), work / entry.path().filename(), fs::copy_options::recursive);
  }

  FaultRun run(const Fault& fault) {
    reset();
    FaultHost host(fault);
    return run(host);
  }
  FaultRun run(FaultHost& host) {
    return harness::run_in_process(host, {wildcat.string(), work.string()});
  }
};

constexpr std::size_t user_size = 256;
constexpr std::size_t sup_size = 5 * 10 + 3 * 2;
constexpr std::size_t entry_size = 6;

// The output with the host's reasons taken out of its messages: " (...)"
// at the end of a line, and the line of the step that follows from such a
// reason (a file held through every try). What the host reports under a
// fault is its own business; the message before it is the design's.
std::string without_reasons(const std::string& output) {
  std::string text;
  std::size_t at = 0;
  for (std::size_t end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = output.substr(at, end - at);
    // The step, wrapped at 80 columns, takes two lines.
    if (line.starts_with("Another program held ") &&
        line.find(" through every try: ") != std::string::npos)
      continue;
    if (line.ends_with("(stop the nodes if it keeps it).")) continue;
    // A reason its message's line had no room for stands on the next.
    if (line.starts_with("(") && line.ends_with(")")) continue;
    if (line.ends_with(")")) {
      if (const auto open = line.rfind(" ("); open != std::string::npos) line.erase(open);
    }
    // Where a refused open looked for its file: after its name, or on the
    // next line where the name's line had no room for it.
    if (line.starts_with("at ")) continue;
    if (line.starts_with("Unable to open: ")) {
      if (const auto at_path = line.find(" at "); at_path != std::string::npos) line.erase(at_path);
    }
    text += line + "\n";
  }
  return text + output.substr(at);
}

// What every outcome must leave: whole records of the fault-free run, no
// shorter than before; each index as before or as after, unless a write
// into it kept failing; no entry naming a record USERS.DAT lacks.
void expect_usable(const Tree& got, const Tree& before, const Tree& after,
                   const std::string& raw_output) {
  for (const auto& [name, size] :
       {std::pair<std::string, std::size_t>{"MWORK/USERS.DAT", user_size},
        {"MWORK/USERS.SUP", sup_size}}) {
    const Bytes& file = got.at(name);
    EXPECT_EQ(file.size() % size, 0u) << name << " holds a torn record";
    EXPECT_GE(file.size(), before.at(name).size()) << name << " lost records";
    const Bytes& good = after.at(name);
    for (std::size_t at = 0; at + size <= file.size(); at += size) {
      EXPECT_TRUE(at + size <= good.size() &&
                  std::equal(file.begin() + at, file.begin() + at + size, good.begin() + at))
          << name << " record " << at / size + 1 << " differs from the fault-free run's";
    }
  }
  const std::size_t users = got.at("MWORK/USERS.DAT").size() / user_size;
  for (const std::string idx : {"USERS.IDX", "ALIAS.IDX"}) {
    const std::string name = "MWORK/" + idx;
    const Bytes& file = got.at(name);
    const bool as_before = file == before.at(name);
    const bool as_after = file == after.at(name);
    if (!as_before && !as_after) {
      const std::string output = without_reasons(raw_output);
      // The message last, or followed by the hint that names the ways on.
      const std::string message = "\nDisk write error: " + idx;
      EXPECT_TRUE(output.ends_with(message + "\n") ||
                  output.find(message + "\nThe users converted so far stay.") != std::string::npos)
          << name << " is neither as before nor as after, and the run did not say so";
      EXPECT_GE(file.size(), before.at(name).size()) << name << " is shorter than before";
    }
    const std::vector<fixture::IndexEntry> entries = fixture::decode_index(file);
    for (std::size_t e = 0; e < entries.size(); ++e) {
      const std::size_t n = entries[e].record_number;
      EXPECT_TRUE(n >= 1 && n <= users)
          << name << " entry " << e << " names record " << n << " of " << users;
    }
  }
  for (const std::string name : {"SYSDAT1.DAT", "MWORK/MCONF.DAT", "MWORK/FAREA.DAT"})
    EXPECT_EQ(got.at(name), before.at(name)) << name;
}

#ifndef _WIN32
// The Calvex files of the work tree, without a mount's filler file.
Tree calvex_files(const fs::path& work) {
  Tree tree = harness::read_tree(work);
  tree.erase("filler");
  return tree;
}
#endif

// Where a call of the run falls: the journal's lock and the Calvex
// start-up; the reading of the WildCat files and of everything the run
// checks before it writes; the writing of the journal; the loop that writes
// the users; or the index saves and the exit after them.
enum class Step { start_up, wildcat, journal, loop, save };

const char* name_of(Step step) {
  switch (step) {
    case Step::start_up:
      return "start-up";
    case Step::wildcat:
      return "WildCat files and checks";
    case Step::journal:
      return "journal";
    case Step::loop:
      return "user loop";
    case Step::save:
      return "index saves";
  }
  return "?";
}

// Whether a failure in the step comes once the tree has begun to change,
// so that the run names the ways on after its message.
bool hints(Step step) { return step == Step::loop || step == Step::save; }

// The step of every call of a fault-free run, told by the calls that open
// each step: the first on MAKEWILD.DAT, the first on the journal after it,
// the first lock of USERS.DAT after that (its first user record), and the
// close of ALLUSERS.DAT after the last user.
std::vector<Step> steps_of(const std::vector<harness::Call>& trace) {
  std::vector<Step> steps;
  Step step = Step::start_up;
  bool closing_loop = false;
  for (const harness::Call& call : trace) {
    if (closing_loop) {
      step = Step::save;
      closing_loop = false;
    }
    if (step == Step::start_up && call.file == "MAKEWILD.DAT") step = Step::wildcat;
    if (step == Step::wildcat && (call.file == "KELDRAMO.JNL" || call.file == "KELDRAMO.JN$"))
      step = Step::journal;
    if (step == Step::journal && call.op == Operation::lock && call.file == "USERS.DAT")
      step = Step::loop;
    if (step == Step::loop && call.op == Operation::close && call.file == "ALLUSERS.DAT")
      closing_loop = true;
    steps.push_back(step);
  }
  return steps;
}

// What a failing call must lead to, in each of two forms: the call failing
// once, and failing for good (it and every later call of its operation).
// An empty text: once, the run completes as if nothing had failed; for
// good, the failure is let pass and the next call of the operation decides.
// Otherwise the run ends, status 1, with the text as its last line (and,
// once the tree has begun to change, the hint after it); in the text, FILE
// stands for the file's name and PATH for its WildCat path. The program
// ends every message's line; a WildCat-side text carries its own line
// break.
struct Expectation {
  Step step;
  Operation op;
  std::vector<std::string> files;  // {""}: calls on no file
  const char* once;
  const char* for_good;
  unsigned nth = 0;  // the nth call of op in the step only; 0: every one
};

const std::vector<std::string> start_up_files{"SYSDAT1.DAT", "MCONF.DAT", "FAREA.DAT", "USERS.DAT",
                                              "USERS.IDX",   "ALIAS.IDX", "USERS.SUP"};
const std::vector<std::string> indexes{"USERS.IDX", "ALIAS.IDX"};
const std::vector<std::string> records{"USERS.DAT", "USERS.SUP"};
const std::vector<std::string> wildcat_files{"MAKEWILD.DAT", "SECLEVEL.DAT", "ALLUSERS.DAT"};
// What the checks read of the Calvex side before the journal is written:
// the users there, and the files as undoing the run will need them.
const std::vector<std::string> checked{"USERS.DAT", "USERS.SUP", "USERS.IDX", "ALIAS.IDX"};
const char* const busy = "Another conversion or repair is running on this Calvex tree\n";
// The journal, and the file a new one is written in and renamed from (a
// handle opened on it keeps its name here after the rename).
const std::vector<std::string> journal_files{"KELDRAMO.JNL", "KELDRAMO.JN$"};

// Opens are tried again for a minute, locks for a minute a pass, record
// writes for ten passes; an index load, a reservation, a flush and a cut
// are not repeated; unlocks, the closes of files only read, the free-space
// question and the sort's working block may fail without harm. The
// journal's lock is taken at once or not at all. A journal that cannot be
// opened is told only after the start-up, which fails first when opens
// keep failing.
const std::vector<Expectation> expectations{
    // There is no journal: the lock is taken on the file a new one will be
    // written in, made (an open that finds it missing, then the creating
    // one).
    {Step::start_up, Operation::open, journal_files, "", "Unable to open: SYSDAT1.DAT", 1},
    {Step::start_up, Operation::open, journal_files, "", "Unable to open: SYSDAT1.DAT", 2},
    {Step::start_up, Operation::open, journal_files, "", "Unable to open: SYSDAT1.DAT", 3},
    {Step::start_up, Operation::check_share, journal_files, "", "Unable to open: SYSDAT1.DAT"},
    {Step::start_up, Operation::lock, journal_files, busy, busy},
    // The look, once the lock is had, that the file locked is still the one
    // there, and that no journal was put in place meanwhile.
    {Step::start_up, Operation::open, journal_files, "Unable to open: KELDRAMO.JNL",
     "Unable to open: KELDRAMO.JNL", 4},
    {Step::start_up, Operation::open, journal_files, "Unable to open: KELDRAMO.JNL",
     "Unable to open: KELDRAMO.JNL", 5},
    {Step::start_up, Operation::identity, journal_files, "Disk read error: KELDRAMO.JNL",
     "Disk read error: KELDRAMO.JNL"},
    {Step::start_up, Operation::close, journal_files, "", ""},
    {Step::start_up,
     Operation::file_length,
     {"KELDRAMO.JNL"},
     "Disk read error: FILE",
     "Disk read error: FILE"},
    {Step::start_up,
     Operation::read,
     {"KELDRAMO.JNL"},
     "Disk read error: FILE",
     "Disk read error: FILE"},
    {Step::start_up, Operation::open, start_up_files, "", "Unable to open: FILE"},
    {Step::start_up, Operation::check_share, start_up_files, "", "Unable to open: FILE"},
    {Step::start_up,
     Operation::lock,
     {"SYSDAT1.DAT", "USERS.DAT", "USERS.IDX", "ALIAS.IDX"},
     "",
     "Disk read error: FILE"},
    {Step::start_up, Operation::read, {"SYSDAT1.DAT"}, "", "Disk read error: FILE"},
    // The index loads, and the read of the users' records for their aliases.
    {Step::start_up,
     Operation::read,
     {"USERS.DAT", "USERS.IDX", "ALIAS.IDX"},
     "Disk read error: FILE",
     "Disk read error: FILE"},
    {Step::start_up,
     Operation::file_length,
     {"MCONF.DAT", "FAREA.DAT", "USERS.DAT"},
     "Disk read error: FILE",
     "Disk read error: FILE"},
    // The judge of the tree takes the length of every file before the
    // start-up reads any.
    {Step::start_up,
     Operation::file_length,
     {"SYSDAT1.DAT", "USERS.IDX", "ALIAS.IDX", "USERS.SUP"},
     "Disk read error: FILE",
     "Disk read error: FILE"},
    {Step::start_up, Operation::unlock, start_up_files, "", ""},
    {Step::start_up, Operation::close, start_up_files, "", ""},
    // The conference and file-area parts, the block the users' records are
    // read into; the two index blocks.
    {Step::start_up, Operation::allocate, {""}, "Not enough memory!", "Not enough memory!"},
    {Step::start_up, Operation::reallocate, {""}, "Not enough memory!", "Not enough memory!"},

    {Step::wildcat, Operation::open, wildcat_files, "Unable to open: PATH\n",
     "Unable to open: PATH\n"},
    {Step::wildcat, Operation::read, wildcat_files, "Unable to read: PATH\n",
     "Unable to read: PATH\n"},
    {Step::wildcat,
     Operation::file_length,
     {"SECLEVEL.DAT", "ALLUSERS.DAT"},
     "Unable to read: PATH\n",
     "Unable to read: PATH\n"},
    {Step::wildcat, Operation::close, {"MAKEWILD.DAT", "SECLEVEL.DAT"}, "", ""},
    // The security-level table and ALLUSERS.DAT's block; then the block the
    // users there are read into for the checks.
    {Step::wildcat,
     Operation::allocate,
     {""},
     "Unable to allocate enough memory!\n",
     "Unable to allocate enough memory!\n",
     1},
    {Step::wildcat,
     Operation::allocate,
     {""},
     "Unable to allocate enough memory!\n",
     "Unable to allocate enough memory!\n",
     2},
    {Step::wildcat, Operation::allocate, {""}, "Not enough memory!", "Not enough memory!", 3},
    // The two blocks of marks the judge of each loaded index keeps, a mark
    // per user: USERS.IDX's, then ALIAS.IDX's.
    {Step::wildcat, Operation::allocate, {""}, "Not enough memory!", "Not enough memory!", 4},
    {Step::wildcat, Operation::allocate, {""}, "Not enough memory!", "Not enough memory!", 5},
    {Step::wildcat, Operation::allocate, {""}, "Not enough memory!", "Not enough memory!", 6},
    {Step::wildcat, Operation::allocate, {""}, "Not enough memory!", "Not enough memory!", 7},
    // Both indexes grown for every user to come: the users index first.
    {Step::wildcat, Operation::reallocate, {""}, "Not enough memory!", "Not enough memory!", 1},
    {Step::wildcat, Operation::reallocate, {""}, "Not Enough memory!", "Not Enough memory!", 2},
    {Step::wildcat, Operation::free_space, {""}, "", ""},
    {Step::wildcat, Operation::open, indexes, "", "Unable to open: FILE"},
    {Step::wildcat, Operation::check_share, indexes, "", "Unable to open: FILE"},
    {Step::wildcat, Operation::lock, checked, "", "Disk read error: FILE"},
    {Step::wildcat, Operation::read, checked, "Disk read error: FILE", "Disk read error: FILE"},
    {Step::wildcat, Operation::file_length, checked, "Disk read error: FILE",
     "Disk read error: FILE"},
    {Step::wildcat, Operation::unlock, checked, "", ""},
    {Step::wildcat, Operation::close, indexes, "", ""},

    // Nothing of the tree has changed yet: a journal that cannot be made
    // durable ends the run as it found the tree.
    {Step::journal, Operation::set_length, journal_files, "Disk write error: KELDRAMO.JNL",
     "Disk write error: KELDRAMO.JNL"},
    {Step::journal, Operation::write, journal_files, "Disk write error: KELDRAMO.JNL",
     "Disk write error: KELDRAMO.JNL"},
    {Step::journal, Operation::sync, journal_files, "Disk write error: KELDRAMO.JNL",
     "Disk write error: KELDRAMO.JNL"},
    {Step::journal,
     Operation::rename,
     {"KELDRAMO.JNL"},
     "Disk write error: KELDRAMO.JNL",
     "Disk write error: KELDRAMO.JNL"},
    {Step::journal,
     Operation::sync_directory,
     {""},
     "Disk write error: KELDRAMO.JNL",
     "Disk write error: KELDRAMO.JNL"},

    {Step::loop,
     Operation::read,
     {"ALLUSERS.DAT"},
     "Unable to read: PATH\n",
     "Unable to read: PATH\n"},
    {Step::loop, Operation::lock, records, "", "Disk write error: FILE"},
    {Step::loop, Operation::write, records, "", "Disk write error: FILE"},
    {Step::loop, Operation::file_length, {"USERS.DAT"}, "", ""},  // the added-users guard
    {Step::loop, Operation::unlock, records, "", ""},
    {Step::loop, Operation::close, {"ALLUSERS.DAT"}, "", ""},

    // The users written made durable before the indexes name them.
    {Step::save, Operation::sync, records, "Disk write error: FILE", "Disk write error: FILE"},
    {Step::save, Operation::file_length, {"USERS.DAT"}, "", ""},  // the added-users guard
    {Step::save, Operation::allocate, {""}, "", ""},              // the sort's working block
    {Step::save, Operation::open, indexes, "", "Unable to open: FILE"},
    {Step::save, Operation::check_share, indexes, "", "Unable to open: FILE"},
    {Step::save, Operation::reserve, indexes, "Disk write error: FILE", "Disk write error: FILE"},
    {Step::save, Operation::lock, indexes, "", "Disk write error: FILE"},
    {Step::save, Operation::write, indexes, "", "Disk write error: FILE"},
    {Step::save, Operation::unlock, indexes, "", ""},
    {Step::save, Operation::sync, indexes, "Disk write error: FILE", "Disk write error: FILE"},
    {Step::save, Operation::set_length, indexes, "Disk write error: FILE",
     "Disk write error: FILE"},
    {Step::save, Operation::close, indexes, "Disk write error: FILE", "Disk write error: FILE"},
    // The journal marked complete; its lock let go at the end.
    {Step::save, Operation::write, journal_files, "Disk write error: KELDRAMO.JNL",
     "Disk write error: KELDRAMO.JNL"},
    {Step::save, Operation::sync, journal_files, "Disk write error: KELDRAMO.JNL",
     "Disk write error: KELDRAMO.JNL"},
    {Step::save, Operation::unlock, journal_files, "", ""},
    {Step::save, Operation::close, journal_files, "", ""},
    {Step::save, Operation::close, records, "", ""},
};

// The expectation of call k (from 0) of the fault-free run; fails the test
// when the table has none, or more than one.
const Expectation* expectation_of(const std::vector<harness::Call>& trace,
                                  const std::vector<Step>& steps, std::size_t k) {
  unsigned nth = 0;
  for (std::size_t i = 0; i <= k; ++i)
    if (steps[i] == steps[k] && trace[i].op == trace[k].op) ++nth;
  const Expectation* found = nullptr;
  for (const Expectation& e : expectations) {
    if (e.step != steps[k] || e.op != trace[k].op || (e.nth != 0 && e.nth != nth)) continue;
    if (std::find(e.files.begin(), e.files.end(), trace[k].file) == e.files.end()) continue;
    EXPECT_EQ(found, nullptr) << "two expectations for one call";
    found = &e;
  }
  EXPECT_NE(found, nullptr) << "no expectation for " << harness::name_of(trace[k].op) << " "
                            << trace[k].file << " in the " << name_of(steps[k]);
  return found;
}

// The message the run must end with when call k fails once or for good, ""
// when it must complete.
std::string expected_ending(const std::vector<harness::Call>& trace, const std::vector<Step>& steps,
                            std::size_t k, bool for_good, const fs::path& wildcat,
                            const std::string& calvex) {
  std::size_t deciding = k;
  const char* text = nullptr;
  if (!for_good) {
    const Expectation* e = expectation_of(trace, steps, k);
    if (!e) return "?";
    text = e->once;
  } else {
    for (; deciding < trace.size(); ++deciding) {
      if (trace[deciding].op != trace[k].op) continue;
      const Expectation* e = expectation_of(trace, steps, deciding);
      if (!e) return "?";
      text = e->for_good;
      if (*text != '\0') break;
    }
  }
  std::string ending = text;
  const std::size_t decided = deciding < trace.size() ? deciding : k;
  const std::string& file = trace[decided].file;
  const fs::path path = file == "ALLUSERS.DAT" ? wildcat / "DATA" / file : wildcat / file;
  for (const auto& [word, value] :
       {std::pair<std::string, std::string>{"FILE", file}, {"PATH", path.string()}}) {
    if (const auto at = ending.find(word); at != std::string::npos)
      ending.replace(at, word.size(), value);
  }
  // Every message ends its line; once the tree has begun to change, the
  // hint follows.
  if (!ending.empty() && hints(steps[decided]))
    return ending + harness::undo_hint(calvex, wildcat.string());
  if (!ending.empty() && ending.back() != '\n') ending += '\n';
  return ending;
}

void expect_every_fault_ends_as_its_operation_calls_for(Representative& r) {
  const Tree before = harness::read_tree(r.pristine);

  const FaultRun clean = r.run({});
  ASSERT_EQ(clean.status, 0) << clean.output;
  const Tree after = harness::read_tree(r.work);
  ASSERT_EQ(after, harness::read_tree(r.expected)) << "the fault-free run is not right";
  const std::size_t calls = clean.trace.size();
  ASSERT_GT(calls, 0u);
  const std::vector<Step> steps = steps_of(clean.trace);

  for (std::size_t k = 1; k <= calls; ++k) {
    for (const bool for_good : {false, true}) {
      const harness::Call& call = clean.trace[k - 1];
      SCOPED_TRACE(std::string("call ") + std::to_string(k) + " (" + harness::name_of(call.op) +
                   (call.file.empty() ? "" : " " + call.file) + " in the " + name_of(steps[k - 1]) +
                   ") failing " + (for_good ? "for good" : "once"));
      const std::string ending =
          expected_ending(clean.trace, steps, k - 1, for_good, r.wildcat, r.work.string());
      const FaultRun got = r.run({std::nullopt, k, for_good});
      EXPECT_GE(got.failures, 1u) << "the fault never struck";
      const Tree tree = harness::read_tree(r.work);
      if (ending.empty()) {
        EXPECT_EQ(got.status, 0) << got.output;
        EXPECT_EQ(got.output, clean.output);
        EXPECT_EQ(tree, after);
      } else {
        EXPECT_EQ(got.status, 1);
        ASSERT_EQ(got.output.rfind(harness::banner(), 0), 0u) << got.output;
        // The message stands at the start of a line of its own, last.
        EXPECT_TRUE(without_reasons(got.output).ends_with("\n" + ending))
            << "expected the run to end with: " << ending << "\ngot: " << got.output;
      }
      expect_usable(tree, before, after, got.output);
      if (::testing::Test::HasFailure()) return;  // the first broken case tells all
    }
  }
}

TEST(Faults, EveryHostCallFailingOnceOrForGoodEndsAsItsOperationCallsFor) {
  for (const std::uint16_t alias_flag : {1, 0}) {
    SCOPED_TRACE("alias flag " + std::to_string(alias_flag));
    Representative r(0, {}, alias_flag);
    expect_every_fault_ends_as_its_operation_calls_for(r);
    if (HasFailure()) return;
  }
}

// The counting pass reads ALLUSERS.DAT ahead of the users (in its own
// reads); a read it cannot make ends the run before anything is written.
TEST(Faults, AReadErrorInTheCountingPassEndsTheRunBeforeAnyUserIsWritten) {
  Representative r;
  const Tree before = harness::read_tree(r.pristine);
  const FaultRun clean = r.run({});
  ASSERT_EQ(clean.status, 0) << clean.output;
  unsigned long reads = 0;
  unsigned long counting_read = 0;
  for (const harness::Call& call : clean.trace) {
    if (call.op != Operation::read) continue;
    ++reads;
    if (call.file == "ALLUSERS.DAT") {
      counting_read = reads;
      break;
    }
  }
  ASSERT_NE(counting_read, 0u);
  for (const bool for_good : {false, true}) {
    SCOPED_TRACE(for_good ? "for good" : "once");
    const FaultRun got = r.run({Operation::read, counting_read, for_good});
    EXPECT_EQ(got.status, 1);
    // The host's reason follows: the fault host's read fails with EIO.
    EXPECT_EQ(got.output, harness::banner() +
                              harness::as_printed("Unable to read: " +
                                                  (r.wildcat / "DATA" / "ALLUSERS.DAT").string() +
                                                  " (input/output error)\n"));
    EXPECT_EQ(harness::read_tree(r.work), before);
  }
}

// The call of `op` that the save of USERS.IDX makes: the `after`-th one
// counted from the last before the save reserves its room (0: that last
// one itself).
unsigned long call_of_save(const std::vector<harness::Call>& trace, Operation op,
                           unsigned long after) {
  unsigned long n = 0;
  for (const harness::Call& called : trace) {
    if (called.op == Operation::reserve) break;
    if (called.op == op) ++n;
  }
  return n + after;
}

enum class IndexState { as_before, as_after, no_shorter };

struct IndexFault {
  const char* name;
  Operation op;
  unsigned long after;  // which call of op, from the save of USERS.IDX (call_of_save)
  bool for_good;
  const char* message;  // "" for a run that completes
  IndexState users_idx;
  IndexState alias_idx;
};

// Ten users there and three converted: the new index (78 bytes) is longer
// than the old (60), and half of it (what a failing write moves) shorter.
TEST(Faults, IndexSaveNeverShrinksAnIndexAndLeavesItUntouchedUntilItsRoomIsMade) {
  Representative r(10);
  const FaultRun clean = r.run({});
  ASSERT_EQ(clean.status, 0) << clean.output;
  const Tree before = harness::read_tree(r.pristine);
  const Tree after = harness::read_tree(r.expected);
  ASSERT_EQ(harness::read_tree(r.work), after);

  using enum IndexState;
  const IndexFault cases[] = {
      {"open of USERS.IDX never succeeds", Operation::open, 0, true, "Unable to open: USERS.IDX",
       as_before, as_before},
      {"no room for USERS.IDX", Operation::reserve, 1, false, "Disk write error: USERS.IDX",
       as_before, as_before},
      {"no room for ALIAS.IDX", Operation::reserve, 2, false, "Disk write error: ALIAS.IDX",
       as_after, as_before},
      {"lock on USERS.IDX never had", Operation::lock, 1, true, "Disk write error: USERS.IDX",
       as_before, as_before},
      {"write into USERS.IDX fails once", Operation::write, 1, false, "", as_after, as_after},
      {"write into USERS.IDX keeps failing", Operation::write, 1, true,
       "Disk write error: USERS.IDX", no_shorter, as_before},
      {"write into ALIAS.IDX keeps failing", Operation::write, 2, true,
       "Disk write error: ALIAS.IDX", as_after, no_shorter},
      {"sync of USERS.IDX fails", Operation::sync, 1, false, "Disk write error: USERS.IDX",
       as_after, as_before},
  };
  for (const IndexFault& c : cases) {
    SCOPED_TRACE(c.name);
    const FaultRun got = r.run({c.op, call_of_save(clean.trace, c.op, c.after), c.for_good});
    const Tree tree = harness::read_tree(r.work);
    if (*c.message == '\0') {
      EXPECT_EQ(got.status, 0) << got.output;
      EXPECT_EQ(got.output, clean.output);
    } else {
      EXPECT_EQ(got.status, 1);
      EXPECT_TRUE(without_reasons(got.output)
                      .ends_with(std::string("\n") + c.message +
                                 harness::undo_hint(r.work.string(), r.wildcat.string())))
          << got.output;
    }
    if (c.op == Operation::write && c.for_good) {
      // The index write is retried like a record write; the journal's
      // progress, written once the run has stopped, fails with it.
      EXPECT_EQ(got.failures, 11u) << "the index write is retried like a record write";
    }
    for (const auto& [name, state] :
         {std::pair{"MWORK/USERS.IDX", c.users_idx}, std::pair{"MWORK/ALIAS.IDX", c.alias_idx}}) {
      switch (state) {
        case as_before:
          EXPECT_EQ(tree.at(name), before.at(name)) << name;
          break;
        case as_after:
          EXPECT_EQ(tree.at(name), after.at(name)) << name;
          break;
        case no_shorter:
          EXPECT_EQ(tree.at(name).size(), before.at(name).size()) << name;
          EXPECT_NE(tree.at(name), before.at(name)) << name << ": the fault struck elsewhere";
          break;
      }
    }
    expect_usable(tree, before, after, got.output);
  }
}

// A full disk is made with a small tmpfs mount, and these runs go through
// the built programs as processes: POSIX only.
#ifndef _WIN32
// A host that tells the run the disk has all the room it wants, as a disk
// that another writer fills after the run has looked would.
class RoomyHost : public FaultHost {
 public:
  std::int64_t free_space(std::string_view) override { return std::int64_t{1} << 40; }
};

TEST(FullDisk, RunIsRefusedBeforeAnythingIsWrittenWhenTheRoomIsNotThere) {
  harness::ScratchDir scratch;
  harness::TmpfsMount mount(scratch / "disk", 1 << 20);
  if (!mount.mounted()) GTEST_SKIP() << mount.why_not();
  Representative r(3, scratch / "disk" / "calvex");
  r.reset();
  mount.fill_leaving(0);
  const Tree before = calvex_files(r.work);
  const auto result = harness::run_keldramo({r.wildcat.string(), r.work.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, harness::banner() +
                               "Not enough disk space: MWORK has too little room for the "
                               "converted users\n");
  EXPECT_EQ(calvex_files(r.work), before);
}

// The room a run needs: per new user its USERS.DAT and USERS.SUP records,
// and both index files written whole, one entry per user there and new.
// With exactly that much free the run goes ahead; with a byte less it is
// refused before it writes anything.
TEST(FullDisk, ExactlyTheRoomTheRunNeedsIsEnoughAndOneByteLessIsNot) {
  Representative r;
  const std::uint64_t added = r.converted.size();
  const std::uint64_t total = r.existing.size() + added;
  // And the journal: its 88 bytes of framing, the ALLUSERS.DAT path it
  // names, a checksum per new user and both indexes as they were.
  const std::string path = (r.wildcat / "DATA" / "ALLUSERS.DAT").string();
  const std::uint64_t journal = 88 + path.size() + 4 * added + 2 * r.existing.size() * entry_size;
  const std::uint64_t needed = added * (user_size + sup_size) + 2 * total * entry_size + journal;
  const Tree before = harness::read_tree(r.pristine);
  const Tree after = harness::read_tree(r.expected);
  for (const std::uint64_t free : {needed, needed - 1}) {
    SCOPED_TRACE(std::to_string(free) + " bytes free, " + std::to_string(needed) + " needed");
    r.reset();
    const auto got = harness::run(KELDRAMO_SEAM_EXE, {r.wildcat.string(), r.work.string()},
                                  {"KELDRAMO_TEST_FREE_SPACE=" + std::to_string(free)});
    if (free == needed) {
      EXPECT_EQ(got.status, 0) << got.output;
      EXPECT_EQ(harness::read_tree(r.work), after);
    } else {
      EXPECT_EQ(got.status, 1);
      EXPECT_EQ(got.output, harness::banner() +
                                "Not enough disk space: MWORK has too little room for the "
                                "converted users\n");
      EXPECT_EQ(harness::read_tree(r.work), before);
    }
  }
}

struct Crowding {
  const char* name;
  int existing;               // users already there
  const char* first_message;  // what a run on a full disk ends with
};

// Space that runs out although the check passed: the disk is filled to
// within 0, 1, 2... pages, for real, until the run completes. With no page
// left the journal finds no room, and nothing changes; with some, the
// case's own file is the first to find none.
TEST(FullDisk, SpaceRunningOutAfterTheCheckLeavesAUsableDatabase) {
  const Crowding cases[] = {
      // USERS.DAT ends on a page boundary: the first new record needs a page.
      {"a new user record finds no room", 16, "Disk write error: USERS.DAT"},
      // 682 entries fill a page but for 4 bytes: both indexes need a page.
      {"the indexes find no room", 682, "Disk write error: USERS.IDX"},
  };
  for (const Crowding& c : cases) {
    SCOPED_TRACE(c.name);
    harness::ScratchDir scratch;
    harness::TmpfsMount mount(scratch / "disk", 1 << 20);
    if (!mount.mounted()) GTEST_SKIP() << mount.why_not();
    Representative r(c.existing, scratch / "disk" / "calvex");
    const Tree before = harness::read_tree(r.pristine);
    const Tree after = harness::read_tree(r.expected);
    bool completed = false;
    bool case_seen = false;
    for (unsigned long pages = 0; pages <= 8 && !completed; ++pages) {
      SCOPED_TRACE(std::to_string(pages) + " pages left");
      r.reset();
      mount.fill_leaving(pages * 4096);
      RoomyHost host;
      const FaultRun got = r.run(host);
      const Tree tree = calvex_files(r.work);
      if (pages == 0) {
        EXPECT_EQ(got.status, 1);
        EXPECT_TRUE(without_reasons(got.output).ends_with("Disk write error: KELDRAMO.JNL\n"))
            << got.output;
        Tree whole = harness::read_tree(r.work, harness::Journal::kept);
        whole.erase("filler");
        EXPECT_EQ(whole, before) << "a run that could not write its journal changed the tree";
      }
      if (got.output.find(c.first_message) != std::string::npos) case_seen = true;
      if (got.status == 0) {
        completed = true;
        EXPECT_EQ(tree, after);
      } else {
        EXPECT_EQ(got.status, 1) << got.output;
      }
      expect_usable(tree, before, after, got.output);
    }
    EXPECT_TRUE(case_seen) << "no run ended with " << c.first_message;
    EXPECT_TRUE(completed) << "eight free pages were not enough";
  }
}

#endif  // _WIN32

}  // namespace
