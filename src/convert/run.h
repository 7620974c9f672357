// The whole conversion, from the command line to the saved indexes, and
// its undo.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "calvex/record_file.h"
#include "host/host.h"
#include "util/failure.h"

namespace keldramo {

// How far a run got, for a line on standard error when its output was
// lost: whether the tree was changed, and how.
struct RunSummary {
  enum class Ended {
    not_run,          // help, version, usage
    nothing_written,  // a refusal, a failure or a stop before the journal
    dry_run,
    complete,
    stopped_midway,  // the tree changed, and the run did not finish
    undone,
  };
  Ended ended = Ended::not_run;
  long converted = 0;      // by this run; for an undo, the users taken out
  long users_now = 0;      // in USERS.DAT, after a complete run
  std::string calvex_dir;  // as typed
};

struct RunOptions {
  calvex::RetryPolicy retry;
  std::FILE* out = stdout;  // the banner, the progress lines
  // The terminal's character set is UTF-8: names and paths are shown as
  // util/shown.h says for such a terminal.
  bool utf8 = false;
  // Filled with how far the run got, where given.
  RunSummary* summary = nullptr;
};

enum class RunEnd {
  complete,       // every user converted, both indexes saved
  usage_shown,    // the command line was not one the program takes
  help_shown,     // --help, --version
  would_convert,  // a dry run that a real run would carry out
  would_refuse,   // a dry run that a real run would refuse
  undone,         // --undo put the tree back
  stopped,        // an interrupt came before anything was written
};

// The exit status a run that ended so gives.
int exit_status(RunEnd end);

// How the program ended: as `end` says, or stopped by `failure`, whose
// lines are `report` as the terminal is to show them: its message and the
// hint after it (convert/hints.h).
struct Ran {
  Ran(RunEnd end) : end(end) {}  // NOLINT: implicit by design
  Ran(Failure failure, std::string report)
      : failure(std::move(failure)), report(std::move(report)) {}

  RunEnd end = RunEnd::complete;
  std::optional<Failure> failure;
  std::string report;
};

// Runs the program on `host`. A failure comes back unprinted; the users
// written before it stay, and every file is closed by the time this
// returns. A failure once the tree has begun to change is told with a hint
// naming the ways on.
Ran run_conversion(Host& host, int argc, char** argv, const RunOptions& options = {});

}  // namespace keldramo
