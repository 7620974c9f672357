/*
 * Turns the program's arguments into one CommandLine value and holds the fixed texts printed
 * around it. Parsing prints nothing and stops at no error: it scans the whole line, then settles
 * on a single action, and the caller acts on that. For a wrong number of directories, the two text
 * builders take the lists the parser left behind and explain what is missing or extra. The WildCat
 * directory is stored as typed and gets its DOS form only from a separate call.
 */
#include "convert/command_line.h"

#include <algorithm>

#include "convert/hints.h"
#include "util/text.h"

#ifndef KELDRAMO_VERSION
#error "KELDRAMO_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace keldramo {

// Works in two passes: the loop only records what was seen, and the chain after it picks the
// action. A word's position therefore doesn't decide which action wins, except that everything
// after "--" is a directory.
CommandLine parse_command_line(int argc, char** argv) {
  CommandLine line;
  bool help = false;
  bool version = false;
  bool options_end = false;
  bool value_missing = false;
  // The first word of each option that cannot go with --undo, as typed,
  // and whether --undo came before it, so that the pair is named in the
  // order typed.
  std::string undo_word;
  std::string against_undo;
  bool undo_first = false;
  // Only the first conflicting word is kept. undo_first is fixed at that moment, so an --undo that
  // comes later leaves it false.
  const auto note_against_undo = [&](std::string_view word) {
    if (against_undo.empty()) {
      against_undo = word;
      undo_first = !undo_word.empty();
    }
  };
  bool report_twice = false;
  std::vector<std::string> directories;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    // Tested ahead of the directory branch, which would otherwise take a word without a leading
    // dash as a path. After "--" it is a directory like any other word.
    if (!options_end && is_windows_help(word)) {
      help = true;
    } else if (options_end || word.size() < 2 || word[0] != '-') {
      // An empty word or a lone "-" also lands here, being shorter than two characters.
      directories.emplace_back(word);
    } else if (word == "--") {
      options_end = true;
    } else if (word == "-h" || word == "--help") {
      help = true;
    } else if (word == "-V" || word == "--version") {
      version = true;
    } else if (word == "-n" || word == "--dry-run") {
      line.dry_run = true;
      note_against_undo(word);
    } else if (word == "--allow-duplicates") {
      line.allow_duplicates = true;
      note_against_undo(word);
    } else if (word == "--undo") {
      if (undo_word.empty()) undo_word = word;
    } else if (word == "--resume") {
      line.resume = true;
      note_against_undo(word);
    } else if (word == "--report" || word.starts_with("--report=")) {
      std::string_view value;
      bool given = false;
      if (word != "--report") {
        value = word.substr(std::string_view("--report=").size());
        // "--report=" with nothing after it counts as a missing value; it does not take the next
        // word.
        given = !value.empty();
      } else if (i + 1 < argc) {
        // The next word is consumed whatever it looks like: in "--report --undo", --undo becomes
        // the file name and no undo is requested.
        value = argv[++i];
        given = true;
      }
      if (given) {
        // Two reports asked for: which one the sysop meant cannot be told.
        if (!line.report_file.empty()) report_twice = true;
        line.report_file = value;
        // Noted without its value, so a conflict message names the option and not the file.
        note_against_undo("--report");
      } else if (line.unknown.empty()) {
        // Only the first bad word is reported. value_missing is set only together with it, so the
        // flag always describes the word held in unknown.
        line.unknown = "--report";
        value_missing = true;
      }
    } else if (line.unknown.empty()) {
      line.unknown = word;
    }
  }
  const bool undo = !undo_word.empty();
  using Action = CommandLine::Action;
  // The order is the precedence: help beats version, both beat any error, and a bad option is
  // reported before a conflict or a wrong count.
  if (help) {
    line.action = Action::help;
  } else if (version) {
    line.action = Action::version;
  } else if (!line.unknown.empty()) {
    line.action = value_missing ? Action::missing_value : Action::unknown_option;
  } else if (undo && !against_undo.empty()) {
    // An undo decides nothing, previews nothing and finishes nothing: an
    // option of the conversion given with it asks for something that
    // would silently not be done (a dry undo would even undo for real).
    line.action = Action::conflict;
    // "-n --undo x" gives "-n and --undo cannot be given together"; "--undo x -n" gives the two
    // the other way round.
    line.unknown =
        (undo_first ? undo_word + " and " + against_undo : against_undo + " and " + undo_word) +
        " cannot be given together";
  } else if (report_twice) {
    line.action = Action::conflict;
    line.unknown = "--report can be given only once";
  } else {
    const std::size_t taken = undo ? 1 : 2;
    if (directories.size() == taken) {
      line.action = undo ? Action::undo : Action::convert;
      // The Calvex directory is the last one taken: index 0 for an undo, index 1 for a conversion.
      line.calvex_dir = directories[taken - 1];
      if (!undo) line.wildcat_dir = directories[0];
    } else {
      line.action = Action::wrong_count;
      line.undo = undo;
      // A bare program name asks for the usage, and gets it alone.
      line.nothing_given = argc <= 1;
      // Copied out before directories is moved from below; the other order would read an emptied
      // vector.
      if (directories.size() > taken)
        line.extra_directories.assign(directories.begin() + static_cast<std::ptrdiff_t>(taken),
                                      directories.end());
      line.directories = std::move(directories);
    }
  }
  return line;
}

