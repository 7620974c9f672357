/*
 * Reads argv once from left to right, gathering directories and options, then checks what only the
 * whole line can tell: whether --format goes with --list and whether exactly one directory was
 * named. Help, version and refusals return from inside that pass, so nothing after them is looked
 * at.
 */
#include "check/command_line.h"

#include <string_view>
#include <vector>

#include "util/text.h"

namespace keldramo::check {

namespace {

// Starts from a fresh line, so a refusal carries no directory or format from arguments already
// read.
CommandLine refused(std::string complaint) {
  CommandLine line;
  line.action = Action::refused;
  line.complaint = std::move(complaint);
  return line;
}

// A format is named in any case of letters, as a DOS user types it.
bool format_named(std::string_view name, ListFormat& format) {
  if (equal_ignoring_case(name, "text"))
    format = ListFormat::text;
  else if (equal_ignoring_case(name, "csv"))
    format = ListFormat::csv;
  else if (equal_ignoring_case(name, "json"))
    format = ListFormat::json;
  else
    return false;
  return true;
}

}  // namespace

CommandLine parse_command_line(int argc, char** argv) {
  CommandLine line;
  std::vector<std::string_view> directories;
  bool mode_given = false;
  bool format_given = false;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Tested before the directory branch, which would take "/?" for a directory as it has no
    // leading dash.
    if (!options_end && is_windows_help(arg)) {
      line.action = Action::help;
      return line;
    }
    // "-" alone names a directory, as it would for any GNU tool.
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      directories.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
    } else if (arg == "-h" || arg == "--help") {
      line.action = Action::help;
      return line;
    } else if (arg == "-V" || arg == "--version") {
      line.action = Action::version;
      return line;
    } else if (arg == "--list" || arg == "--repair") {
      const Action action = arg == "--list" ? Action::list : Action::repair;
      // The same mode twice passes; `--list --repair` does not. mode_given is needed because
      // action starts as check, which differs from both.
      if (mode_given && line.action != action)
        return refused("--list and --repair cannot be given together");
      line.action = action;
      mode_given = true;
    } else if (arg == "--format" || arg.starts_with("--format=")) {
      std::string_view name;
      if (arg == "--format") {
        if (i + 1 == argc) return refused("--format needs a value: text, csv or json");
        // Steps over the value so the loop does not read it again. Whatever follows is the value:
        // `--format --list` is refused as an unknown format.
        name = argv[++i];
      } else {
        name = arg.substr(std::string_view("--format=").size());
      }
      if (!format_named(name, line.format))
        return refused("Unknown format: " + std::string(name) + " (text, csv or json)");
      // Two formats asked for: which one was meant cannot be told.
      if (format_given) return refused("--format can be given only once");
      format_given = true;
    } else {
      return refused("Unknown option: " + std::string(arg));
    }
  }
  // Waits for the end of the loop because `--format=csv --list` is as good as the other order.
  if (format_given && line.action != Action::list) return refused("--format is for --list only");
  if (directories.empty()) return refused("Missing: calvexdir, the Calvex BBS's main directory");
  if (directories.size() > 1)
    return refused("One directory only: " + std::string(directories[1]) + " is one too many");
  line.directory = std::string(directories.front());
  return line;
}

}  // namespace keldramo::check
