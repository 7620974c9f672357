// The --report file: the CSV of what was decided for each user, whose place
// is checked before anything is read or written and which is written last.
#pragma once

#include <string>
#include <string_view>

#include "host/host.h"
#include "util/failure.h"

namespace keldramo {

// A run that could not leave its report behind, or whose report would land
// on the data, is refused while refusing costs nothing: report_unwritable
// when `path` cannot be written; report_on_tree when it is a file of the
// WildCat or the Calvex tree the command line names (`wildcat_typed`,
// `calvex_typed`, as typed), the journal among them, or the path where one
// of those would be made. Binds both directories on the host, as the run
// does, so that each file is found where the run will look for it.
Status check_report_file(Host& host, const std::string& path, std::string_view wildcat_typed,
                         std::string_view calvex_typed);
// Writes `csv` to `path` whole and durably, or fails with `on_failure`
// leaving no part of it behind.
Status write_report_file(Host& host, const std::string& path, const std::string& csv,
                         FailureKind on_failure);

}  // namespace keldramo
