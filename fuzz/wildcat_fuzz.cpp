// The WildCat readers and the user conversion over arbitrary MAKEWILD.DAT,
// SECLEVEL.DAT and ALLUSERS.DAT bytes (one input: the three files in that
// order, split at the file separator).
//
// Besides the sanitizers' checks it holds the code to its promises: each
// reader fails exactly where the files call for it, every record the file's
// length promises is read whole, the counting pass agrees with the loop,
// every converted record is well formed, and no handle or heap block
// outlives the input.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "convert/convert_user.h"
#include "fuzz_support.h"
#include "util/bytes.h"
#include "util/dates.h"
#include "wildcat/config.h"
#include "wildcat/layout.h"
#include "wildcat/users.h"

namespace {

using namespace keldramo;

const std::string wildcat_dir = "W:\\WILDCAT\\";

std::int32_t base_day() {
  static const std::int32_t day = [] {
    char first[date_text_size] = "01/01/00";
    return date_to_day_number(first);
  }();
  return day;
}

// A reader fails exactly where the files call for it: a missing file
// cannot be opened, a damaged one is refused, and a file in memory always
// delivers what its length promises. Returns whether it failed.
bool failed(const std::optional<WildcatFailure>& failure,
            std::optional<WildcatFailure::Kind> due) {
  const std::optional<WildcatFailure::Kind> kind =
      failure ? std::optional(failure->kind) : std::nullopt;
  if (kind != due) fuzzing::finding("a WildCat reader ended otherwise than due");
  return failure.has_value();
}

std::optional<WildcatFailure::Kind> due_for(const std::vector<ConstBytes>& files,
                                            std::size_t file, bool damaged) {
  if (file >= files.size()) return WildcatFailure::open;
  if (damaged) return WildcatFailure::damaged;
  return std::nullopt;
}

void convert_all(const SecurityLevelTable& levels, std::uint16_t user_extension_count,
                 const std::vector<ConstBytes>& files) {
  std::optional<WildcatFailure> failure;
  const std::size_t record_size =
      wildcat::user::fixed_size + wildcat::user::bytes_per_extension * user_extension_count;
  const long count = open_wildcat_users(wildcat_dir, record_size, failure);
  const bool no_whole_record =
      files.size() > 2 && !files[2].empty() && files[2].size() < record_size;
  if (failed(failure, due_for(files, 2, no_whole_record))) return;
  const long live = count_live_wildcat_users(failure);
  if (failed(failure, std::nullopt)) return;
  long converted = 0;
  std::array<std::byte, calvex::user::record_size> record{};
  for (long index = 0; index < count; ++index) {
    if (!read_wildcat_user(index)) fuzzing::finding("a counted record was not read whole");
    if (is_free_slot(wildcat_user_record)) continue;
    convert_user(wildcat_user_record, levels, base_day(), record);
    fuzzing::check_user_record(record);
    ++converted;
  }
  if (converted != live) fuzzing::finding("the counting pass disagrees with the loop");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  harness::MemoryHost& host = fuzzing::memory_host();
  host.clear();
  const auto files = fuzzing::split_files(data, size);
  const std::array<const char*, 3> names{"MAKEWILD.DAT", "SECLEVEL.DAT", "DATA\\ALLUSERS.DAT"};
  for (std::size_t i = 0; i < names.size() && i < files.size(); ++i)
    host.put(wildcat_dir + names[i], {files[i].begin(), files[i].end()});

  std::optional<WildcatFailure> failure;
  const std::uint16_t user_extension_count = read_wildcat_config(wildcat_dir, failure);
  if (!failed(failure, due_for(files, 0, false))) {
    const SecurityLevelTable levels = load_security_levels(wildcat_dir, failure);
    if (!failed(failure, due_for(files, 1, false)))
      convert_all(levels, user_extension_count, files);
  }
  close_wildcat_users();
  if (host.open_handles() != 0) fuzzing::finding("a WildCat file was left open");
  return 0;
}
