// The users of USERS.DAT as --list shows them: each record decoded into
// the values of its row, for a printer to format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calvex/layout.h"
#include "check/snapshot.h"

namespace keldramo::check {

// A stored MM/DD/YY date as ISO 8601 (YYYY-MM-DD), its two-digit year read
// in the window of the converter's dates (window_year: 1980-2079); nothing
// for a text that is not a date of that year.
std::optional<std::string> iso_date(std::string_view stored);
// A stored "MM/DD/YY HH:MM" as YYYY-MM-DDTHH:MM; nothing when it is not one.
std::optional<std::string> iso_date_time(std::string_view stored);

// One user: the texts as stored (code page 437, up to their NUL), each
// date in ISO form where it is a date and as stored where it is not.
struct ListedUser {
  long record = 0;  // from 1
  std::string name;
  std::string alias;
  std::uint16_t level = 0;
  std::string date_1;
  std::string date_2;
  std::string date_time;
  std::string date_3;
};

// The most bytes a name and an alias take: their fields, when they hold
// no NUL.
inline constexpr std::size_t most_name_bytes = calvex::user::name_room;
inline constexpr std::size_t most_alias_bytes = calvex::user::alias_room;

// Every user of the table, in record order.
std::vector<ListedUser> list_users(const UserTable& users);

}  // namespace keldramo::check
