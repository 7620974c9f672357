// The last component of a path, DOS or host: what the test hosts and the
// seam's trace name a file by (ALLUSERS.DAT). Header only, so that the seam
// programs, which link none of the test support, share it.
#pragma once

#include <string>
#include <string_view>

namespace harness {

inline std::string bare_name(std::string_view path) {
  const auto separator = path.find_last_of("/\\");
  return std::string(separator == std::string_view::npos ? path : path.substr(separator + 1));
}

}  // namespace harness
