#include "convert/command_line.h"

#include "util/text.h"

namespace keldramo {

bool check_command_line(std::FILE* out, int argc) {
  std::fputs("KELDRAMO - WildCat 3.x to Calvex 5.x Conversion Program\n", out);
  std::fputs("Free software by the KELDRAMO developers; use it at your own risk.\n", out);
  std::fputs("\n", out);
  if (argc >= 3) return true;
  std::fputs("Use As:\n\n", out);
  std::fputs("    KELDRAMO wildcatdir calvexdir\n\n", out);
  std::fputs("Where:\n\n", out);
  std::fputs("wildcatdir    is the WildCat BBS's main directory\n", out);
  std::fputs("calvexdir     is the Calvex BBS's main directory\n\n", out);
  return false;
}

std::string wildcat_directory_text(std::string_view typed) {
  std::string directory(typed);
  for (char& c : directory) c = to_upper(c);
  if (last_char(directory) != '\\') append_char(directory, '\\');
  return directory;
}

}  // namespace keldramo
