#include "share/host.h"

#ifdef _WIN32
#include "host/win32_host.h"
#else
#include "share/posix_host.h"
#endif

namespace keldramo {
namespace {
Host* current_host = nullptr;

// The one place that picks the machine's own host.
#ifdef _WIN32
using MachineHost = Win32Host;
#else
using MachineHost = PosixHost;
#endif
}  // namespace

Host& real_host() {
  // Never destroyed: streams held in program-wide variables close during
  // the process's own exit, after any ordinary static would be gone.
  static MachineHost* const the_host = new MachineHost;
  return *the_host;
}

Host& host() { return current_host ? *current_host : real_host(); }

void use_host(Host& replacement) { current_host = &replacement; }

}  // namespace keldramo
