#include "convert/run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "convert/command_line.h"
#include "convert/convert_user.h"
#include "share/host.h"
#include "target/database.h"
#include "target/fatal.h"
#include "target/indexes.h"
#include "target/layout.h"
#include "target/user_files.h"
#include "util/dates.h"
#include "wildcat/config.h"
#include "wildcat/users.h"

namespace keldramo {
namespace {

// A WildCat-side failure: its message, then status 1 (the exit handler of
// the Calvex side runs).
[[noreturn]] void wildcat_failed(const WildcatFailure& failure) {
  switch (failure.kind) {
    case WildcatFailure::open:
      std::printf("Unable to open: %s\n", failure.host_path.c_str());
      break;
    case WildcatFailure::read:
      std::printf("Unable to read: %s\n", failure.host_path.c_str());
      break;
    case WildcatFailure::memory:
      std::fputs("Unable to allocate enough memory!\n", stdout);
      break;
    case WildcatFailure::damaged:
      std::printf("Damaged file: %s\n", failure.host_path.c_str());
      break;
  }
  std::exit(1);
}

void check(const std::optional<WildcatFailure>& failure) {
  if (failure) wildcat_failed(*failure);
}

// A sysop's Ctrl-C (or a shutdown's SIGTERM or SIGHUP) is honoured only
// where every file is whole: between two users, and before the indexes are
// rewritten. The users written so far stay, as after any failure in the
// loop.
void stop_if_interrupted() {
  if (host().interrupt_pending())
    fail("Interrupted: the users converted so far stand in USERS.DAT and USERS.SUP; "
         "the indexes are unchanged");
}

std::int32_t compute_base_day() {
  char first_day[date_text_size] = "01/01/00";
  return date_to_day_number(first_day);
}

}  // namespace

int run_conversion(int argc, char** argv) {
  check_command_line(argc, argv);
  prepare_calvex_directory(argv);
  open_target_database();
  // Until here nothing has been written, so an interrupt may end the process
  // at once; from here on it waits for the next point where all is whole.
  host().catch_interrupts();
  const std::int32_t base_day = compute_base_day();
  prepare_wildcat_directory(argv);

  std::optional<WildcatFailure> failure;
  const std::uint16_t user_extension_count = read_wildcat_config(wildcat_main_directory, failure);
  check(failure);
  const SecurityLevelTable levels = load_security_levels(wildcat_main_directory, failure);
  check(failure);
  const std::size_t wildcat_record_size =
      wildcat::user::fixed_size + wildcat::user::bytes_per_extension * user_extension_count;

  long converted = 0;
  const long record_count = open_wildcat_users(wildcat_main_directory, wildcat_record_size, failure);
  check(failure);

  // Refuse, before any user is written, a run that would pass the largest
  // record number an index can hold.
  const long live_users = count_live_wildcat_users(failure);
  check(failure);
  if (existing_user_count + live_users > calvex::max_record_number)
    fail("Too many users: the converted users would take USERS.DAT past 32,767 records");
  reserve_index_entries(existing_user_count + live_users);
  check_free_space(live_users);

  if (conference_count != 0)
    std::fill_n(conference_part, calvex::conference_entry_size * conference_count, std::byte{0});
  if (file_area_count != 0)
    std::fill_n(file_area_part, calvex::file_area_entry_size * file_area_count, std::byte{0});

  for (long index = 0; index < record_count; ++index) {
    stop_if_interrupted();
    if (!read_wildcat_user(index)) wildcat_failed({WildcatFailure::read, wildcat_users_path()});
    if (is_free_slot(wildcat_user_record)) continue;
    convert_user(wildcat_user_record, levels, base_day, user_record);
    ++converted;
    const long n = existing_user_count + converted;
    write_user_record(n, user_record);
    write_supplementary_record(n);
    std::printf("Converted: %s\n", reinterpret_cast<const char*>(user_record.data()));
    append_index_entries(n, user_record);
  }
  close_wildcat_users();
  // Once the saves begin they run to the end: stopping between the two
  // would leave the indexes out of step with each other.
  stop_if_interrupted();
  check_no_users_added();
  save_user_indexes(existing_user_count + converted);
  return 0;
}

}  // namespace keldramo
