// The list of the users of USERS.DAT, for people and for scripts.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "check/command_line.h"
#include "check/snapshot.h"

namespace keldramo::check {

// A stored MM/DD/YY date as ISO 8601 (YYYY-MM-DD), its two-digit year read
// in the window of the converter's dates (window_year: 1980-2079); nothing
// for a text that is not a date of that year.
std::optional<std::string> iso_date(std::string_view stored);
// A stored "MM/DD/YY HH:MM" as YYYY-MM-DDTHH:MM; nothing when it is not one.
std::optional<std::string> iso_date_time(std::string_view stored);

// `text` as a JSON string, quotes included: '"' and '\\' escaped, every
// byte below 0x20 as \u00XX, every other byte as it is (the caller hands
// in UTF-8).
std::string json_string(std::string_view text);

// One row per user: its record number, name, alias, security level and
// four dates, in the format asked for, each format its own printer. Text
// rows have fixed columns; csv (util/csv.h) has one header line; json is an
// array of objects. CSV and JSON are always UTF-8; the text list shows
// texts as the terminal must see them (util/shown.h, `utf8`).
void print_user_list(const UserTable& users, ListFormat format, bool utf8, std::FILE* out);

}  // namespace keldramo::check
