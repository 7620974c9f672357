// keldramo-check's command line as a sysop types it: GNU-style options in
// any position, "--" before a directory that looks like one, the help and
// the version, what it refuses, and output that cannot be written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/check_trees.h"
#include "fixture/fixture.h"
#include "support/harness.h"

namespace {

using namespace check_trees;

// These tests run the checker on small user trees, then compare its exit status and, mostly, its
// whole output. The expected help text is taken from a separate --help run, so only the first test
// pins any wording of the help itself. Trees are read before and after a run, to show that a
// command changed nothing or that a repair restored what was there. The last test covers the
// harness probe that decides whether the full-disk test before it runs or is skipped.
std::string help_text() { return run_check({"--help"}).output; }

// Runs the check in `dir`, so that a directory can be named relatively.
harness::RunResult run_check_in(const fs::path& dir, const std::vector<std::string>& args) {
  // With sh -c, the first word after the script becomes $0 and the rest become "$@", so the
  // directory goes to cd and the checker's path starts the command. The quotes keep blanks in
  // either from splitting words, && stops the run if cd fails, and exec leaves the checker's own
  // exit status as the shell's.
  std::vector<std::string> shell{"-c", "cd \"$0\" && exec \"$@\"", dir.string(),
                                 KELDRAMO_CHECK_EXE};
  shell.insert(shell.end(), args.begin(), args.end());
  return harness::run("/bin/sh", shell);
}

TEST(CommandLine, HelpShowsEveryOptionAndVersionTheProjectsVersion) {
  const auto help = run_check({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.output.starts_with("keldramo-check - verifies a Calvex 5.x user database\n"));
  for (const char* line :
       {"    keldramo-check calvexdir ", "    keldramo-check --list calvexdir ",
        "    keldramo-check --repair calvexdir ", "    keldramo-check --help ", "    -h, --help ",
        "    -V, --version ", "    --list ", "    --repair ", "    --format=FORMAT "})
    EXPECT_NE(help.output.find(line), std::string::npos) << line;
  // It reads whole on a terminal of 80 columns: no line of it wraps.
  std::size_t start = 0;
  for (std::size_t end; (end = help.output.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 80u) << help.output.substr(start, end - start);
  for (const char* option : {"--version", "-V"}) {
    const auto version = run_check({option});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "keldramo-check " KELDRAMO_VERSION "\n");
  }
}

// "DIR" in the arguments stands for a consistent tree's directory.
struct Line {
  const char* name;
  std::vector<std::string> args;
  enum class Does { help, version, check, list_csv, refuse } does;
  // Held without its newline, and empty where the refusal prints the help alone, as when no
  // directory is given.
  std::string complaint;  // refuse: the line before the help text
  // GoogleTest finds this by argument-dependent lookup and shows a failing case by its name
  // instead of dumping the struct's bytes.
  friend void PrintTo(const Line& l, std::ostream* os) { *os << l.name; }
};

class CommandLines : public ::testing::TestWithParam<Line> {};

TEST_P(CommandLines, AreTakenInAnyOrder) {
  const Line& l = GetParam();
  Database db(tree_of(seven_users()));
  std::vector<std::string> args = l.args;
  for (std::string& arg : args)
    if (arg == "DIR") arg = db.calvex.string();
  const auto before = harness::read_tree(db.calvex);
  const auto result = run_check(args);
  switch (l.does) {
    case Line::Does::help:
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.output, help_text());
      break;
    case Line::Does::version:
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.output, "keldramo-check " KELDRAMO_VERSION "\n");
      break;
    case Line::Does::check:
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.output, consistent_report(7));
      break;
    case Line::Does::list_csv:
      EXPECT_EQ(result.status, 0);
      EXPECT_TRUE(result.output.starts_with("record,name,alias,level,")) << result.output;
      break;
    case Line::Does::refuse: {
      // Standard error: the reason and where the help is; nothing on
      // standard output.
      ScratchDir out;
      const auto refused = harness::run_writing_to(KELDRAMO_CHECK_EXE, args, out / "stdout");
      EXPECT_EQ(refused.status, 2);
      EXPECT_EQ(refused.output, l.complaint + "\nFor every option: keldramo-check --help\n");
      EXPECT_EQ(harness::read_text(out / "stdout"), "");
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.output, "");
      break;
    }
  }
  EXPECT_EQ(harness::read_tree(db.calvex), before);
}

