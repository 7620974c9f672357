// What the run tells the sysop it decided for each user (a level name the
// table lacks, a text cut to its field, a time of day out of range): the
// summary lines of a complete run (after its done line) and of a dry run, and the --report file,
// on fixture trees through the built program (and, for a report that fails
// to be written, in process on a host that breaks it).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "support/fault_host.h"
#include "support/harness.h"
#include "support/in_process.h"
#include "support/trees.h"

namespace {

using fixture::Bytes;
using harness::Journal;
using namespace trees;
namespace fs = std::filesystem;

// wildcat_tree() gives each ALLUSERS.DAT record two extension words.
constexpr std::size_t wildcat_record_size = 870 + 4 * 2;

// A counted string as a damaged record holds it: its length byte and its
// characters run on over the fields after it.
struct Stretch {
  std::size_t user;    // index into ALLUSERS.DAT
  std::size_t offset;  // of the length byte in the record
  std::string text;
};

void stretch(const fs::path& wildcat, const Stretch& s) {
  const fs::path file = wildcat / "DATA" / "ALLUSERS.DAT";
  Bytes bytes = fixture::read_file(file);
  const std::size_t at = s.user * wildcat_record_size + s.offset;
  bytes[at] = static_cast<std::byte>(s.text.size());
  for (std::size_t i = 0; i < s.text.size(); ++i) bytes[at + 1 + i] = std::byte(s.text[i]);
  fixture::write_file(file, bytes);
}

Pair named(const std::string& wildcat_name, const std::string& calvex_name,
           const std::string& security = "NOVICE") {
  return plain_user(wildcat_name, calvex_name, "", security, 10);
}

Pair with_password(Pair p, const std::string& password) {
  p.wildcat.password = password;
  return p;
}

Pair with_alias(Pair p, const std::string& alias) {
  p.wildcat.alias = alias;
  return p;
}

Pair with_seconds(Pair p, std::int32_t seconds) {
  p.wildcat.date_time_seconds = seconds;
  return p;
}

// The lines of a complete run into the three users there, up to its done
// line.
std::string complete_lines(const std::vector<std::string>& names) {
  std::string lines = harness::banner();
  for (const std::string& name : names) lines += "Converted: " + name + "\n";
  const auto n = static_cast<long>(names.size());
  return lines + index_lines + done_line(n, 0, 3 + n);
}

const std::string header = "record,name,decision,before,after\r\n";

// One tree whose users meet decisions of one kind, or of all kinds.
struct Row {
  const char* what;
  std::vector<Pair> users;
  std::vector<Stretch> stretches;
  std::vector<std::string> names;  // as the run writes them
  std::string summary;
  std::string csv;  // the rows after the header
};

const std::string long_alias = "the one who reads every bulletin twice and then a third time";

const Row rows[] = {
    {"unknown security levels",
     {named("SMITH, JOHN", "Smith, John", "CO-SYSOP"),
      named("\"CHIP\" JONES", "\"chip\" Jones", "member"),  // MEMBER in the table
      named("ANN LEE", "Ann Lee", "co-sysop"),
      named("BO \"BUD\" DIAZ", "Bo \"bud\" Diaz", "GUEST, NEW"),
      named("VAL VISITOR", "Val Visitor", "visitor")},  // known, level 1
     {},
     {"Smith, John", "\"chip\" Jones", "Ann Lee", "Bo \"bud\" Diaz", "Val Visitor"},
     "Unknown security level \"CO-SYSOP\": 2 users got level 1\n"
     "Unknown security level \"GUEST, NEW\": 1 user got level 1\n",
     "1,\"Smith, John\",unknown security level,CO-SYSOP,1\r\n"
     "3,Ann Lee,unknown security level,co-sysop,1\r\n"
     "4,\"Bo \"\"bud\"\" Diaz\",unknown security level,\"GUEST, NEW\",1\r\n"},
    {"texts cut to their fields",
     {named("B", "Bartholomew Quincy Whitlock Th"), named("C", "C"), named("D", "D"),
      with_password(named("E", "E"), "LANTERNS&MOTHS16"),
      with_password(named("F", "F"), "TWELVE-CHARS"),  // fits exactly
      with_alias(named("G", "G"), long_alias),
      with_alias(named("H", "H"), long_alias.substr(0, 56)),
      with_alias(named("I", "I"), long_alias.substr(0, 55))},  // fits exactly
     // 37 characters of name, 40 of city, 20 of phone number; what runs on
     // into the next field is short enough for it.
     {{0, 4, "BARTHOLOMEW QUINCY WHITLOCK THE THIRD"},
      {1, 30, "NORTHAMPTON UNDER THE HILL BY THE RIVERS"},
      {2, 61, "(555) 555-0142 x1234"}},
     {"Bartholomew Quincy Whitlock Th", "C", "D", "E", "F", "G", "H", "I"},
     "Text cut to fit its field: name of 1 user, phone of 1 user, city of 1 user, password of "
     "1 user, alias of 2 users\n",
     "1,Bartholomew Quincy Whitlock Th,name cut,37,30\r\n"
     "2,C,city cut,40,30\r\n"
     "3,D,phone cut,20,15\r\n"
     "4,E,password cut,16,12\r\n"
     "6,G,alias cut,60,55\r\n"
     "7,H,alias cut,56,55\r\n"},
    {"times of day out of range",
     {with_seconds(named("T ONE", "T One"), -60), with_seconds(named("T TWO", "T Two"), 359'999),
      with_seconds(named("T THREE", "T Three"), 360'000),
      with_seconds(named("T FOUR", "T Four"), INT32_MIN),
      with_seconds(named("T FIVE", "T Five"), 0)},
     {},
     {"T One", "T Two", "T Three", "T Four", "T Five"},
     "Time of day out of range, shown as the time it names: 3 users\n",
     "1,T One,time of day out of range,-60,23:59\r\n"
     "3,T Three,time of day out of range,360000,04:00\r\n"
     "4,T Four,time of day out of range,-2147483648,20:45\r\n"},
    // One user meets all three, in the order the fields are converted.
    {"every kind for one user",
     {with_alias(with_seconds(named("K", "K", "Guest"), 400'000), long_alias),
      named("L", "L", "Guest")},
     {},
     {"K", "L"},
     "Unknown security level \"Guest\": 2 users got level 1\n"
     "Text cut to fit its field: alias of 1 user\n"
     "Time of day out of range, shown as the time it names: 1 user\n",
     "1,K,time of day out of range,400000,15:06\r\n"
     "1,K,unknown security level,Guest,1\r\n"
     "1,K,alias cut,60,55\r\n"
     "2,L,unknown security level,Guest,1\r\n"},
};

struct Reported : ::testing::Test {
  void make(const Row& row) {
    fixture::WildcatTree wildcat = wildcat_tree(row.users);
    // A level the table holds, whose number is the one an unknown name gets.
    wildcat.levels.push_back({"VISITOR", 1});
    fixture::write_wildcat_tree(c.wildcat, wildcat);
    for (const Stretch& s : row.stretches) stretch(c.wildcat, s);
    fixture::write_calvex_tree(c.calvex, calvex_tree(three_existing));
  }
  harness::RunResult run(std::vector<std::string> options) {
    options.push_back(c.wildcat.string());
    options.push_back(c.calvex.string());
    return harness::run_keldramo(options);
  }

  Case c;
  fs::path report = c.dir / "decided.csv";
};

TEST_F(Reported, ACompleteRunSumsUpEachKindAfterItsDoneLineAndListsEveryDecision) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(c.wildcat);
    fs::remove_all(c.calvex);
    fs::remove(report);
    make(row);
    // Both spellings of the option, one word or two.
    const bool one_word = (&row - rows) % 2 == 1;
    const auto result =
        one_word ? run({"--report=" + report.string()}) : run({"--report", report.string()});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, complete_lines(row.names) + row.summary);
    EXPECT_EQ(harness::read_text(report), header + row.csv);
  }
}

TEST_F(Reported, ADryRunSumsUpBeforeItsSpaceLineAndWritesWhatWouldBeDecided) {
  const Row& row = rows[3];
  make(row);
  const auto before = harness::read_tree(c.calvex, Journal::kept);
  std::string would;
  for (const std::string& name : row.names) would += "Would convert: " + name + "\n";

  const auto dry = run({"--dry-run", "--report", report.string()});
  EXPECT_EQ(dry.status, 0) << dry.output;
  EXPECT_EQ(
      dry.output.rfind(
          harness::banner() + would + row.summary + "Space the conversion needs in MWORK: ", 0),
      0u)
      << dry.output;
  EXPECT_TRUE(dry.output.ends_with("Nothing was written; a conversion would go ahead.\n"));
  EXPECT_EQ(harness::read_text(report), header + row.csv);
  EXPECT_EQ(harness::read_tree(c.calvex, Journal::kept), before);

  // One a real run would refuse still tells what it would decide, after
  // the refusal.
  std::vector<Pair> clashing = row.users;
  clashing.push_back(named("ANN BETA", "Ann Beta"));
  fixture::write_wildcat_tree(c.wildcat, wildcat_tree(clashing));
  fs::remove(report);
  const auto refused = run({"-n", "--report", report.string()});
  EXPECT_EQ(refused.status, 1);
  const std::size_t refusal = refused.output.find("Names already taken");
  const std::size_t summary = refused.output.find(row.summary + "Space the conversion needs");
  EXPECT_NE(refusal, std::string::npos) << refused.output;
  EXPECT_NE(summary, std::string::npos) << refused.output;
  EXPECT_LT(refusal, summary);
  EXPECT_EQ(harness::read_text(report), header + row.csv);
  EXPECT_EQ(harness::read_tree(c.calvex, Journal::kept), before);
}

TEST_F(Reported, NothingDecidedPrintsNoSummaryAndReportsTheHeaderAlone) {
  // Every text fits, the longest exactly; every level is known.
  const std::vector<Pair> users = {
      with_password(named("NINA PLAIN", "Nina Plain", "member"), "TWELVE-CHARS"),
      with_alias(with_seconds(named("OLLIE PLAIN", "Ollie Plain", "SYSOP"), 359'999),
                 long_alias.substr(0, 55))};
  Row plain{"plain", users, {}, {"Nina Plain", "Ollie Plain"}, "", ""};
  make(plain);
  // A report there already is replaced whole.
  fixture::write_file(report, Bytes(200, std::byte{'x'}));
  const auto dry = run({"--dry-run", "--report", report.string()});
  EXPECT_EQ(dry.status, 0) << dry.output;
  EXPECT_EQ(dry.output.rfind(harness::banner() + "Would convert: Nina Plain\n"
                                                 "Would convert: Ollie Plain\n"
                                                 "Space the conversion needs in MWORK: ",
                             0),
            0u)
      << dry.output;
  EXPECT_EQ(harness::read_text(report), header);

  fixture::write_file(report, Bytes(200, std::byte{'x'}));
  const auto result = run({"--report", report.string()});
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, complete_lines(plain.names));
  EXPECT_EQ(harness::read_text(report), header);

  // Without --report, no file, and the same lines.
  fs::remove(report);
  fixture::write_calvex_tree(c.calvex, calvex_tree(three_existing));
  const auto unreported = run({});
  EXPECT_EQ(unreported.output, result.output);
  EXPECT_FALSE(fs::exists(report));
}

TEST_F(Reported, AReportThatCannotBeWrittenIsRefusedBeforeAnythingIsWritten) {
  make(rows[3]);
  fs::create_directories(c.dir / "a directory");
  fixture::write_file(c.dir / "a file", Bytes(3, std::byte{'f'}));
  struct Place {
    const char* what;
    fs::path path;
    const char* reason;
  };
  const Place places[] = {
      {"a directory", c.dir / "a directory", "a directory stands where the file should be"},
      // A report is made new: "not there" would say so of the file.
      {"in a directory that is not there", c.dir / "missing" / "r.csv",
       "a directory on the path is not there"},
      {"below a file", c.dir / "a file" / "r.csv", "a directory on the path is not there"},
  };
  const auto before = harness::read_tree(c.calvex, Journal::kept);
  const auto scratch_before = harness::read_tree(c.dir.path(), Journal::kept);
  for (const Place& k : places) {
    for (const bool dry : {false, true}) {
      SCOPED_TRACE(std::string(k.what) + (dry ? ", dry run" : ""));
      std::vector<std::string> options = {"--report", k.path.string()};
      if (dry) options.push_back("--dry-run");
      const auto refused = run(options);
      EXPECT_EQ(refused.status, 1);
      EXPECT_EQ(refused.output,
                harness::banner() + harness::as_printed("The report file cannot be written, so "
                                                        "nothing was changed: " +
                                                        k.path.string() + " (" + k.reason + ")\n"));
      EXPECT_EQ(harness::read_tree(c.calvex, Journal::kept), before);
      EXPECT_EQ(harness::read_tree(c.dir.path(), Journal::kept), scratch_before);
    }
  }
  EXPECT_FALSE(fs::exists(c.dir / "missing"));
}

// A report whose file cannot be told from the trees' (the host cannot
// say which file it is) is refused as one that cannot be written.
TEST_F(Reported, AReportThatCannotBeIdentifiedIsRefused) {
  make(rows[3]);
  const auto before = harness::read_tree(c.dir.path(), Journal::kept);
  for (const bool dry : {false, true}) {
    SCOPED_TRACE(dry ? "dry run" : "run");
    harness::FaultHost host(
        {harness::Operation::identify, 1, true, 0, 0, report.filename().string()});
    std::vector<std::string> args = {"--report", report.string(), c.wildcat.string(),
                                     c.calvex.string()};
    if (dry) args.insert(args.begin(), "-n");
    const auto refused = harness::run_converter(host, args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(
        refused.output,
        harness::banner() +
            harness::as_printed("The report file cannot be written, so nothing was changed: " +
                                report.string() + " (input/output error)\n"));
    EXPECT_EQ(harness::read_tree(c.dir.path(), Journal::kept), before);
  }
}

// A pipe is no file to write a report to: refused, and nothing waits for a
// reader of it.
TEST_F(Reported, AReportOverAPipeIsRefusedBeforeAnythingIsWritten) {
  make(rows[3]);
  const fs::path pipe = c.dir / "a pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  const auto before = harness::read_tree(c.dir.path(), Journal::kept);
  for (const bool dry : {false, true}) {
    SCOPED_TRACE(dry ? "dry run" : "run");
    std::vector<std::string> options = {"--report", pipe.string()};
    if (dry) options.push_back("-n");
    const auto refused = run(options);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output,
              harness::banner() +
                  harness::as_printed(
                      "The report file cannot be written, so nothing was changed: " +
                      pipe.string() + " (a pipe or a device stands where the file should be)\n"));
    EXPECT_EQ(harness::read_tree(c.dir.path(), Journal::kept), before);
  }
}

// A report is never written over the data: over a file of either tree or
// the journal, named as it is, in another letter case, by another path, a
// link or a second name, nor where one of them would be made. Each is
// refused before anything is opened to be written, by the run and by its
// dry run alike, and every file is left as it was.
TEST_F(Reported, AReportInThePlaceOfAFileOfTheTreesIsRefusedAndTouchesNothing) {
  enum class Way { as_named, junk_journal, missing, symbolic_link, hard_link, new_file_linked };
  struct Place {
    const char* what;
    bool calvex;        // of the Calvex tree, else of the WildCat one
    const char* file;   // below its tree, as the tree holds it
    const char* typed;  // as --report names it, below the tree
    const char* named;  // the file as the message names it
    Way way = Way::as_named;
  };
  const Place places[] = {
      {"MAKEWILD.DAT", false, "MAKEWILD.DAT", "MAKEWILD.DAT", "the WildCat tree's MAKEWILD.DAT"},
      {"SECLEVEL.DAT", false, "SECLEVEL.DAT", "SECLEVEL.DAT", "the WildCat tree's SECLEVEL.DAT"},
      {"ALLUSERS.DAT", false, "DATA/ALLUSERS.DAT", "DATA/ALLUSERS.DAT",
       "the WildCat tree's DATA\\ALLUSERS.DAT"},
      {"ALLUSERS.DAT in lower case", false, "DATA/ALLUSERS.DAT", "data/allusers.dat",
       "the WildCat tree's DATA\\ALLUSERS.DAT"},
      {"SYSDAT1.DAT", true, "SYSDAT1.DAT", "SYSDAT1.DAT", "the Calvex tree's SYSDAT1.DAT"},
      {"SYSDAT1.DAT by way of MWORK", true, "SYSDAT1.DAT", "MWORK/../SYSDAT1.DAT",
       "the Calvex tree's SYSDAT1.DAT"},
      {"MCONF.DAT", true, "MWORK/MCONF.DAT", "MWORK/MCONF.DAT",
       "the Calvex tree's MWORK\\MCONF.DAT"},
      {"FAREA.DAT", true, "MWORK/FAREA.DAT", "MWORK/FAREA.DAT",
       "the Calvex tree's MWORK\\FAREA.DAT"},
      {"USERS.DAT", true, "MWORK/USERS.DAT", "MWORK/USERS.DAT",
       "the Calvex tree's MWORK\\USERS.DAT"},
      {"USERS.DAT in lower case", true, "MWORK/USERS.DAT", "mwork/users.dat",
       "the Calvex tree's MWORK\\USERS.DAT"},
      {"USERS.SUP", true, "MWORK/USERS.SUP", "MWORK/USERS.SUP",
       "the Calvex tree's MWORK\\USERS.SUP"},
      {"USERS.IDX", true, "MWORK/USERS.IDX", "MWORK/USERS.IDX",
       "the Calvex tree's MWORK\\USERS.IDX"},
      {"ALIAS.IDX", true, "MWORK/ALIAS.IDX", "MWORK/ALIAS.IDX",
       "the Calvex tree's MWORK\\ALIAS.IDX"},
      {"the journal", true, "MWORK/KELDRAMO.JNL", "MWORK/KELDRAMO.JNL",
       "the Calvex tree's journal, MWORK\\KELDRAMO.JNL", Way::junk_journal},
      {"the journal, not there yet", true, "MWORK/KELDRAMO.JNL", "mwork/keldramo.jnl",
       "the Calvex tree's journal, MWORK\\KELDRAMO.JNL", Way::missing},
      {"the new journal, not there", true, "MWORK/KELDRAMO.JN$", "MWORK/keldramo.jn$",
       "the Calvex tree's new journal, MWORK\\KELDRAMO.JN$", Way::missing},
      {"the new journal a run left", true, "MWORK/KELDRAMO.JN$", "MWORK/KELDRAMO.JN$",
       "the Calvex tree's new journal, MWORK\\KELDRAMO.JN$", Way::junk_journal},
      {"USERS.IDX, not there yet", true, "MWORK/USERS.IDX", "MWORK/users.idx",
       "the Calvex tree's MWORK\\USERS.IDX", Way::missing},
      {"a link to USERS.DAT", true, "MWORK/USERS.DAT", "", "the Calvex tree's MWORK\\USERS.DAT",
       Way::symbolic_link},
      {"a second name of ALLUSERS.DAT", false, "DATA/ALLUSERS.DAT", "",
       "the WildCat tree's DATA\\ALLUSERS.DAT", Way::hard_link},
      // The new file the report is written to first, then renamed from.
      {"its new file a link to USERS.IDX", true, "MWORK/USERS.IDX", "",
       "the Calvex tree's MWORK\\USERS.IDX", Way::new_file_linked},
  };
  for (const Place& place : places) {
    for (const bool dry : {false, true}) {
      SCOPED_TRACE(std::string(place.what) + (dry ? ", dry run" : ""));
      fs::remove_all(c.wildcat);
      fs::remove_all(c.calvex);
      fs::remove(report);
      fs::remove(report.string() + ".part");
      make(rows[3]);
      const fs::path tree = place.calvex ? c.calvex : c.wildcat;
      fs::path named = tree / place.typed;
      switch (place.way) {
        case Way::as_named:
          break;
        case Way::junk_journal:
          // Never read: the refusal comes first.
          fixture::write_file(tree / place.file, Bytes(40, std::byte{'j'}));
          break;
        case Way::missing:
          fs::remove(tree / place.file);
          break;
        case Way::symbolic_link:
          named = report;
          fs::create_symlink(tree / place.file, named);
          break;
        case Way::hard_link:
          named = report;
          fs::create_hard_link(tree / place.file, named);
          break;
        case Way::new_file_linked:
          named = report;
          fs::create_symlink(tree / place.file, report.string() + ".part");
          break;
      }
      const auto before = harness::read_tree(c.dir.path(), Journal::kept);
      std::vector<std::string> options = {"--report", named.string()};
      if (dry) options.push_back("-n");
      const auto refused = run(options);
      EXPECT_EQ(refused.status, 1);
      const std::string refused_as = place.way == Way::new_file_linked
                                         ? named.string() +
                                               ".part, which the report is written "
                                               "to first"
                                         : named.string();
      EXPECT_EQ(refused.output,
                harness::banner() + harness::as_printed("The report file is a file of the trees, "
                                                        "so nothing was changed: " +
                                                        refused_as + " (" + place.named + ")\n"));
      EXPECT_EQ(harness::tree_differences(harness::read_tree(c.dir.path(), Journal::kept), before),
                "");
    }
  }
  // Beside them, or under one of their names elsewhere, a report is one.
  fs::remove_all(c.wildcat);
  fs::remove_all(c.calvex);
  make(rows[3]);
  for (const fs::path& beside : {c.calvex / "MWORK" / "KELDRAMO.CSV", c.dir / "USERS.DAT"}) {
    SCOPED_TRACE(beside.string());
    const auto dry = run({"-n", "--report", beside.string()});
    EXPECT_EQ(dry.status, 0) << dry.output;
    EXPECT_EQ(harness::read_text(beside), header + rows[3].csv);
  }
}

TEST_F(Reported, AReportIsWrittenOnlyOnceTheRunIsComplete) {
  make(rows[3]);
  // A run that is refused writes none.
  const auto once = run({});
  ASSERT_EQ(once.status, 0) << once.output;
  const auto again = run({"--report", report.string()});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.output.find("has already been converted"), std::string::npos) << again.output;
  EXPECT_FALSE(fs::exists(report));
}

TEST_F(Reported, ALevelNameIsShownAsNamesAreAndTheReportHoldsItInUtf8) {
  // 0x8A is e with a grave accent in code page 437.
  const Row row{"", {named("ANN LEE", "Ann Lee", "B\x8AT\x8A")}, {}, {"Ann Lee"}, "", ""};
  struct Locale {
    const char* name;
    std::string line;
  };
  const Locale locales[] = {
      {"C.UTF-8", "Unknown security level \"B\xC3\xA8T\xC3\xA8\": 1 user got level 1\n"},
      {"C", "Unknown security level \"B\\x8AT\\x8A\": 1 user got level 1\n"}};
  for (const Locale& locale : locales) {
    SCOPED_TRACE(locale.name);
    fs::remove_all(c.wildcat);
    fs::remove_all(c.calvex);
    make(row);
    const auto result = harness::run(
        KELDRAMO_EXE, {"--report", report.string(), c.wildcat.string(), c.calvex.string()},
        {std::string("LC_ALL=") + locale.name});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, complete_lines(row.names) + locale.line);
    EXPECT_EQ(harness::read_text(report),
              header + "1,Ann Lee,unknown security level,B\xC3\xA8T\xC3\xA8,1\r\n");
  }
}

