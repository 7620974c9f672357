// The command line of keldramo-check: GNU-style options in any position
// ("--" ends them) and one Calvex main directory.
#pragma once

#include <string>

namespace keldramo::check {

enum class Action {
  check,    // no option: the report
  list,     // --list
  repair,   // --repair
  help,     // -h, --help
  version,  // -V, --version
  refused,  // a command line it cannot take
};

// How --list writes its rows.
enum class ListFormat { text, csv, json };

struct CommandLine {
  Action action = Action::check;
  ListFormat format = ListFormat::text;
  std::string directory;  // as typed
  // Refused: what is wrong with it, on a line of its own on standard
  // error, before the line that points to the help.
  std::string complaint;
};

// Options are taken in the order given: the first -h/--help, -V/--version
// or option it cannot take decides, so `--help --bogus` shows the help and
// `--bogus --help` refuses. --format=FORMAT may also be given as
// `--format FORMAT`, its name in any case of letters. On Windows "/?" is
// -h.
CommandLine parse_command_line(int argc, char** argv);

}  // namespace keldramo::check