using Does = Line::Does;
INSTANTIATE_TEST_SUITE_P(
    Check, CommandLines,
    ::testing::Values(
        Line{"ShortHelp", {"-h"}, Does::help, ""},
        Line{"HelpAfterTheDirectory", {"DIR", "--help"}, Does::help, ""},
        Line{"HelpBeforeAnOptionItCannotTake", {"--help", "--bogus"}, Does::help, ""},
        Line{"VersionAfterTheDirectory", {"DIR", "--version"}, Does::version, ""},
        Line{"ListAfterTheDirectory", {"DIR", "--format=csv", "--list"}, Does::list_csv, ""},
        Line{"FormatAsTwoWords", {"--format", "csv", "DIR", "--list"}, Does::list_csv, ""},
        Line{"ListTwice", {"--list", "DIR", "--list", "--format=csv"}, Does::list_csv, ""},
        Line{"DirectoryAfterTheEndOfOptions", {"--", "DIR"}, Does::check, ""},
        Line{
            "NoDirectory", {}, Does::refuse, "Missing: calvexdir, the Calvex BBS's main directory"},
        Line{"RepairWithoutDirectory",
             {"--repair"},
             Does::refuse,
             "Missing: calvexdir, the Calvex BBS's main directory"},
        // A format is named in any case of letters.
        Line{"FormatInCapitals", {"--list", "--format=CSV", "DIR"}, Does::list_csv, ""},
        Line{"FormatInMixedCase", {"--format", "Csv", "--list", "DIR"}, Does::list_csv, ""},

        Line{"UnknownLongOption", {"--fix", "DIR"}, Does::refuse, "Unknown option: --fix"},
        Line{"UnknownShortOption", {"DIR", "-x"}, Does::refuse, "Unknown option: -x"},
        Line{"UnknownOptionBeforeHelp",
             {"--bogus", "--help"},
             Does::refuse,
             "Unknown option: --bogus"},
        Line{"OptionWithAValueItDoesNotTake",
             {"--list=yes", "DIR"},
             Does::refuse,
             "Unknown option: --list=yes"},
        Line{"ListAndRepair",
             {"--list", "DIR", "--repair"},
             Does::refuse,
             "--list and --repair cannot be given together"},
        Line{"UnknownFormat",
             {"--list", "--format=xml", "DIR"},
             Does::refuse,
             "Unknown format: xml (text, csv or json)"},
        Line{"FormatWithoutValue",
             {"--list", "DIR", "--format"},
             Does::refuse,
             "--format needs a value: text, csv or json"},
        Line{"FormatWithoutList",
             {"--format=json", "DIR"},
             Does::refuse,
             "--format is for --list only"},
        Line{"FormatTwice",
             {"--list", "--format=csv", "DIR", "--format", "json"},
             Does::refuse,
             "--format can be given only once"},
        Line{"TwoDirectories", {"DIR", "b"}, Does::refuse, "One directory only: b is one too many"},
        Line{"OptionAfterTheEndOfOptionsIsADirectory",
             {"DIR", "--", "--list"},
             Does::refuse,
             "One directory only: --list is one too many"}),
    [](const auto& info) { return std::string(info.param.name); });

