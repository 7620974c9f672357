// The command line and the WildCat directory text the WildCat paths are
// formed from.
//
//   keldramo [OPTION]... WILDCATDIR CALVEXDIR   (--report FILE or --report=FILE)
//   keldramo --undo CALVEXDIR
//   keldramo [OPTION]... --resume WILDCATDIR CALVEXDIR
//   keldramo /?                                 (Windows: as --help)
//
// Options may stand anywhere before a "--"; every word after it is a
// directory.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace keldramo {

struct CommandLine {
  enum class Action {
    convert,         // two directories
    undo,            // --undo and one directory
    help,            // -h, --help
    version,         // -V, --version
    wrong_count,     // too few or too many directories: the usage, status 1
    unknown_option,  // the word in `unknown`: a message and the usage, status 1
    missing_value,   // an option that takes a value ends the line: likewise
    // Options that do not go together (--undo with an option of the
    // conversion), or --report given twice: the sentence in `unknown`,
    // likewise.
    conflict,
  };
  Action action = Action::wrong_count;
  std::string wildcat_dir;  // as typed
  std::string calvex_dir;   // as typed
  bool dry_run = false;
  bool allow_duplicates = false;
  // --resume: finish the unfinished conversion of WILDCATDIR into CALVEXDIR.
  bool resume = false;
  std::string report_file;  // --report: where the list of decisions goes; empty: none
  std::string unknown;      // also the option whose value is missing
  // wrong_count: every directory given, and those past the last one the
  // action takes; whether they were for --undo, and whether the command
  // line held no word at all.
  std::vector<std::string> directories;
  std::vector<std::string> extra_directories;
  bool undo = false;
  bool nothing_given = false;
};

CommandLine parse_command_line(int argc, char** argv);

// The banner, printed on every start but --version.
void print_banner(std::FILE* out);
// The usage text; with `options`, one line per option after it.
void print_usage(std::FILE* out, bool options);
// What a command line with directories too many is told before the usage:
// which words were too many (`extra`, as they are to be shown), and, where a
// word of `all` holds no path separator (as the pieces of a path with spaces
// left unquoted do), how to quote one.
std::string too_many_directories_text(const std::vector<std::string>& extra,
                                      const std::vector<std::string>& all);
// What a command line with directories too few is told before the usage:
// which are missing, and where every option is told. Empty where none is
// missing, and for a command line of no word at all, which asks for the
// usage alone.
std::string missing_directories_text(const CommandLine& line);
// The program's name and version.
void print_version(std::FILE* out);

// The WildCat main directory: the text upper-cased (a-z only), ending in a
// backslash.
std::string wildcat_directory_text(std::string_view typed);

}  // namespace keldramo
