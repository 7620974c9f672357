/*
 * Keeps the run's open record files and counts, and moves fixed-size records between them and
 * memory. Counting comes before writing: the guard on USERS.DAT allows for existing_user_count
 * plus users_written, so the first must be set before a user record goes out. The size of a
 * supplementary record must likewise be known before its file is opened. Errors end in fail()
 * instead of being returned.
 */
#include "target/user_files.h"

#include <algorithm>
#include <array>

#include "share/host.h"
#include "target/fatal.h"
#include "target/layout.h"

namespace keldramo {

long conference_count = 0;
long file_area_count = 0;
long existing_user_count = 0;
std::size_t supplementary_record_size = 0;
std::byte* conference_part = nullptr;
std::byte* file_area_part = nullptr;
long users_written = 0;

RecordFile conference_file{"MWORK\\MCONF.DAT", calvex::conference_record_size,
                           "Unable to open: MCONF.DAT", "Disk write error: MCONF.DAT",
                           "Disk read error: MCONF.DAT", nullptr};
RecordFile file_area_file{"MWORK\\FAREA.DAT", calvex::file_area_record_size,
                          "Unable to open: FAREA.DAT", "Disk write error: FAREA.DAT",
                          "Disk read error: FAREA.DAT", nullptr};
RecordFile user_file{"MWORK\\USERS.DAT", calvex::user::record_size, "Unable to open: USERS.DAT",
                     "Disk write error: USERS.DAT", "Disk read error: USERS.DAT", nullptr, true};
// The record size stays 0 until open_supplementary_file sets it, because it is only known at run
// time.
RecordFile supplementary_file{"MWORK\\USERS.SUP", 0, "Unable to open: USERS.SUP",
                              "Disk write error: USERS.SUP", "Disk read error: USERS.SUP",
                              nullptr, true};

namespace {

// True while USERS.DAT holds no whole record this run did not count or
// write. One length query: the price of the guard on every user.
bool no_users_added(Stream& stream) {
  const std::int64_t length = host().file_length(stream.handle());
  if (length < 0) return true;  // unknown: the write's own checks decide
  // The division drops a partial record at the end of the file. With 10 users counted and 2
  // written, a length of 12 and a half records passes, while 13 whole records do not.
  return length / static_cast<std::int64_t>(calvex::user::record_size) <=
         existing_user_count + users_written;
}

const WriteCheck users_added_check{no_users_added, users_added_message};

long count_or_fail(RecordFile& file) {
  const long count = count_records(file);
  if (count < 0) fail(file.read_message);
  return count;
}

}  // namespace

void open_conference_file() { open_record_file(conference_file); }
long count_conferences() { return count_or_fail(conference_file); }
void open_file_area_file() { open_record_file(file_area_file); }
long count_file_areas() { return count_or_fail(file_area_file); }
void open_user_file() { open_record_file(user_file); }
long count_users() { return count_or_fail(user_file); }

void open_supplementary_file() {
  supplementary_file.record_size = supplementary_record_size;
  open_record_file(supplementary_file);
}

void check_no_users_added() {
  if (!no_users_added(*user_file.stream)) fail(users_added_message);
}

void write_user_record(long n, ConstBytes user_record) {
  const std::array<RecordPart, 1> parts{{{user_record.data(), user_record.size(), 1}}};
  write_record(user_file, n, parts, &users_added_check);
  // Counted only after the write: counted earlier, the guard would let one foreign record through.
  ++users_written;
}

void read_user_records(Stream& stream, long count,
                       const std::function<void(long first, ConstBytes records)>& use) {
  constexpr long records_per_read = 256;
  constexpr std::size_t size = calvex::user::record_size;
  auto* block = static_cast<std::byte*>(host().allocate(records_per_read * size));
  if (!block) fail("Not enough memory!");
  for (long first = 1; first <= count; first += records_per_read) {
    // The last block may be shorter: a count of 600 is read as 256, 256 and 88 records, starting
    // at records 1, 257 and 513.
    const auto records = static_cast<std::size_t>(std::min(records_per_read, count - first + 1));
    stream.position = static_cast<std::uint64_t>(first - 1) * size;
    if (locked_read(block, size, records, stream) != records) fail(user_file.read_message);
    // The same block is refilled on the next round, so the span is valid only during this call.
    use(first, {block, records * size});
  }
  host().release(block);
}

void write_supplementary_record(long n) {
  // Conference entries come ahead of file area entries, each taken from its own buffer, with the
  // lengths read from the current counts.
  const std::array<RecordPart, 2> parts{{
      {conference_part, calvex::conference_entry_size, static_cast<std::size_t>(conference_count)},
      {file_area_part, calvex::file_area_entry_size, static_cast<std::size_t>(file_area_count)},
  }};
  write_record(supplementary_file, n, parts);
}

}  // namespace keldramo