// A directory whose name looks like an option is named after "--", and so
// is it in the command that repairs it.
TEST(CommandLine, ADirectoryNamedLikeAnOptionFollowsTheEndOfOptions) {
  ScratchDir dir;
  CalvexTree tree = tree_of(seven_users());
  fixture::write_calvex_tree(dir / "--repair", tree);
  const auto before = harness::read_tree(dir / "--repair");
  // The directory has to be named relatively: an absolute path begins with a slash and could not
  // be mistaken for an option.
  const auto checked = run_check_in(dir.path(), {"--", "--repair"});
  EXPECT_EQ(checked.status, 0) << checked.output;
  EXPECT_EQ(checked.output, consistent_report(7));

  // A missing index is a problem a repair can mend, so the plain check now ends with status 1 and
  // a suggested command.
  fs::remove(dir / "--repair" / "MWORK" / "USERS.IDX");
  const auto broken = run_check_in(dir.path(), {"--", "--repair"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_TRUE(broken.output.ends_with("Repair with: keldramo-check --repair -- --repair\n"))
      << broken.output;
  // These are the arguments the suggestion printed: the first --repair is the option, the one
  // after "--" the directory.
  const auto repaired = run_check_in(dir.path(), {"--repair", "--", "--repair"});
  EXPECT_EQ(repaired.status, 0) << repaired.output;
  // The rebuilt index must match the one removed, not merely satisfy a later check.
  EXPECT_EQ(harness::read_tree(dir / "--repair"), before);
}

// Output that never reached its file is no report: status 2, and a word on
// standard error, whatever the run had to say.
TEST(CommandLine, OutputThatCannotBeWrittenGivesStatusTwo) {
  if (const std::string why = harness::why_not_a_full_disk("/dev/full"); !why.empty())
    GTEST_SKIP() << "no full disk to write to: " << why;
  Database consistent_db(tree_of(seven_users()));
  Database broken_db(tree_of(seven_users()));
  fs::remove(broken_db.file("USERS.IDX"));
  const std::string good = consistent_db.calvex.string();
  const std::string broken = broken_db.calvex.string();
  const std::vector<std::vector<std::string>> lines{
      {good},
      {broken},
      {"--list", good},
      {"--list", "--format=csv", good},
      {"--list", "--format=json", good},
      {"--repair", good},
      {"--help"},
      {"--version"},
  };
  for (const auto& args : lines) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto result = harness::run_writing_to(KELDRAMO_CHECK_EXE, args, "/dev/full");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, "keldramo-check: the output could not be written: disk full\n");
  }
  // A command line it cannot take is told on standard error alone, which
  // the full disk does not touch.
  const auto refused = harness::run_writing_to(KELDRAMO_CHECK_EXE, {"--bogus"}, "/dev/full");
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.output, "Unknown option: --bogus\nFor every option: keldramo-check --help\n");
  // The same lines with a disk that takes the output.
  ScratchDir dir;
  const auto written = harness::run_writing_to(KELDRAMO_CHECK_EXE, {good}, dir / "report");
  EXPECT_EQ(written.status, 0);
  EXPECT_EQ(written.output, "");
  EXPECT_EQ(harness::read_text(dir / "report"), consistent_report(7));
}

// The skip above is taken exactly where the device cannot stand for a full
// disk: a file, a directory, nothing at all, or a device that takes writes.
TEST(CommandLine, AFullDiskIsOnlyADeviceWhoseWritesFailForWantOfSpace) {
  ScratchDir dir;
  fixture::write_file(dir / "plain", fixture::Bytes(3, std::byte{1}));
  struct Case {
    fs::path device;
    std::string why;
  };
  const Case cases[] = {
      {dir / "plain", (dir / "plain").string() + " is not a character device on this machine"},
      {dir.path(), dir.path().string() + " is not a character device on this machine"},
      {dir / "none", (dir / "none").string() + " is not a character device on this machine"},
  };
  for (const Case& c : cases) EXPECT_EQ(harness::why_not_a_full_disk(c.device), c.why);
  // The probe must leave an ordinary file as it found it.
  EXPECT_EQ(fixture::read_file(dir / "plain"), fixture::Bytes(3, std::byte{1}));
  // With an error_code, is_character_file returns false instead of throwing, so a machine without
  // these devices passes over the checks below.
  std::error_code error;
  if (fs::is_character_file("/dev/null", error)) {
    EXPECT_EQ(harness::why_not_a_full_disk("/dev/null"), "/dev/null takes writes on this machine");
  }
  if (fs::is_character_file("/dev/full", error)) {
    EXPECT_EQ(harness::why_not_a_full_disk("/dev/full"), "");
  }
}

}  // namespace
