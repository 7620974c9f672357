// The list of the users of USERS.DAT, formatted for people and for scripts.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "check/command_line.h"
#include "check/listing.h"

namespace keldramo::check {

// `text` as a JSON string, quotes included: '"' and '\\' escaped, every
// byte below 0x20 as \u00XX, every other byte as it is (the caller hands
// in UTF-8).
std::string json_string(std::string_view text);

// One row per user: its record number, name, alias, security level and
// four dates, in the format asked for, each format its own printer. Text
// rows have fixed columns; csv (util/csv.h) has one header line; json is an
// array of objects. CSV and JSON are always UTF-8; the text list shows
// texts as the terminal must see them (util/shown.h, `utf8`).
void print_user_list(const std::vector<ListedUser>& users, ListFormat format, bool utf8,
                     std::FILE* out);

}  // namespace keldramo::check
