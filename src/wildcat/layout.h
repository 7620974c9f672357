// Byte layouts of the WildCat files the conversion reads. Offsets are into
// the record named; every number is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace keldramo::wildcat {

// The files of a WildCat tree, below its main directory.
namespace files {
inline constexpr const char* config = "MAKEWILD.DAT";
inline constexpr const char* security_levels = "SECLEVEL.DAT";
inline constexpr const char* users = "DATA\\ALLUSERS.DAT";
}  // namespace files

// MAKEWILD.DAT: only the per-user extension count is taken.
namespace config {
inline constexpr std::size_t read_size = 807;
inline constexpr std::size_t user_extension_count = 803;  // u16
// A file shorter than this does not hold the count: it is damaged, since
// a count taken as 0 would cut ALLUSERS.DAT into misaligned records.
inline constexpr std::size_t least_size = user_extension_count + 2;
}  // namespace config

// SECLEVEL.DAT: headerless 592-byte records.
namespace seclevel {
inline constexpr std::size_t record_size = 592;
inline constexpr std::size_t name = 0;     // counted string
inline constexpr std::size_t level = 574;  // u16
// Levels are counted in 16 signed bits: a longer file is damaged, and is
// not read into memory.
inline constexpr std::size_t most_records = 32'767;
}  // namespace seclevel

// ALLUSERS.DAT: records of fixed_size bytes, each followed by
// 4 x user_extension_count extension bytes that are never read.
//
// A field that feeds a Calvex date or number of no known meaning bears the
// name of the Calvex field it feeds (see calvex/layout.h): a day count
// feeding date_1 is date_1_day_count, the 16-bit number that becomes
// widened_1 is widened_1.
namespace user {
inline constexpr std::size_t fixed_size = 870;
inline constexpr std::size_t bytes_per_extension = 4;
inline constexpr std::size_t slot_marker = 0;            // u32; 0xFFFFFFFF: free slot
inline constexpr std::size_t name = 4;                   // counted string, <= 25
inline constexpr std::size_t city = 30;                  // counted string, <= 30
inline constexpr std::size_t phone = 61;                 // counted string, <= 14
inline constexpr std::size_t password = 76;              // counted string
inline constexpr std::size_t security_name = 124;        // counted string
inline constexpr std::size_t alias = 310;                // counted string
inline constexpr std::size_t date_time_day_count = 414;  // u16 day count
inline constexpr std::size_t date_time_seconds = 416;    // s32 seconds of that day
inline constexpr std::size_t date_3_day_count = 420;     // u16 day count
inline constexpr std::size_t date_2_day_count = 808;     // u16 day count
inline constexpr std::size_t date_1_day_count = 810;     // u16 day count
inline constexpr std::size_t widened_3 = 816;            // u16
inline constexpr std::size_t widened_1 = 818;            // u16
inline constexpr std::size_t widened_2 = 820;            // u16
inline constexpr std::size_t copied_16_1 = 822;          // 16-bit
inline constexpr std::size_t copied_16_2 = 824;          // 16-bit
inline constexpr std::size_t copied_32_1 = 834;          // 32-bit
inline constexpr std::size_t copied_32_2 = 838;          // 32-bit
inline constexpr std::uint32_t free_slot_marker = 0xFFFFFFFF;
}  // namespace user

}  // namespace keldramo::wildcat