std::string missing_directories_text(const CommandLine& line) {
  const std::size_t taken = line.undo ? 1 : 2;
  // Too many directories also gives an empty text here, as too few does in
  // too_many_directories_text.
  if (line.nothing_given || line.directories.size() >= taken) return {};
  std::string text;
  if (line.undo)
    text = "Missing after --undo: calvexdir, the Calvex BBS's main directory\n";
  else if (line.directories.empty())
    text =
        "Missing: wildcatdir and calvexdir, the WildCat and the Calvex BBS's main "
        "directories\n";
  else
    text = "Missing: calvexdir, the Calvex BBS's main directory, after the WildCat one\n";
  return text + help_pointer() + "\n";
}

std::string too_many_directories_text(const std::vector<std::string>& extra,
                                      const std::vector<std::string>& all) {
  if (extra.empty()) return {};
  std::string text = extra.size() == 1 ? std::string("One directory too many:")
                                       : std::to_string(extra.size()) + " directories too many:";
  for (const std::string& word : extra) text += " " + word;
  text += "\n";
  // Looks at every directory, not just the extra ones: the piece without a separator may be among
  // the first two.
  const bool unseparated = std::any_of(all.begin(), all.end(), [](const std::string& word) {
    return word.find_first_of("/\\") == std::string::npos;
  });
  // The example is a path as the sysop's own system writes one.
#ifdef _WIN32
  constexpr const char* example = "C:\\MY BBS\\WILDCAT";
#else
  constexpr const char* example = "/srv/my bbs/wildcat";
#endif
  if (unseparated)
    text += std::string("A path that holds spaces must be quoted, as in \"") + example + "\"\n";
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
  std::fputs(
      "  -n, --dry-run         read everything, write nothing, tell what would be done\n"
      "  --allow-duplicates    convert users whose names are already taken\n"
      "  --report[=]FILE       write what was decided for each user to FILE, as CSV\n"
      "  --undo calvexdir      put the Calvex tree back as it was before the last run\n"
      "  --resume wildcatdir calvexdir\n"
      "                        finish a conversion that stopped before its end\n"
      "  -h, --help            show this text\n"
      "  -V, --version         show the name and version\n",
      out);
}

// The version is joined to the text at compile time, so the macro must expand to a string literal.
void print_version(std::FILE* out) { std::fputs("keldramo " KELDRAMO_VERSION "\n", out); }

std::string wildcat_directory_text(std::string_view typed) {
  std::string directory(typed);
  for (char& c : directory) c = to_upper(c);
  // Added only where absent: "c:\wc" and "C:\WC\" both give "C:\WC\".
  if (last_char(directory) != '\\') append_char(directory, '\\');
  return directory;
}

}  // namespace keldramo
