#include "convert/command_line.h"

#include <cstdio>
#include <cstdlib>

#include "share/host.h"
#include "util/text.h"

namespace keldramo {

std::string calvex_main_directory;
std::string wildcat_main_directory;

namespace {

void end_with_backslash(std::string& directory) {
  if (last_char(directory) != '\\') append_char(directory, '\\');
}

}  // namespace

void check_command_line(int argc, char** argv) {
  (void)argv;
  std::fputs("KELDRAMO - WildCat 3.x to Calvex 5.x Conversion Program\n", stdout);
  std::fputs("Free software by the KELDRAMO developers; use it at your own risk.\n", stdout);
  std::fputs("\n", stdout);
  if (argc < 3) {
    std::fputs("Use As:\n\n", stdout);
    std::fputs("    KELDRAMO wildcatdir calvexdir\n\n", stdout);
    std::fputs("Where:\n\n", stdout);
    std::fputs("wildcatdir    is the WildCat BBS's main directory\n", stdout);
    std::fputs("calvexdir     is the Calvex BBS's main directory\n\n", stdout);
    std::exit(1);
  }
}

void prepare_calvex_directory(char** argv) { set_calvex_directory(argv[2]); }

void set_calvex_directory(std::string_view typed) {
  calvex_main_directory = typed;
  end_with_backslash(calvex_main_directory);
  host().bind_directory(calvex_main_directory, typed);
}

void prepare_wildcat_directory(char** argv) {
  wildcat_main_directory = argv[1];
  for (char& c : wildcat_main_directory) c = to_upper(c);
  end_with_backslash(wildcat_main_directory);
  host().bind_directory(wildcat_main_directory, argv[1]);
}

}  // namespace keldramo
