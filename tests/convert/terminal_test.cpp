// What the converter shows of names, level names and directories that hold
// terminal sequences (a window title set by ESC ] 0 ; ... BEL, a screen
// cleared by ESC [ 2 J, the 8-bit CSI byte 0x9B) or a line break, in a
// UTF-8 locale and in the C locale, through the built program; and its
// --report CSV, whose cells a spreadsheet must not run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "support/harness.h"
#include "support/trees.h"
#include "util/text.h"

namespace {

using harness::Journal;
using namespace trees;
namespace fs = std::filesystem;

// A terminal that is never to see these: they would set its title, clear
// it, or (0x9B) begin a control sequence on an 8-bit terminal.
bool holds_terminal_controls(const std::string& text) {
  return text.find_first_of("\x1B\x07\x9B") != std::string::npos;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

// No output line is one a directory or a name could forge.
void expect_no_forged_line(const std::string& output) {
  for (const std::string& line : lines_of(output))
    EXPECT_NE(line.rfind("Done: 99", 0), 0u) << output;
}

const std::string forged = "\nDone: 99 users converted";

// The names as the run stores them (capitalised), and as each locale shows
// them: code page 437 glyphs in UTF-8 (0x1B a left arrow, 0x07 a bullet,
// 0x0A an inverse circle, 0x9B a cent sign), \xNN in C.
struct Name {
  std::string wildcat, stored, in_utf8;
};
const Name title{"ANN\x1B]0;OWNED\x07", "Ann\x1B]0;owned\x07", "Ann\u2190]0;owned\u2022"};
const Name clear{"BOB \x1B[2J", "Bob \x1B[2j", "Bob \u2190[2j"};
const Name broken{"CY\nDONE: 99 USERS", "Cy\ndone: 99 Users", "Cy\u25D9done: 99 Users"};
const Name csi{
    "DEE\x9B"
    "2J",
    "Dee\x9B"
    "2j",
    "Dee\u00A2"
    "2j"};
// Level names are not capitalised.
const std::string level = "X\x1B]0;owned\x07" + forged + "\x9B";
const std::string level_in_utf8 = "X\u2190]0;owned\u2022\u25D9Done: 99 users converted\u00A2";

struct Locale {
  const char* name;
  bool utf8;
};
const Locale locales[] = {{"C.UTF-8", true}, {"C", false}};

std::string shown_name(const Name& name, const Locale& locale) {
  return locale.utf8 ? name.in_utf8 : harness::shown_in_c_locale(name.stored);
}

struct Terminal : ::testing::Test {
  void SetUp() override {
    users = {plain_user(title.wildcat, title.stored, "", "NOVICE", 10),
             plain_user(clear.wildcat, clear.stored, "", "NOVICE", 10),
             plain_user(broken.wildcat, broken.stored, "", level, 1),
             plain_user(csi.wildcat, csi.stored, "", "NOVICE", 10)};
    c.make(wildcat_tree(users), calvex_tree(three_existing),
           calvex_tree(with_converted(three_existing, users)));
  }
  harness::RunResult run(const std::vector<std::string>& args, const Locale& locale) {
    return harness::run(KELDRAMO_EXE, args, {std::string("LC_ALL=") + locale.name});
  }
  Case c;
  std::vector<Pair> users;
};

TEST_F(Terminal, NamesAndLevelNamesCannotDriveTheTerminalOrForgeALine) {
  const std::vector<const Name*> names{&title, &clear, &broken, &csi};
  for (const Locale& locale : locales) {
    SCOPED_TRACE(locale.name);
    fixture::write_calvex_tree(c.calvex, calvex_tree(three_existing));
    std::string converted, would;
    for (const Name* name : names) {
      converted += "Converted: " + shown_name(*name, locale) + "\n";
      would += "Would convert: " + shown_name(*name, locale) + "\n";
    }
    const std::string summary = "Unknown security level \"" +
                                (locale.utf8 ? level_in_utf8 : harness::shown_in_c_locale(level)) +
                                "\": 1 user got level 1\n";

    const auto dry = run({"--dry-run", c.wildcat.string(), c.calvex.string()}, locale);
    EXPECT_EQ(dry.status, 0) << dry.output;
    EXPECT_EQ(dry.output.rfind(harness::banner() + would + summary, 0), 0u) << dry.output;
    EXPECT_FALSE(holds_terminal_controls(dry.output)) << dry.output;
    expect_no_forged_line(dry.output);

    const auto done = run(c.args(), locale);
    EXPECT_EQ(done.status, 0) << done.output;
    EXPECT_EQ(done.output,
              harness::banner() + converted + index_lines + done_line(4, 0, 7) + summary);
    expect_no_forged_line(done.output);
    // The files hold the names as stored, whatever the terminal.
    EXPECT_EQ(harness::read_tree(c.calvex), harness::read_tree(c.expected));
  }
}

TEST_F(Terminal, TakenNamesAreListedAsTheTerminalShowsNames) {
  std::vector<Pair> twice = users;
  twice.push_back(users[0]);
  twice.push_back(users[2]);
  fixture::write_wildcat_tree(c.wildcat, wildcat_tree(twice));
  const auto before = harness::read_tree(c.calvex, Journal::kept);
  for (const Locale& locale : locales) {
    SCOPED_TRACE(locale.name);
    const auto refused = run(c.args(), locale);
    EXPECT_EQ(refused.status, 1);
    const auto taken = [&](const Name& name, int again, int first) {
      return "  \"" + shown_name(name, locale) + "\" (ALLUSERS.DAT record " +
             std::to_string(again) + ") is taken by ALLUSERS.DAT record " + std::to_string(first) +
             " \"" + shown_name(name, locale) + "\"\n";
    };
    EXPECT_EQ(refused.output,
              harness::banner() +
                  "Names already taken, so nothing was changed (--allow-duplicates converts "
                  "them\nanyway):\n" +
                  taken(title, 5, 1) + taken(broken, 6, 3));
    EXPECT_EQ(harness::read_tree(c.calvex, Journal::kept), before);
  }
}

// A directory is a path: shown as the UTF-8 it is where the locale is
// UTF-8 (here an e with an acute accent), every control byte, every byte
// of a right-to-left override (which would show the rest of the line
// backwards) and every byte of no UTF-8 character as \xNN, and in the C
// locale every byte outside printable ASCII as \xNN.
const std::string hostile_directory =
    "caf\xC3\xA9\xE2\x80\xAEtxt\x1B]0;owned\x07\x1B[2J" + forged + "\x9B";
std::string shown_directory(const Locale& locale) {
  return locale.utf8 ? "caf\xC3\xA9\\xE2\\x80\\xAEtxt\\x1B]0;owned\\x07\\x1B[2J\\x0ADone: 99 users "
                       "converted\\x9B"
                     : harness::shown_in_c_locale(hostile_directory);
}

#ifndef _WIN32
TEST(TerminalPaths, DirectoriesInMessagesAndHintsCannotDriveTheTerminalOrForgeALine) {
  for (const Locale& locale : locales) {
    SCOPED_TRACE(locale.name);
    Case c(hostile_directory);
    std::vector<Pair> users = some_users();
    c.make(wildcat_tree(users), calvex_tree(three_existing),
           calvex_tree(with_converted(three_existing, users)));
    const auto pristine = harness::read_tree(c.calvex);
    const std::vector<std::string> env{std::string("LC_ALL=") + locale.name};
    // The scratch directory's own path is plain ASCII.
    const std::string base = c.dir.path().string() + "/" + shown_directory(locale);
    const std::string calvex = base + "/calvex";
    const std::string wildcat = base + "/wildcat";

    const auto missing =
        harness::run(KELDRAMO_EXE, {(c.base / "nowhere").string(), c.calvex.string()}, env);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(
        missing.output,
        harness::banner() + harness::as_printed("Unable to open the WildCat main directory: " +
                                                keldramo::unbroken(base + "/nowhere") +
                                                " (not there)\nGive the WildCat BBS's main "
                                                "directory, the one that holds MAKEWILD.DAT and\n"
                                                "DATA\\ALLUSERS.DAT.\n"));

    // The second user's supplementary record cannot be written: the run
    // ends with one user converted and its journal running.
    auto peer = harness::hold_lock_until_told(c.calvex / "MWORK" / "USERS.SUP", 56 * 4, 50);
    auto policy = harness::seam_policy(1, 0);
    policy.insert(policy.end(), env.begin(), env.end());
    const auto failed = harness::run(KELDRAMO_SEAM_EXE, c.args(), policy);
    peer->close_input();
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.output, harness::banner() + converted_lines({users[0]}) +
                                 "Disk write error: USERS.SUP" + harness::held_reason +
                                 harness::undo_hint(calvex, wildcat));

    // In a command each directory is a shell word, quoted.
    const std::string calvex_word = harness::shell_word(calvex);
    const std::string resume =
        "keldramo --resume " + harness::shell_word(wildcat) + " " + calvex_word;
    const auto refused = harness::run(KELDRAMO_EXE, c.args(), env);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output,
              harness::banner() +
                  "An earlier conversion into this Calvex tree did not finish, so nothing was\n"
                  "changed.\nTo put the tree back as it was before that run:\n"
                  "    keldramo --undo " +
                  calvex_word + "\nTo finish it:\n    " + resume +
                  "\nTo keep its users, with indexes that name them:\n"
                  "    keldramo-check --repair " +
                  calvex_word + "\n");

    const auto checked = harness::run(KELDRAMO_CHECK_EXE, {c.calvex.string()}, env);
    EXPECT_EQ(checked.status, 1);
    // The repair command keeps the directory a shell word, quoted, as the
    // journal's commands after it do.
    EXPECT_TRUE(checked.output.ends_with(
        "Repair with: keldramo-check --repair '" + calvex + "'\n" +
        "KELDRAMO.JNL: a conversion into this tree did not finish.\n"
        "To put the tree back as it was before it:\n    keldramo --undo " +
        calvex_word + "\nTo finish it:\n    " + resume +
        "\nTo keep its users:\n    keldramo-check --repair " + calvex_word + "\n"))
        << checked.output;

    for (const auto* output : {&missing.output, &failed.output, &refused.output, &checked.output}) {
      EXPECT_FALSE(holds_terminal_controls(*output)) << *output;
      expect_no_forged_line(*output);
    }
    const auto undone = harness::run(KELDRAMO_EXE, {"--undo", c.calvex.string()}, env);
    EXPECT_EQ(undone.status, 0) << undone.output;
    EXPECT_EQ(harness::read_tree(c.calvex), pristine);
  }
}
#endif

