// The whole conversion, from the command line to the saved indexes.
#pragma once

#include <cstdio>

#include "calvex/record_file.h"
#include "host/host.h"
#include "util/failure.h"

namespace keldramo {

struct RunOptions {
  calvex::RetryPolicy retry;
  std::FILE* out = stdout;  // the banner, the progress lines
};

enum class RunEnd {
  complete,    // every user converted, both indexes saved: status 0
  usage_shown  // too few arguments: status 1
};

// Runs the conversion on `host`. A failure comes back unprinted; the users
// written before it stay, and every Calvex file is closed by the time this
// returns.
Result<RunEnd> run_conversion(Host& host, int argc, char** argv, const RunOptions& options = {});

}  // namespace keldramo
