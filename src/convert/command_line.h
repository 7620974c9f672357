// The command line and the two directory texts every path is formed from.
#pragma once

#include <string>
#include <string_view>

namespace keldramo {

// Both end in a backslash once prepared. The Calvex text keeps the letter
// case it was typed in; the WildCat text is upper-cased.
extern std::string calvex_main_directory;
extern std::string wildcat_main_directory;

// Prints the banner; with fewer than two arguments also the usage text, and
// ends the process with status 1.
void check_command_line(int argc, char** argv);
void prepare_calvex_directory(char** argv);
// The Calvex main directory from the text the user typed for it.
void set_calvex_directory(std::string_view typed);
void prepare_wildcat_directory(char** argv);

}  // namespace keldramo
