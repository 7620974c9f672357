// The whole conversion, from the command line to the saved indexes.
#pragma once

namespace keldramo {

// Runs the conversion and returns the exit status of a complete run (0);
// every failure ends the process with status 1 instead of returning.
int run_conversion(int argc, char** argv);

}  // namespace keldramo
