// MWORK\USERS.DAT and MWORK\USERS.SUP, and the two files that size a
// supplementary record: MWORK\MCONF.DAT and MWORK\FAREA.DAT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "share/shared_file.h"
#include "util/bytes.h"

namespace keldramo {

// Fixed at start-up. The counts are wider than the 16 bits of the files'
// own tools, so that an oversized file is seen and refused, never wrapped.
extern long conference_count;
extern long file_area_count;
extern long existing_user_count;
extern std::size_t supplementary_record_size;
extern std::byte* conference_part;  // 10 bytes a conference, or null
extern std::byte* file_area_part;   // 2 bytes a file area, or null

extern RecordFile conference_file;
extern RecordFile file_area_file;
extern RecordFile user_file;
extern RecordFile supplementary_file;

void open_conference_file();
long count_conferences();
void open_file_area_file();
long count_file_areas();
void open_user_file();
long count_users();
void open_supplementary_file();

// Users this run has written so far; the guard against other writers
// compares the file with it.
extern long users_written;

// The users of USERS.DAT are counted once, at start-up, and the converted
// users go after them. A running node that adds a user later puts it where
// the next converted user would go; writing on would overwrite it and the
// index save would drop it. So before each user record is written (under
// that record's lock) and before the indexes are saved, USERS.DAT must hold
// no whole record beyond those counted at start-up and those written since;
// otherwise the run ends with this message.
inline constexpr const char* users_added_message =
    "Another program added users to USERS.DAT during the conversion: "
    "stop all nodes before converting";
void check_no_users_added();

void write_user_record(long n, ConstBytes user_record);

// Reads USERS.DAT records 1 to `count` through `stream`, a block of records
// a locked read so no node waits long for a record being read, and hands
// each block to `use` with the number of its first record. A short read
// ends the run with "Disk read error: USERS.DAT".
void read_user_records(Stream& stream, long count,
                       const std::function<void(long first, ConstBytes records)>& use);
void write_supplementary_record(long n);

}  // namespace keldramo
