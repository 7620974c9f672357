#include "convert/convert_user.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "util/dates.h"
#include "util/text.h"
#include "wildcat/layout.h"

namespace keldramo {

namespace {

namespace from = wildcat::user;
namespace to = calvex::user;

// Work texts hold at most 81 characters.
constexpr std::size_t work_text_room = 81;
constexpr std::size_t password_kept = 12;
constexpr std::int32_t seconds_per_day = 86'400;
constexpr std::int32_t largest_formatted_seconds = 359'999;  // 99:59

// Writes the text and its NUL into a field of `room` bytes (NUL included),
// cut to fit.
void put_text(Bytes record, std::size_t offset, std::size_t room, std::string_view text) {
  const std::size_t kept = std::min(text.size(), room - 1);
  std::memcpy(record.data() + offset, text.data(), kept);
  record[offset + kept] = std::byte{0};
}

std::string capitalized(ConstBytes wildcat_record, std::size_t offset, std::size_t room) {
  std::string text = counted_to_text(wildcat_record, offset, room);
  capitalize_words(text);
  return text;
}

// The date text of the day, or nothing for a day that has none, and its
// NUL, in `text` (date_text_size bytes); its length.
std::size_t date_text(std::int32_t base_day, std::uint16_t day_count, char* text) {
  if (day_number_to_date(base_day + day_count, text) == 0) return date_text_size - 1;
  text[0] = '\0';
  return 0;
}

void put_date(Bytes record, std::size_t offset, std::int32_t base_day, std::uint16_t day_count) {
  char text[date_text_size];
  const std::size_t length = date_text(base_day, day_count, text);
  put_text(record, offset, date_text_size, {text, length});
}

char* put_two_digits(char* at, std::int32_t value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
  return at + 2;
}

// HH:MM of a seconds value from 0 to 359,999 (99:59) at `at`; the end.
char* put_clock(char* at, std::int32_t seconds) {
  at = put_two_digits(at, seconds / 3600);
  *at++ = ':';
  return put_two_digits(at, (seconds % 3600) / 60);
}

// A seconds value past 99:59 would not fit the date-time field; it is
// taken as the time of day it names.
bool time_fits(std::int32_t seconds) {
  return seconds >= 0 && seconds <= largest_formatted_seconds;
}

std::int32_t time_of_day(std::int32_t seconds) {
  return static_cast<std::int32_t>(((static_cast<std::int64_t>(seconds) % seconds_per_day) +
                                    seconds_per_day) %
                                   seconds_per_day);
}

// MM/DD/YY HH:MM, the hours 00 to 99 (a fitting time is at most 99:59).
void put_date_time(Bytes record, std::size_t offset, std::int32_t base_day,
                   std::uint16_t day_count, std::int32_t seconds) {
  if (!time_fits(seconds)) seconds = time_of_day(seconds);
  char text[date_text_size + 6];  // the date, a blank, HH:MM
  char* end = text + date_text(base_day, day_count, text);
  *end++ = ' ';
  end = put_clock(end, seconds);
  put_text(record, offset, to::date_time_room,
           {text, static_cast<std::size_t>(end - text)});
}

// The level name as the look-up sees it: as it stands in the work text.
std::string_view security_name(ConstBytes wildcat_record) {
  const std::size_t length =
      std::min(counted_length(wildcat_record, from::security_name), work_text_room);
  return {reinterpret_cast<const char*>(wildcat_record.data()) + from::security_name + 1, length};
}

// The texts that go into a Calvex field, with the room they have there.
struct TextSource {
  TextField field;
  std::size_t offset;  // of the counted string in the WildCat record
  std::size_t fits;    // characters the field keeps
};
constexpr std::array<TextSource, 5> text_sources{{  // the alias last
    {TextField::name, from::name, to::name_room - 1},
    {TextField::phone, from::phone, to::phone_room - 1},
    {TextField::city, from::city, to::city_room - 1},
    {TextField::password, from::password, password_kept},
    {TextField::alias, from::alias, to::alias_room - 1},
}};

}  // namespace

std::string converted_name(ConstBytes wildcat_record) {
  return capitalized(wildcat_record, from::name, to::name_room - 1);
}

void convert_user(ConstBytes wildcat_record, const wildcat::SecurityLevelTable& levels,
                  std::int32_t base_day, Bytes record) {
  std::fill(record.begin(), record.end(), std::byte{0});

  const std::string name = converted_name(wildcat_record);
  put_text(record, to::name, to::name_room, name);
  put_text(record, to::phone, to::phone_room,
           capitalized(wildcat_record, from::phone, to::phone_room - 1));
  put_text(record, to::city, to::city_room,
           capitalized(wildcat_record, from::city, to::city_room - 1));
  const std::string password = counted_to_text(wildcat_record, from::password, work_text_room);
  put_text(record, to::password, to::password_room, std::string_view(password).substr(0, password_kept));

  put_date(record, to::date_1, base_day, get_u16(wildcat_record, from::date_1_day_count));
  put_date(record, to::date_2, base_day, get_u16(wildcat_record, from::date_2_day_count));
  put_date_time(record, to::date_time, base_day, get_u16(wildcat_record, from::date_time_day_count),
                static_cast<std::int32_t>(get_u32(wildcat_record, from::date_time_seconds)));
  put_date(record, to::date_3, base_day, get_u16(wildcat_record, from::date_3_day_count));

  // Looked up as it stands in the work text: a longer name is cut there.
  put_u16(record, to::security_level,
          wildcat::find_security_level(levels, security_name(wildcat_record)));
  put_u16(record, to::copied_16_1, get_u16(wildcat_record, from::copied_16_1));
  put_u16(record, to::copied_16_2, get_u16(wildcat_record, from::copied_16_2));
  put_u32(record, to::widened_1, get_u16(wildcat_record, from::widened_1));
  put_u32(record, to::widened_2, get_u16(wildcat_record, from::widened_2));
  put_u32(record, to::copied_32_1, get_u32(wildcat_record, from::copied_32_1));
  put_u32(record, to::copied_32_2, get_u32(wildcat_record, from::copied_32_2));
  put_u32(record, to::widened_3, get_u16(wildcat_record, from::widened_3));

  const std::string alias = counted_to_text(wildcat_record, from::alias, to::alias_room - 1);
  // The name as it stands in the record: cut to its field, capitalised.
  put_text(record, to::alias, to::alias_room,
           alias.empty() ? std::string_view(name).substr(0, to::name_room - 1) : alias);
}

void note_decisions(ConstBytes wildcat_record, const wildcat::SecurityLevelTable& levels,
                    UserDecisions& decisions) {
  const auto note_cut = [&](const TextSource& text) {
    const std::size_t length = counted_length(wildcat_record, text.offset);
    if (length > text.fits) decisions.push_back(Decision::text_cut(text.field, length, text.fits));
  };
  // In the order convert_user fills the fields: the alias last.
  for (std::size_t i = 0; i + 1 < text_sources.size(); ++i) note_cut(text_sources[i]);
  const auto seconds = static_cast<std::int32_t>(get_u32(wildcat_record, from::date_time_seconds));
  if (!time_fits(seconds)) {
    char text[5];
    const char* end = put_clock(text, time_of_day(seconds));
    decisions.push_back(Decision::time_of_day(seconds, {text, static_cast<std::size_t>(end - text)}));
  }
  const std::string_view security = security_name(wildcat_record);
  if (!wildcat::find_security_entry(levels, security))
    decisions.push_back(Decision::unknown_level(security));
  note_cut(text_sources.back());
}

}  // namespace keldramo
