#include "host/host.h"

// The one place that picks the machine's own host.
#ifdef _WIN32
#include "host/win32_host.h"
#else
#include "host/posix_host.h"
#endif

namespace keldramo {

Host& default_host() {
#ifdef _WIN32
  static Win32Host the_host;
#else
  static PosixHost the_host;
#endif
  return the_host;
}

}  // namespace keldramo
