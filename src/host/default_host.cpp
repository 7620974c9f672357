#include "host/host.h"
#include "host/posix_host.h"

namespace keldramo {

Host& default_host() {
  static PosixHost the_host;
  return the_host;
}

}  // namespace keldramo
