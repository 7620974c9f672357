// Both programs' command lines as parsed, in the test's own process, so
// that what differs by platform (the "/?" of Windows) is tried on each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/command_line.h"
#include "convert/command_line.h"

namespace {

// argv as the programs get it: the program's name, then the words.
struct Argv {
  explicit Argv(std::vector<std::string> words) : text(std::move(words)) {
    text.insert(text.begin(), "program");
    for (std::string& word : text) pointers.push_back(word.data());
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(text.size()); }
  char** argv() { return pointers.data(); }
  std::vector<std::string> text;
  std::vector<char*> pointers;
};

#ifdef _WIN32
constexpr bool windows = true;
#else
constexpr bool windows = false;
#endif

TEST(CommandLineParse, SlashQuestionMarkIsHelpOnWindowsAndADirectoryElsewhere) {
  struct Row {
    std::vector<std::string> words;
    bool help;  // on this platform
  };
  const Row rows[] = {
      {{"/?"}, windows},
      {{"WC", "/?", "CV"}, windows},
      // After "--" it is a directory on every platform.
      {{"--", "/?"}, false},
      {{"/??"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.words));
    Argv converter(row.words);
    const keldramo::CommandLine line =
        keldramo::parse_command_line(converter.argc(), converter.argv());
    EXPECT_EQ(line.action == keldramo::CommandLine::Action::help, row.help);
    Argv check(row.words);
    const keldramo::check::CommandLine checked =
        keldramo::check::parse_command_line(check.argc(), check.argv());
    EXPECT_EQ(checked.action == keldramo::check::Action::help, row.help);
    if (!row.help && row.words.size() == 1) {
      EXPECT_EQ(checked.directory, row.words[0]);
    }
  }
}

}  // namespace
