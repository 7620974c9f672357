#include "convert/convert_user.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "util/dates.h"
#include "util/text.h"
#include "wildcat/layout.h"

namespace keldramo {

namespace {

namespace from = wildcat::user;
namespace to = calvex::user;

// Work texts hold at most 81 characters.
constexpr std::size_t work_text_room = 81;
constexpr std::int32_t seconds_per_day = 86'400;
constexpr std::int32_t largest_formatted_seconds = 359'999;  // 99:59

// The date text of the day, or nothing for a day that has none, and its
// NUL, in `text` (date_text_size bytes); its length.
std::size_t date_text(std::int32_t base_day, std::uint16_t day_count, char* text) {
  if (day_number_to_date(base_day + day_count, text) == 0) return date_text_size - 1;
  text[0] = '\0';
  return 0;
}

// The date text and its NUL fill the field; a day that has none leaves it
// zero.
void put_date(Bytes record, std::size_t offset, std::int32_t base_day, std::uint16_t day_count) {
  static_assert(to::date_room == date_text_size);
  day_number_to_date(base_day + day_count, reinterpret_cast<char*>(record.data() + offset));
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
  return static_cast<std::int32_t>(
      ((static_cast<std::int64_t>(seconds) % seconds_per_day) + seconds_per_day) % seconds_per_day);
}

// MM/DD/YY HH:MM, the hours 00 to 99 (a fitting time is at most 99:59).
void put_date_time(Bytes record, std::size_t offset, std::int32_t base_day, std::uint16_t day_count,
                   std::int32_t seconds) {
  if (!time_fits(seconds)) seconds = time_of_day(seconds);
  // Written in place: the date, a blank, HH:MM and the NUL fill the field
  // at most, and the zeros after them are the record's.
  static_assert(date_text_size + 6 == to::date_time_room);
  char* const text = reinterpret_cast<char*>(record.data() + offset);
  char* end = text + date_text(base_day, day_count, text);
  *end++ = ' ';
  *put_clock(end, seconds) = '\0';
}

// The level name as the look-up sees it: as it stands in the work text.
std::string_view security_name(ConstBytes wildcat_record, std::size_t offset) {
  return counted_view(wildcat_record, offset, work_text_room);
}

// How a Calvex field is made of the WildCat record.
enum class Fill {
  capitalised,  // a counted string, capitalised word by word
  as_stored,    // a counted string, its case kept
  alias,        // as_stored, or the name as the record holds it when empty
  date,         // a day count, as MM/DD/YY
  date_time,    // a day count and the seconds, as MM/DD/YY HH:MM
  level,        // the level SECLEVEL.DAT gives the level name
  copy_16,      // a 16-bit number as it is
  copy_32,      // a 32-bit number as it is
  widen_16,     // a 16-bit number, zero-extended to 32 bits
};

struct Field {
  Fill fill;
  std::size_t to;                    // in the Calvex record
  std::size_t from;                  // in the WildCat record
  std::size_t room = 0;              // a text's, its NUL included
  TextField text = TextField::name;  // a text's, as its cut is told
};

// The Calvex record field by field, in the order convert_user fills it and
// note_decisions tells what it decides.
constexpr std::array<Field, 17> fields{{
    {Fill::capitalised, to::name, from::name, to::name_room, TextField::name},
    {Fill::capitalised, to::phone, from::phone, to::phone_room, TextField::phone},
    {Fill::capitalised, to::city, from::city, to::city_room, TextField::city},
    // Cut to its room at once: the same characters as converting it whole
    // in the work text and cutting that, since the room is the smaller.
    {Fill::as_stored, to::password, from::password, to::password_room, TextField::password},
    {Fill::date, to::date_1, from::date_1_day_count},
    {Fill::date, to::date_2, from::date_2_day_count},
    {Fill::date_time, to::date_time, from::date_time_day_count},  // and date_time_seconds
    {Fill::date, to::date_3, from::date_3_day_count},
    {Fill::level, to::security_level, from::security_name},
    {Fill::copy_16, to::copied_16_1, from::copied_16_1},
    {Fill::copy_16, to::copied_16_2, from::copied_16_2},
    {Fill::widen_16, to::widened_1, from::widened_1},
    {Fill::widen_16, to::widened_2, from::widened_2},
    {Fill::copy_32, to::copied_32_1, from::copied_32_1},
    {Fill::copy_32, to::copied_32_2, from::copied_32_2},
    {Fill::widen_16, to::widened_3, from::widened_3},
    {Fill::alias, to::alias, from::alias, to::alias_room, TextField::alias},
}};
static_assert(fields.front().text == TextField::name && fields.front().to == to::name,
              "the alias falls back on the name, so the name is filled first");

// The characters of a text field's counted string that its Calvex field
// takes (as many as it holds, up to a NUL among them, cut to the room) at
// `out`, capitalised where the field is; their number.
std::size_t put_text(ConstBytes wildcat_record, const Field& field, char* out) {
  const std::string_view text = counted_view(wildcat_record, field.from, field.room - 1);
  text.copy(out, text.size());
  if (field.fill == Fill::capitalised) capitalize_words({out, text.size()});
  return text.size();
}

// One field of the zeroed record: a text is followed by its NUL and zeros
// to the end of its field.
void fill(const Field& field, ConstBytes wildcat_record, const wildcat::SecurityLevelTable& levels,
          std::int32_t base_day, Bytes record) {
  char* const text = reinterpret_cast<char*>(record.data() + field.to);
  switch (field.fill) {
    case Fill::capitalised:
    case Fill::as_stored:
      put_text(wildcat_record, field, text);
      return;
    case Fill::alias:
      if (put_text(wildcat_record, field, text) != 0) return;
      // The name as it stands in the record: cut to its field, capitalised,
      // its NUL and zeros after it.
      static_assert(to::name_room <= to::alias_room);
      std::memcpy(record.data() + field.to, record.data() + to::name, to::name_room);
      return;
    case Fill::date:
      put_date(record, field.to, base_day, get_u16(wildcat_record, field.from));
      return;
    case Fill::date_time:
      put_date_time(record, field.to, base_day, get_u16(wildcat_record, field.from),
                    static_cast<std::int32_t>(get_u32(wildcat_record, from::date_time_seconds)));
      return;
    case Fill::level:
      // Looked up as it stands in the work text: a longer name is cut there.
      put_u16(record, field.to,
              wildcat::find_security_level(levels, security_name(wildcat_record, field.from)));
      return;
    case Fill::copy_16:
      put_u16(record, field.to, get_u16(wildcat_record, field.from));
      return;
    case Fill::copy_32:
      put_u32(record, field.to, get_u32(wildcat_record, field.from));
      return;
    case Fill::widen_16:
      put_u32(record, field.to, get_u16(wildcat_record, field.from));
      return;
  }
}

// What the conversion decides for the field, where it decides anything.
void note(const Field& field, ConstBytes wildcat_record, const wildcat::SecurityLevelTable& levels,
          UserDecisions& decisions) {
  switch (field.fill) {
    case Fill::capitalised:
    case Fill::as_stored:
    case Fill::alias: {
      const std::size_t fits = field.room - 1;
      const std::size_t length = counted_length(wildcat_record, field.from);
      if (length > fits) decisions.push_back(Decision::text_cut(field.text, length, fits));
      return;
    }
    case Fill::date_time: {
      const auto seconds =
          static_cast<std::int32_t>(get_u32(wildcat_record, from::date_time_seconds));
      if (time_fits(seconds)) return;
      char text[5];
      const char* end = put_clock(text, time_of_day(seconds));
      decisions.push_back(
          Decision::time_of_day(seconds, {text, static_cast<std::size_t>(end - text)}));
      return;
    }
    case Fill::level: {
      const std::string_view security = security_name(wildcat_record, field.from);
      if (!wildcat::find_security_entry(levels, security))
        decisions.push_back(Decision::unknown_level(security));
      return;
    }
    case Fill::date:
    case Fill::copy_16:
    case Fill::copy_32:
    case Fill::widen_16:
      return;
  }
}

}  // namespace

ConvertedName::ConvertedName(ConstBytes wildcat_record) {
  size_ = put_text(wildcat_record, fields.front(), bytes_.data());
}

void convert_user(ConstBytes wildcat_record, const wildcat::SecurityLevelTable& levels,
                  std::int32_t base_day, Bytes record) {
  std::fill(record.begin(), record.end(), std::byte{0});
  for (const Field& field : fields) fill(field, wildcat_record, levels, base_day, record);
}

void note_decisions(ConstBytes wildcat_record, const wildcat::SecurityLevelTable& levels,
                    UserDecisions& decisions) {
  for (const Field& field : fields) note(field, wildcat_record, levels, decisions);
}

}  // namespace keldramo