TEST(ReportOption, WithoutAFileNameIsAUsageError) {
  Case c;
  const auto result = harness::run_keldramo({c.wildcat.string(), c.calvex.string(), "--report"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output.rfind(harness::banner() + "Option --report needs a value\n\nUse As:", 0),
            0u)
      << result.output;
}

// A report that fails to be written, at any step (the new file beside it,
// its bytes, their sync, its closing, its taking the report's place),
// leaves the report there before whole and no part of the new one; after a
// complete run the conversion stands. One whose place was taken but whose
// directory could not be synced is there whole, the failure told all the
// same.
TEST_F(Reported, AReportThatFailsToBeWrittenLeavesTheEarlierOneWholeAndTheConversionStanding) {
  using harness::Operation;
  const Row& row = rows[3];
  const std::string part = report.filename().string() + ".part";
  struct Failing {
    const char* what;
    Operation operation;
    std::string file;  // the bare name the call is on; empty: any
    bool named_new;    // the message names the new file, not the report
    bool replaced;     // the new report took the earlier one's place
  };
  const Failing steps[] = {
      {"the new file's open", Operation::open, part, true, false},
      {"a write", Operation::write, part, false, false},
      {"the sync", Operation::sync, part, false, false},
      {"the close", Operation::close, part, false, false},
      {"the rename", Operation::rename, report.filename().string(), false, false},
      {"the directory's sync", Operation::sync_directory, "", false, true},
  };
  const Bytes earlier(300, std::byte{'e'});
  for (const Failing& step : steps) {
    for (const bool dry : {false, true}) {
      SCOPED_TRACE(std::string(step.what) + (dry ? ", dry run" : ""));
      const auto fresh = [&] {
        fs::remove_all(c.wildcat);
        fs::remove_all(c.calvex);
        make(row);
        fixture::write_file(report, earlier);
      };
      fresh();
      std::vector<std::string> args = {"--report", report.string(), c.wildcat.string(),
                                       c.calvex.string()};
      if (dry) args.insert(args.begin(), "-n");
      harness::Fault fault{step.operation, 1, false, 0, 0, step.file};
      if (step.operation == Operation::sync_directory) {
        // The run syncs MWORK's entries before: the report's is the last.
        harness::FaultHost counting;
        (void)harness::run_converter(counting, args);
        fault.nth = counting.calls(Operation::sync_directory);
        fresh();
      }
      harness::FaultHost host(fault);
      const auto result = harness::run_converter(host, args);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(host.failures(), 1u);
      const std::string named = step.named_new ? report.string() + ".part" : report.string();
      const std::string told =
          dry ? "The report file cannot be written, so nothing was changed: "
              : "The conversion is complete and stands, but its report could not be written: ";
      EXPECT_TRUE(
          result.output.ends_with(harness::as_printed(told + named + " (input/output error)\n")))
          << result.output;
      if (step.replaced)
        EXPECT_EQ(harness::read_text(report), header + row.csv);
      else
        EXPECT_EQ(fixture::read_file(report), earlier);
      EXPECT_FALSE(fs::exists(report.string() + ".part"));
      // The run stands: a second one is refused.
      const auto again = run({});
      EXPECT_EQ(again.status, dry ? 0 : 1) << again.output;
    }
  }
}

}  // namespace
