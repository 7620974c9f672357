#include "convert/run.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "calvex/database.h"
#include "calvex/layout.h"
#include "convert/command_line.h"
#include "convert/convert_user.h"
#include "util/dates.h"
#include "wildcat/config.h"
#include "wildcat/users.h"

namespace keldramo {
namespace {

// A sysop's Ctrl-C (or a shutdown's SIGTERM or SIGHUP) is honoured only
// where every file is whole: between two users, and before the indexes are
// rewritten. The users written so far stay, as after any failure in the
// loop.
Status stop_if_interrupted(Host& host) {
  if (host.interrupt_pending()) return Failure{FailureKind::interrupted};
  return {};
}

std::int32_t compute_base_day() {
  char first_day[date_text_size] = "01/01/00";
  return date_to_day_number(first_day);
}

// The sort and save of both indexes, with their progress lines. Once the
// saves begin they run to the end: stopping between the two would leave the
// indexes out of step with each other.
Status save_indexes(calvex::Database& database, std::FILE* out) {
  std::fputs("Sorting New User Index File\n", out);
  database.sort_users_index();
  std::fputs("Saving New User Index File\n", out);
  KELDRAMO_TRY(database.save_users_index());
  std::fputs("Sorting New Alias Index Files\n", out);
  database.sort_alias_index();
  std::fputs("Saving New Alias Index File\n", out);
  return database.save_alias_index();
}

Status convert_all(Host& host, calvex::Database& database, char** argv, std::FILE* out) {
  const std::int32_t base_day = compute_base_day();
  const std::string wildcat_dir = wildcat_directory_text(argv[1]);
  host.bind_directory(wildcat_dir, argv[1]);

  const Result<std::uint16_t> extension_count = wildcat::read_config(host, wildcat_dir);
  if (!extension_count) return extension_count.failure();
  const Result<wildcat::SecurityLevelTable> levels =
      wildcat::load_security_levels(host, wildcat_dir);
  if (!levels) return levels.failure();
  const std::size_t wildcat_record_size =
      wildcat::user::fixed_size + wildcat::user::bytes_per_extension * extension_count.value();

  Result<std::unique_ptr<wildcat::UserFile>> opened =
      wildcat::UserFile::open(host, wildcat_dir, wildcat_record_size);
  if (!opened) return opened.failure();
  wildcat::UserFile& users = *opened.value();

  // Refuse, before any user is written, a run that would pass the largest
  // record number an index can hold.
  const Result<long> live_users = users.count_live();
  if (!live_users) return live_users.failure();
  const long existing = database.existing_user_count();
  if (existing + live_users.value() > calvex::max_record_number)
    return Failure{FailureKind::too_many_converted};
  KELDRAMO_TRY(database.reserve_index_entries(existing + live_users.value()));
  KELDRAMO_TRY(database.check_free_space(live_users.value()));

  UserRecord user_record{};
  long converted = 0;
  for (long index = 0; index < users.record_count(); ++index) {
    KELDRAMO_TRY(stop_if_interrupted(host));
    const Result<ConstBytes> wildcat_record = users.read(index);
    if (!wildcat_record) return wildcat_record.failure();
    if (wildcat::is_free_slot(wildcat_record.value())) continue;
    convert_user(wildcat_record.value(), levels.value(), base_day, user_record);
    ++converted;
    const long n = existing + converted;
    KELDRAMO_TRY(database.write_user_record(n, user_record));
    KELDRAMO_TRY(database.write_supplementary_record(n));
    std::fprintf(out, "Converted: %s\n", reinterpret_cast<const char*>(user_record.data()));
    KELDRAMO_TRY(database.append_index_entries(n, user_record));
  }
  opened.value().reset();
  KELDRAMO_TRY(stop_if_interrupted(host));
  KELDRAMO_TRY(database.check_no_users_added());
  return save_indexes(database, out);
}

}  // namespace

Result<RunEnd> run_conversion(Host& host, int argc, char** argv, const RunOptions& options) {
  if (!check_command_line(options.out, argc)) return RunEnd::usage_shown;
  Result<std::unique_ptr<calvex::Database>> database =
      calvex::Database::open(host, argv[2], {options.retry});
  if (!database) return database.failure();
  // Until here nothing has been written, so an interrupt may end the process
  // at once; from here on it waits for the next point where all is whole.
  host.catch_interrupts();
  KELDRAMO_TRY(convert_all(host, *database.value(), argv, options.out));
  return RunEnd::complete;
}

}  // namespace keldramo
