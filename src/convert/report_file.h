// The --report file: the CSV of what was decided for each user, whose place
// is checked before anything is read or written and which is written last.
#pragma once

#include <string>
#include <string_view>

#include "host/host.h"
#include "util/failure.h"

namespace keldramo {

// The new file beside the report that it is written to first, and renamed
// from into the report's place once whole.
std::string report_temporary(const std::string& path);

// A run that could not leave its report behind, or whose report would land
// on the data, is refused while refusing costs nothing: report_unwritable
// when `path` (or the new file beside it) cannot be written; report_on_tree
// when either is a file of the WildCat or the Calvex tree the command line
// names (`wildcat_typed`, `calvex_typed`, as typed), the journal among
// them, or the path where one of those would be made. Binds both
// directories on the host, as the run does, so that each file is found
// where the run will look for it.
Status check_report_file(Host& host, const std::string& path, std::string_view wildcat_typed,
                         std::string_view calvex_typed);
// Writes `csv` whole and durably to the new file beside `path`, then puts
// it in the report's place; or fails with `on_failure`, leaving the report
// that was there before as it was, and no part of the new one.
Status write_report_file(Host& host, const std::string& path, const std::string& csv,
                         FailureKind on_failure);

}  // namespace keldramo
