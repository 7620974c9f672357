#include "convert/convert_user.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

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
  return static_cast<std::int32_t>(((static_cast<std::int64_t>(seconds) % seconds_per_day) +
                                    seconds_per_day) %
                                   seconds_per_day);
}

// MM/DD/YY HH:MM, the hours 00 to 99 (a fitting time is at most 99:59).
void put_date_time(Bytes record, std::size_t offset, std::int32_t base_day,
                   std::uint16_t day_count, std::int32_t seconds) {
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
// Looked for a word at a time, as the texts are.
std::string_view security_name(ConstBytes wildcat_record, std::size_t offset) {
  if (offset >= wildcat_record.size()) return {};
  const char* text = reinterpret_cast<const char*>(wildcat_record.data()) + offset + 1;
  const std::size_t limit =
      std::min(std::to_integer<std::size_t>(wildcat_record[offset]), work_text_room);
  if (offset + 1 + (limit + 7) / 8 * 8 > wildcat_record.size())
    return {text, std::min(counted_length(wildcat_record, offset), limit)};
  for (std::size_t at = 0; at < limit; at += 8) {
    std::uint64_t word = load_word(text + at);
    const std::size_t left = limit - at;
    if (left < 8) word &= (std::uint64_t{1} << (8 * left)) - 1;
    if (const std::uint64_t nul = zero_bytes(word); nul != 0)
      return {text, at + static_cast<std::size_t>(std::countr_zero(nul)) / 8};
  }
  return {text, limit};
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

const char* counted_text(ConstBytes wildcat_record, std::size_t from) {
  return reinterpret_cast<const char*>(wildcat_record.data()) + from + 1;
}

// The bytes a text field's characters take, in whole words of eight.
constexpr std::size_t in_words(std::size_t room) { return (room - 1 + 7) / 8 * 8; }

constexpr std::size_t bytes_filled(const Field& field) {
  switch (field.fill) {
    case Fill::capitalised:
    case Fill::as_stored:
    case Fill::alias: return field.room;
    case Fill::date: return to::date_room;
    case Fill::date_time: return to::date_time_room;
    case Fill::level:
    case Fill::copy_16: return 2;
    case Fill::copy_32:
    case Fill::widen_16: return 4;
  }
  return 0;
}

// A text field is written in whole words, so its last word can run past
// its room, with zeros: only into the record, and only into fields filled
// after it (which the zeros do not harm), never into one filled before.
constexpr bool words_stay_clear() {
  for (std::size_t row = 0; row < fields.size(); ++row) {
    const Field& field = fields[row];
    if (field.room == 0) continue;
    const std::size_t from = field.to + field.room;
    const std::size_t end = field.to + in_words(field.room);
    if (end > to::record_size) return false;
    for (std::size_t before = 0; before < row; ++before) {
      const std::size_t start = fields[before].to;
      if (start < end && start + bytes_filled(fields[before]) > from) return false;
    }
  }
  return true;
}
static_assert(words_stay_clear());

// The characters of a text field's counted string that its Calvex field
// takes (as many as it holds, up to a NUL among them, cut to the room),
// capitalised where the field is, written at `out` over zeros, and their
// number. Read and written sixteen characters at a time and the rest a
// word of eight, the bytes after the text zero: `out` holds
// in_words(room) bytes. The length byte is judged first, so only the
// characters that can be kept are looked at.
// Each row is made a function of its own when compiled: every choice the
// row makes is then settled before the program runs.
template <std::size_t row>
std::size_t copy_kept(ConstBytes wildcat_record, char* out) {
  constexpr Field field = fields[row];
  constexpr std::size_t room = in_words(field.room);
  constexpr bool capitalised = field.fill == Fill::capitalised;
  if (field.from >= wildcat_record.size()) return 0;
  const std::size_t limit =
      std::min(std::to_integer<std::size_t>(wildcat_record[field.from]), field.room - 1);
  if (field.from + 1 + room > wildcat_record.size()) {
    // A record too short for whole words (never one of a real file): the
    // same, a character at a time.
    const std::size_t kept = std::min(counted_length(wildcat_record, field.from), limit);
    std::memcpy(out, counted_text(wildcat_record, field.from), kept);
    if (capitalised) capitalize_words({out, kept});
    return kept;
  }
  const char* text = counted_text(wildcat_record, field.from);
  bool starts = true;
  std::size_t at = 0;
  for (; at < limit && at + 16 <= room; at += 16) {
    // The characters past the limit are taken as NULs: the text ends at
    // the first NUL either way.
    CharBlock block = first_bytes(load_block(text + at), limit - at);
    const std::size_t ends = first_zero(block);
    if (ends < 16) block = first_bytes(block, ends);
    store_block(out + at, capitalised ? capitalized_block(block, starts) : block);
    if (ends < 16) return at + ends;
  }
  for (; at < limit; at += 8) {
    std::uint64_t word = load_word(text + at);
    const std::size_t left = limit - at;
    if (left < 8) word &= (std::uint64_t{1} << (8 * left)) - 1;
    const std::uint64_t nul = zero_bytes(word);
    if (nul != 0) {
      const auto ends = static_cast<std::size_t>(std::countr_zero(nul)) / 8;
      word &= ends == 0 ? 0 : ~std::uint64_t{0} >> (64 - 8 * ends);
      store_word(out + at, capitalised ? capitalized_word(word, starts) : word);
      return at + ends;
    }
    store_word(out + at, capitalised ? capitalized_word(word, starts) : word);
  }
  return limit;
}

// A text field written into the zeroed record: its characters, then its
// NUL and zeros to its end. The number of characters.
template <std::size_t row>
std::size_t put_counted(ConstBytes wildcat_record, Bytes record) {
  return copy_kept<row>(wildcat_record, reinterpret_cast<char*>(record.data()) + fields[row].to);
}

template <std::size_t row>
void fill(ConstBytes wildcat_record, wildcat::SecurityLevelLookup& levels,
          std::int32_t base_day, Bytes record) {
  constexpr Field field = fields[row];
  switch (field.fill) {
    case Fill::capitalised:
    case Fill::as_stored:
      put_counted<row>(wildcat_record, record);
      return;
    case Fill::alias:
      if (put_counted<row>(wildcat_record, record) != 0) return;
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
      put_u16(record, field.to, levels.level(security_name(wildcat_record, field.from)));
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
template <std::size_t row>
void note(ConstBytes wildcat_record, wildcat::SecurityLevelLookup& levels,
          UserDecisions& decisions) {
  constexpr Field field = fields[row];
  switch (field.fill) {
    case Fill::capitalised:
    case Fill::as_stored:
    case Fill::alias: {
      // A length byte that fits needs no look at the characters: the text
      // is never longer than its length byte.
      const std::size_t fits = field.room - 1;
      if (std::to_integer<std::size_t>(wildcat_record[field.from]) <= fits) return;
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
      if (!levels.find(security))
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

template <std::size_t... row>
void fill_all(ConstBytes wildcat_record, wildcat::SecurityLevelLookup& levels,
              std::int32_t base_day, Bytes record, std::index_sequence<row...>) {
  (fill<row>(wildcat_record, levels, base_day, record), ...);
}

template <std::size_t... row>
void note_all(ConstBytes wildcat_record, wildcat::SecurityLevelLookup& levels,
              UserDecisions& decisions, std::index_sequence<row...>) {
  (note<row>(wildcat_record, levels, decisions), ...);
}

}  // namespace

ConvertedName::ConvertedName(ConstBytes wildcat_record) {
  size_ = copy_kept<0>(wildcat_record, bytes_.data());
}

void convert_user(ConstBytes wildcat_record, wildcat::SecurityLevelLookup& levels,
                  std::int32_t base_day, Bytes record) {
  // Of a known size, the zeros take a few stores.
  if (record.size() == to::record_size)
    std::memset(record.data(), 0, to::record_size);
  else
    std::fill(record.begin(), record.end(), std::byte{0});
  fill_all(wildcat_record, levels, base_day, record, std::make_index_sequence<fields.size()>());
}

void convert_user(ConstBytes wildcat_record, const wildcat::SecurityLevelTable& levels,
                  std::int32_t base_day, Bytes record) {
  wildcat::SecurityLevelLookup lookup(levels);
  convert_user(wildcat_record, lookup, base_day, record);
}

void note_decisions(ConstBytes wildcat_record, wildcat::SecurityLevelLookup& levels,
                    UserDecisions& decisions) {
  // Most rows decide nothing, and each row's function knows whether it can.
  note_all(wildcat_record, levels, decisions, std::make_index_sequence<fields.size()>());
}

void note_decisions(ConstBytes wildcat_record, const wildcat::SecurityLevelTable& levels,
                    UserDecisions& decisions) {
  wildcat::SecurityLevelLookup lookup(levels);
  note_decisions(wildcat_record, lookup, decisions);
}

}  // namespace keldramo
