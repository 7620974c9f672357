// The WildCat readers and the user conversion over arbitrary MAKEWILD.DAT,
// SECLEVEL.DAT and ALLUSERS.DAT bytes (one input: the three files in that
// order, split at the file separator).
//
// Besides the sanitizers' checks it holds the code to its promises: each
// reader fails exactly where the files call for it, every record the file's
// length promises is read whole, the counting pass agrees with the loop,
// every converted record is well formed and agrees with what the run is
// told was decided for it, and no handle or heap block outlives the input.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert_user.h"
#include "fuzz_support.h"
#include "host/memory_host.h"
#include "util/bytes.h"
#include "util/dates.h"
#include "util/failure.h"
#include "wildcat/config.h"
#include "wildcat/layout.h"
#include "wildcat/users.h"

namespace {

using namespace keldramo;

const std::string wildcat_dir = "W:\\WILDCAT\\";

std::int32_t base_day() {
  char first[date_text_size] = "01/01/00";
  return date_to_day_number(first);
}

// A reader fails exactly where the files call for it: a missing file
// cannot be opened, a damaged one is refused, and a file in memory always
// delivers what its length promises. Returns whether it failed.
bool failed(const Status& status, std::optional<FailureKind> due) {
  const std::optional<FailureKind> kind =
      status.ok() ? std::nullopt : std::optional(status.failure().kind);
  if (kind != due) fuzzing::finding("a WildCat reader ended otherwise than due");
  return !status.ok();
}

std::optional<FailureKind> due_for(const std::vector<ConstBytes>& files, std::size_t file,
                                   bool damaged) {
  if (file >= files.size()) return FailureKind::wildcat_open;
  if (damaged) return FailureKind::wildcat_damaged;
  return std::nullopt;
}

// What note_decisions says was decided agrees with the record convert_user
// wrote: a cut field holds as many characters as were kept, an unknown
// level gave 1, a time of day out of range shows as the time noted.
void check_decisions(ConstBytes wildcat_record, const wildcat::SecurityLevelTable& levels,
                     const UserRecord& record) {
  UserDecisions decided;
  note_decisions(wildcat_record, levels, decided);
  const auto text_at = [&record](std::size_t offset, std::size_t room) {
    const char* start = reinterpret_cast<const char*>(record.data() + offset);
    return std::string_view(start, ::strnlen(start, room));
  };
  for (const Decision& d : decided) {
    switch (d.kind) {
      case Decision::Kind::text_cut: {
        static constexpr std::pair<std::size_t, std::size_t> fields[] = {
            {calvex::user::name, calvex::user::name_room},
            {calvex::user::phone, calvex::user::phone_room},
            {calvex::user::city, calvex::user::city_room},
            {calvex::user::password, calvex::user::password_room},
            {calvex::user::alias, calvex::user::alias_room}};
        const auto [offset, room] = fields[static_cast<std::size_t>(d.field)];
        // The stored text runs past the field with no NUL in it, so the
        // field is full.
        if (text_at(offset, room).size() != std::stoul(d.after))
          fuzzing::finding("a noted cut disagrees with the field");
        break;
      }
      case Decision::Kind::unknown_level:
        if (get_u16(record, calvex::user::security_level) != 1)
          fuzzing::finding("an unknown level did not give 1");
        break;
      case Decision::Kind::time_of_day:
        if (!text_at(calvex::user::date_time, calvex::user::date_time_room)
                 .ends_with(" " + d.after))
          fuzzing::finding("a noted time of day is not the one shown");
        break;
    }
  }
}

void convert_all(Host& host, const wildcat::SecurityLevelTable& levels,
                 std::uint16_t user_extension_count, const std::vector<ConstBytes>& files) {
  const std::size_t record_size =
      wildcat::user::fixed_size + wildcat::user::bytes_per_extension * user_extension_count;
  Result<std::unique_ptr<wildcat::UserFile>> opened =
      wildcat::UserFile::open(host, wildcat_dir, record_size);
  const bool no_whole_record =
      files.size() > 2 && !files[2].empty() && files[2].size() < record_size;
  if (failed(opened.status(), due_for(files, 2, no_whole_record))) return;
  wildcat::UserFile& users = *opened.value();
  const Result<long> live = users.count_live();
  if (failed(live.status(), std::nullopt)) return;
  long converted = 0;
  const std::int32_t base = base_day();
  UserRecord record{};
  for (long index = 0; index < users.record_count(); ++index) {
    const Result<ConstBytes> wildcat_record = users.read(index);
    if (!wildcat_record) fuzzing::finding("a counted record was not read whole");
    if (wildcat::is_free_slot(wildcat_record.value())) continue;
    convert_user(wildcat_record.value(), levels, base, record);
    fuzzing::check_user_record(record);
    check_decisions(wildcat_record.value(), levels, record);
    ++converted;
  }
  if (converted != live.value()) fuzzing::finding("the counting pass disagrees with the loop");
}

void run_one(MemoryHost& host, const std::vector<ConstBytes>& files) {
  const Result<std::uint16_t> user_extension_count = wildcat::read_config(host, wildcat_dir);
  // A MAKEWILD.DAT too short to hold the count is damaged.
  const bool short_config = !files.empty() && files[0].size() < wildcat::config::least_size;
  if (failed(user_extension_count.status(), due_for(files, 0, short_config))) return;
  const Result<wildcat::SecurityLevelTable> levels =
      wildcat::load_security_levels(host, wildcat_dir);
  if (failed(levels.status(), due_for(files, 1, false))) return;
  convert_all(host, levels.value(), user_extension_count.value(), files);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryHost host;
  const auto files = fuzzing::split_files(data, size);
  const std::array<const char*, 3> names{"MAKEWILD.DAT", "SECLEVEL.DAT", "DATA\\ALLUSERS.DAT"};
  for (std::size_t i = 0; i < names.size() && i < files.size(); ++i)
    host.put(wildcat_dir + names[i], {files[i].begin(), files[i].end()});
  run_one(host, files);
  if (host.open_handles() != 0) fuzzing::finding("a WildCat file was left open");
  return 0;
}
