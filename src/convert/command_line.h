// The command line and the WildCat directory text the WildCat paths are
// formed from.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace keldramo {

// Prints the banner; with fewer than two arguments also the usage text, and
// then false: the run goes no further.
bool check_command_line(std::FILE* out, int argc);

// The WildCat main directory: the text upper-cased (a-z only), ending in a
// backslash.
std::string wildcat_directory_text(std::string_view typed);

}  // namespace keldramo
