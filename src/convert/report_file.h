// The --report file: the CSV of what was decided for each user, whose place
// is checked before anything is read or written and which is written last.
#pragma once

#include <string>

#include "host/host.h"
#include "util/failure.h"

namespace keldramo {

// A run that could not leave its report behind is refused while refusing
// costs nothing: report_unwritable when `path` cannot be written.
Status check_report_file(Host& host, const std::string& path);
// Writes `csv` to `path` whole and durably, or fails with `on_failure`
// leaving no part of it behind.
Status write_report_file(Host& host, const std::string& path, const std::string& csv,
                         FailureKind on_failure);

}  // namespace keldramo
