// The converter's whole program, as each of its mains runs it.
#pragma once

#include "convert/run.h"
#include "host/host.h"

namespace keldramo {

// Runs the conversion, prints its failure (if any) on the run's output and
// returns the exit status. Memory that runs out anywhere, even where no
// Result can carry it, ends with the memory message and status 1, never
// with an abort: by then every file the run had open is closed again.
int run_program(Host& host, int argc, char** argv, const RunOptions& options);

}  // namespace keldramo