// A word of the command line that is no option is shown back as a path is.
TEST(TerminalWords, AnUnknownOptionIsShownAsAPathIs) {
  const std::string word = "--\x1B[2J" + forged + "\x9B";
  for (const Locale& locale : locales) {
    SCOPED_TRACE(locale.name);
    const std::vector<std::string> env{std::string("LC_ALL=") + locale.name};
    const std::string shown = "--\\x1B[2J\\x0ADone: 99 users converted\\x9B";
    const auto converter = harness::run(KELDRAMO_EXE, {word, "a", "b"}, env);
    EXPECT_EQ(converter.status, 1);
    EXPECT_EQ(converter.output.rfind(harness::banner() + "Unknown option: " + shown + "\n\n", 0),
              0u)
        << converter.output;
    // The check tells it on standard error.
    harness::ScratchDir out;
    const auto check =
        harness::run_writing_to(KELDRAMO_CHECK_EXE, {word, "a"}, out / "stdout", env);
    EXPECT_EQ(check.status, 2);
    EXPECT_EQ(check.output.rfind("Unknown option: " + shown + "\n", 0), 0u) << check.output;
    for (const auto* output : {&converter.output, &check.output}) {
      EXPECT_FALSE(holds_terminal_controls(*output)) << *output;
      expect_no_forged_line(*output);
    }
  }
}

