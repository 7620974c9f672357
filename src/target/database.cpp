#include "target/database.h"

#include <cstdlib>

#include "convert/command_line.h"
#include "share/host.h"
#include "share/shared_file.h"
#include "target/fatal.h"
#include "target/indexes.h"
#include "target/user_files.h"
#include "util/bytes.h"

namespace keldramo {

std::array<std::byte, calvex::sysdat::record_size> system_data{};
std::uint16_t alias_index_enabled = 0;

namespace {

void* allocate_part(std::size_t size) {
  void* block = host().allocate(size);
  if (!block) fail("Not enough memory!");
  return block;
}

}  // namespace

void read_system_data() {
  const std::string path = calvex_main_directory + "SYSDAT1.DAT";
  // A read that is not whole starts again with the open; a file that never
  // yields the whole record (one too short, a lock never let go) ends the
  // run once the passes are used up.
  for (int pass = 1; pass <= max_system_read_passes; ++pass) {
    StreamPtr stream = share_open(path, "r+b", deny_none);
    if (!stream) fail("Unable to open: SYSDAT1.DAT");
    const std::size_t got = locked_read(system_data.data(), system_data.size(), 1, *stream);
    if (got == 1) return;
    // Shorter than one record: no pass can help.
    const std::int64_t length = host().file_length(stream->handle());
    if (length >= 0 && length < static_cast<std::int64_t>(system_data.size())) break;
  }
  fail("Disk read error: SYSDAT1.DAT");
}

void open_target_database() {
  detect_sharing();
  read_system_data();
  alias_index_enabled = get_u16(system_data, calvex::sysdat::alias_index_enabled);

  open_conference_file();
  conference_count = count_conferences();
  conference_file.stream.reset();
  open_file_area_file();
  file_area_count = count_file_areas();
  file_area_file.stream.reset();

  supplementary_record_size = calvex::conference_entry_size * conference_count +
                              calvex::file_area_entry_size * file_area_count;
  if (conference_count != 0)
    conference_part = static_cast<std::byte*>(
        allocate_part(calvex::conference_entry_size * conference_count));
  if (file_area_count != 0)
    file_area_part = static_cast<std::byte*>(
        allocate_part(calvex::file_area_entry_size * file_area_count));

  open_user_file();
  existing_user_count = count_users();
  if (existing_user_count > calvex::max_record_number)
    fail("Too many users: USERS.DAT already holds more than 32,767 records");
  if (existing_user_count != 0) load_user_indexes(existing_user_count, alias_index_enabled);

  open_supplementary_file();
  // Once per process: a test that starts the Calvex side again and again
  // must not pile up handlers.
  static const bool registered = std::atexit(close_target_database) == 0;
  (void)registered;
}

void check_free_space(long new_users) {
  const std::uint64_t users = static_cast<std::uint64_t>(new_users);
  const std::uint64_t total = static_cast<std::uint64_t>(existing_user_count) + users;
  const std::uint64_t needed = users * (calvex::user::record_size + supplementary_record_size) +
                               2 * total * calvex::index_entry::size;
  const std::int64_t free = host().free_space(calvex_main_directory + "MWORK\\");
  if (free >= 0 && static_cast<std::uint64_t>(free) < needed)
    fail("Not enough disk space: MWORK has too little room for the converted users");
}

void close_target_database() {
  user_file.stream.reset();
  supplementary_file.stream.reset();
  if (conference_part) host().release(conference_part);
  if (file_area_part) host().release(file_area_part);
  conference_part = nullptr;
  file_area_part = nullptr;
  release_user_indexes();
}

}  // namespace keldramo
