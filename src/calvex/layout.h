// Byte layouts of the Calvex files the conversion reads and writes. Offsets
// are into the record named; every number is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace keldramo::calvex {

// The files of a Calvex tree, below its main directory.
namespace files {
inline constexpr const char* system_data = "SYSDAT1.DAT";
inline constexpr const char* work_directory = "MWORK\\";
inline constexpr const char* conferences = "MWORK\\MCONF.DAT";
inline constexpr const char* file_areas = "MWORK\\FAREA.DAT";
inline constexpr const char* users = "MWORK\\USERS.DAT";
inline constexpr const char* supplementary = "MWORK\\USERS.SUP";
inline constexpr const char* users_index = "MWORK\\USERS.IDX";
inline constexpr const char* alias_index = "MWORK\\ALIAS.IDX";
}  // namespace files

// SYSDAT1.DAT: the first 256 bytes; one word is interpreted.
namespace sysdat {
inline constexpr std::size_t record_size = 256;
inline constexpr std::size_t alias_index_enabled = 157;  // u16, nonzero: set
}  // namespace sysdat

// MWORK\USERS.DAT: headerless 256-byte user records, numbered from 1.
// A text field's room includes its NUL.
//
// Fields are named by what they hold. The name, alias, phone number, city,
// password and security level say so themselves. What the dates and
// numbers mean nothing we know of says, only their shape and where each
// comes from, and a guessed meaning would mislead more than none: they are
// named by their kind and numbered in the order they stand in the record.
// A date is MM/DD/YY; the one date_time is MM/DD/YY HH:MM; a copied_16 or
// copied_32 number is a WildCat number of that many bits copied as it is;
// a widened one is a WildCat 16-bit number zero-extended to 32 bits. Each
// WildCat field that feeds one of these bears the same name
// (wildcat/layout.h).
namespace user {
inline constexpr std::size_t record_size = 256;
inline constexpr std::size_t name = 0;  // text, room 31
inline constexpr std::size_t name_room = 31;
inline constexpr std::size_t phone = 31;  // text, room 16
inline constexpr std::size_t phone_room = 16;
inline constexpr std::size_t city = 47;  // text, room 31
inline constexpr std::size_t city_room = 31;
inline constexpr std::size_t password = 78;  // text, room 13
inline constexpr std::size_t password_room = 13;
inline constexpr std::size_t date_1 = 91;      // MM/DD/YY, room 9
inline constexpr std::size_t date_2 = 100;     // MM/DD/YY, room 9
inline constexpr std::size_t date_time = 109;  // MM/DD/YY HH:MM, room 15
inline constexpr std::size_t date_time_room = 15;
inline constexpr std::size_t date_3 = 124;          // MM/DD/YY, room 9
inline constexpr std::size_t date_room = 9;         // of each MM/DD/YY date
inline constexpr std::size_t security_level = 133;  // u16
inline constexpr std::size_t copied_16_1 = 135;     // 16-bit
inline constexpr std::size_t copied_16_2 = 137;     // 16-bit
inline constexpr std::size_t widened_1 = 165;       // u32
inline constexpr std::size_t widened_2 = 169;       // u32
inline constexpr std::size_t copied_32_1 = 173;     // 32-bit
inline constexpr std::size_t copied_32_2 = 177;     // 32-bit
inline constexpr std::size_t widened_3 = 181;       // u32
inline constexpr std::size_t alias = 200;           // text, room 56
inline constexpr std::size_t alias_room = 56;
}  // namespace user

// MWORK\MCONF.DAT and MWORK\FAREA.DAT: only their record counts are taken.
inline constexpr std::size_t conference_record_size = 256;
inline constexpr std::size_t file_area_record_size = 1280;

// MWORK\USERS.SUP: per user, a 10-byte entry per conference, then a 2-byte
// entry per file area. Each part's size is a signed 16-bit value: no system
// has more conferences or file areas than these.
inline constexpr std::size_t conference_entry_size = 10;
inline constexpr std::size_t file_area_entry_size = 2;
inline constexpr long most_conferences = 32'767 / conference_entry_size;
inline constexpr long most_file_areas = 32'767 / file_area_entry_size;

// MWORK\USERS.IDX and MWORK\ALIAS.IDX: headerless 6-byte entries.
namespace index_entry {
inline constexpr std::size_t size = 6;
inline constexpr std::size_t key = 0;            // u32 name key
inline constexpr std::size_t record_number = 4;  // u16, from 1
}  // namespace index_entry

// Record numbers are 16-bit and signed: no database holds more users.
inline constexpr long max_record_number = 32'767;

// The most bytes each file can hold, past which it is not one: 32,767
// records of its size. A supplementary record's size is a signed 16-bit
// value too. A file is judged by its length against these before it is
// read whole, so that a damaged or sparse one costs no memory.
inline constexpr std::uint64_t largest_supplementary_record = 32'767;
inline constexpr std::uint64_t largest_users_file =
    static_cast<std::uint64_t>(max_record_number) * user::record_size;
inline constexpr std::uint64_t largest_supplementary_file =
    static_cast<std::uint64_t>(max_record_number) * largest_supplementary_record;
inline constexpr std::uint64_t largest_index_file =
    static_cast<std::uint64_t>(max_record_number) * index_entry::size;

}  // namespace keldramo::calvex
