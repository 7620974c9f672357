#include "share/host.h"

#include "share/posix_host.h"

namespace keldramo {
namespace {
Host* current_host = nullptr;
}  // namespace

Host& real_host() {
  // Never destroyed: streams held in program-wide variables close during
  // the process's own exit, after any ordinary static would be gone.
  static PosixHost* const the_host = new PosixHost;
  return *the_host;
}

Host& host() { return current_host ? *current_host : real_host(); }

void use_host(Host& replacement) { current_host = &replacement; }

}  // namespace keldramo
