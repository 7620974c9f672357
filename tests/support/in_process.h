// The converter (or keldramo-check) run in the test's own process on a host the test hands in,
// as `main` would run it: its exit status, and its standard output with the
// failure message `main` would print.
#pragma once

#include <string>
#include <vector>

#include "host/host.h"
#include "host/memory_host.h"

namespace harness {

struct InProcessRun {
  int status = -1;
  std::string output;
};

// The production retry policy: the hosts tests hand in keep a fake clock,
// so waits cost nothing.
InProcessRun run_converter(keldramo::Host& host, const std::vector<std::string>& args);
// keldramo-check likewise, its messages to standard error kept with the rest.
InProcessRun run_check(keldramo::Host& host, const std::vector<std::string>& args);

// The converter run once on a fresh memory host holding `image`: how it
// ended, and the files it left.
struct ImageRun {
  InProcessRun run;
  keldramo::MemoryHost::Image after;
};
ImageRun run_converter_on(const keldramo::MemoryHost::Image& image,
                          const std::vector<std::string>& args);

}  // namespace harness
