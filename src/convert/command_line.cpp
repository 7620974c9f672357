/*
 * Turns the program's arguments into a CommandLine and supplies the texts printed around it.
 * Parsing only records what was asked for: the result is one Action with the directories or the
 * offending word that belong to it, and nothing is printed or opened here. The text functions
 * either write to a given stream or return a string for the caller to print.
 */
#include "convert/command_line.h"

#include <algorithm>

#include "util/text.h"

#ifndef KELDRAMO_VERSION
#error "KELDRAMO_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace keldramo {

// The loop only collects; the action is chosen after the last word, so the order of options does
// not matter and a --help at the end still wins over an earlier unknown option.
CommandLine parse_command_line(int argc, char** argv) {
  CommandLine line;
  bool undo = false;
  bool help = false;
  bool version = false;
  bool options_end = false;
  bool value_missing = false;
  std::vector<std::string> directories;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    // A lone "-" and an empty word are directories, not options, and so is every word after "--",
    // even one that begins with a dash.
    if (options_end || word.size() < 2 || word[0] != '-') {
      directories.emplace_back(word);
    } else if (word == "--") {
      options_end = true;
    } else if (word == "-h" || word == "--help") {
      help = true;
    } else if (word == "-V" || word == "--version") {
      version = true;
    } else if (word == "-n" || word == "--dry-run") {
      line.dry_run = true;
    } else if (word == "--allow-duplicates") {
      line.allow_duplicates = true;
    } else if (word == "--undo") {
      undo = true;
    } else if (word == "--resume") {
      line.resume = true;
    } else if (word == "--report" || word.starts_with("--report=")) {
      std::string_view value;
      bool given = false;
      // Both "--report=FILE" and "--report FILE" are accepted. The second form takes the next word
      // whatever it looks like, so "--report --undo" names a file "--undo". A bare "--report=" has
      // no value.
      if (word != "--report") {
        value = word.substr(std::string_view("--report=").size());
        given = !value.empty();
      } else if (i + 1 < argc) {
        value = argv[++i];
        given = true;
      }
      if (given) {
        line.report_file = value;
      } else if (line.unknown.empty()) {
        // Only the first bad word is kept, and value_missing is set with it so that the two agree:
        // "--foo --report" is an unknown option "--foo", not a missing value.
        line.unknown = "--report";
        value_missing = true;
      }
    } else if (line.unknown.empty()) {
      line.unknown = word;
    }
  }
  using Action = CommandLine::Action;
  if (help) {
    line.action = Action::help;
  } else if (version) {
    line.action = Action::version;
  } else if (!line.unknown.empty()) {
    line.action = value_missing ? Action::missing_value : Action::unknown_option;
  } else if (undo && !line.report_file.empty()) {
    // An undo decides nothing for any user: a report asked of it would be
    // a file that silently never comes.
    line.action = Action::conflict;
    // For a conflict this member carries a whole message, not a word from the command line.
    line.unknown = "--report cannot be given with --undo";
  } else {
    const std::size_t taken = undo ? 1 : 2;
    // An undo and a resume at once are two opposite asks: the usage.
    if (directories.size() == taken && !(undo && line.resume)) {
      line.action = undo ? Action::undo : Action::convert;
      // The target directory is the last one taken: position 0 for an undo, position 1 for a
      // conversion, whose source stands at 0.
      line.calvex_dir = directories[taken - 1];
      if (!undo) line.wildcat_dir = directories[0];
    } else {
      line.action = Action::wrong_count;
      // Undo together with resume also lands here with the right number of directories;
      // extra_directories then stays empty.
      if (directories.size() > taken)
        line.extra_directories.assign(directories.begin() + static_cast<std::ptrdiff_t>(taken),
                                      directories.end());
    }
    // The move has to follow the copying above, as it empties the local list.
    if (line.action == Action::wrong_count) line.directories = std::move(directories);
  }
  return line;
}

std::string too_many_directories_text(const std::vector<std::string>& extra,
                                      const std::vector<std::string>& all) {
  if (extra.empty()) return {};
  std::string text = extra.size() == 1 ? std::string("One directory too many:")
                                       : std::to_string(extra.size()) + " directories too many:";
  for (const std::string& word : extra) text += " " + word;
  text += "\n";
  // A word without any separator hints at a path split at a space. All words are searched, not
  // just the extra ones: C:\OLD BBS D:\CALVEX arrives as three words, where D:\CALVEX is the extra
  // one but BBS gives the split away.
  const bool unseparated = std::any_of(all.begin(), all.end(), [](const std::string& word) {
    return word.find_first_of("/\\") == std::string::npos;
  });
  if (unseparated)
    text += "A path that holds spaces must be quoted, as in \"C:\\MY BBS\\WILDCAT\"\n";
  return text;
}

void print_banner(std::FILE* out) {
  std::fputs("KELDRAMO - WildCat 3.x to Calvex 5.x Conversion Program\n", out);
  std::fputs("Free software by the KELDRAMO developers; use it at your own risk.\n", out);
  std::fputs("\n", out);
}

void print_usage(std::FILE* out, bool options) {
  std::fputs("Use As:\n\n", out);
  std::fputs("    KELDRAMO wildcatdir calvexdir\n\n", out);
  std::fputs("Where:\n\n", out);
  std::fputs("wildcatdir    is the WildCat BBS's main directory\n", out);
  std::fputs("calvexdir     is the Calvex BBS's main directory\n\n", out);
  if (!options) return;
  std::fputs("Options (anywhere before a \"--\"):\n\n", out);
  std::fputs("  -n, --dry-run         read everything, write nothing, tell what would be done\n"
             "  --allow-duplicates    convert users whose names are already taken\n"
             "  --report[=]FILE       write what was decided for each user to FILE, as CSV\n"
             "  --undo calvexdir      put the Calvex tree back as it was before the last run\n"
             "  --resume wildcatdir calvexdir\n"
             "                        finish a conversion that stopped before its end\n"
             "  -h, --help            show this text\n"
             "  -V, --version         show the name and version\n",
             out);
}

// The version is joined to the text as the program is compiled, so the macro must be a string
// literal.
void print_version(std::FILE* out) { std::fputs("keldramo " KELDRAMO_VERSION "\n", out); }

std::string wildcat_directory_text(std::string_view typed) {
  std::string directory(typed);
  for (char& c : directory) c = to_upper(c);
  if (last_char(directory) != '\\') append_char(directory, '\\');
  return directory;
}

}  // namespace keldramo
