// The last component of a path, DOS or host: what the test hosts and the
// seam's trace name a file by (ALLUSERS.DAT), kept as a string of its own.
#pragma once

#include <string>
#include <string_view>

#include "util/text.h"

namespace harness {

inline std::string bare_name(std::string_view path) {
  return std::string(keldramo::last_path_part(path));
}

}  // namespace harness