// The report is a file for a spreadsheet: UTF-8 whatever the locale, CR LF,
// and no cell that the spreadsheet would run as a formula.
TEST(TerminalReport, CellsAreTextNeverFormulas) {
  Case c;
  const std::vector<Pair> users{plain_user("=1+2", "=1+2", "", "GUEST", 1),
                                plain_user("+SUM", "+sum", "", "GUEST", 1),
                                plain_user("-NEG", "-neg", "", "GUEST", 1),
                                plain_user("@WHO", "@who", "", "GUEST", 1),
                                plain_user("\tTAB", "\ttab", "", "=cmd|' /C calc'!A0", 1),
                                plain_user("ANN LEE", "Ann Lee", "", "Smith, \"Doc\"\nX\x8A", 1)};
  c.make(wildcat_tree(users), calvex_tree(three_existing),
         calvex_tree(with_converted(three_existing, users)));
  const fs::path report = c.dir / "decided.csv";
  for (const Locale& locale : locales) {
    SCOPED_TRACE(locale.name);
    fixture::write_calvex_tree(c.calvex, calvex_tree(three_existing));
    const auto done = harness::run(
        KELDRAMO_EXE, {"--report", report.string(), c.wildcat.string(), c.calvex.string()},
        {std::string("LC_ALL=") + locale.name});
    EXPECT_EQ(done.status, 0) << done.output;
    EXPECT_FALSE(holds_terminal_controls(done.output)) << done.output;
    // A tab stored in a name is its code page 437 glyph, U+25CB; a line
    // break U+25D9.
    EXPECT_EQ(harness::read_text(report),
              "record,name,decision,before,after\r\n"
              "1,'=1+2,unknown security level,GUEST,1\r\n"
              "2,'+sum,unknown security level,GUEST,1\r\n"
              "3,'-neg,unknown security level,GUEST,1\r\n"
              "4,'@who,unknown security level,GUEST,1\r\n"
              "5,\u25CBtab,unknown security level,'=cmd|' /C calc'!A0,1\r\n"
              "6,Ann Lee,unknown security level,\"Smith, \"\"Doc\"\"\u25D9X\u00E8\",1\r\n");
    EXPECT_EQ(harness::read_tree(c.calvex), harness::read_tree(c.expected));
  }
}

}  // namespace
