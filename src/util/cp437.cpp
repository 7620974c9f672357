/*
 * Translates stored text to UTF-8 through two lookup tables, one code point per byte, and decides
 * from locale and codeset names whether a terminal expects UTF-8. The two halves share no state.
 * For the locale, ctype_locale_name picks the name, locale_name_is_utf8 cuts out its character
 * set, and is_utf8_codeset compares that.
 */
#include "util/cp437.h"

#include <array>
#include <cstdint>

#include "util/text.h"

namespace keldramo {

namespace {

// 0x00-0x1F: NUL, then the glyphs of a DOS screen for the control bytes.
constexpr std::array<char16_t, 32> low_glyphs = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00-07
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08-0F
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10-17
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18-1F
};

constexpr char16_t delete_glyph = 0x2302;  // 0x7F, a house

// 0x80-0xFF.
constexpr std::array<char16_t, 128> high_half = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80-87
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88-8F
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90-97
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98-9F
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0-A7
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8-AF
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0-B7
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8-BF
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0-C7
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8-CF
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0-D7
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8-DF
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0-E7
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8-EF
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0-F7
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8-FF
};

// Every code point above is below U+10000, so it takes one to three bytes.
void append_utf8(std::string& out, char32_t code_point) {
  const auto put = [&out](std::uint32_t value) { out.push_back(static_cast<char>(value)); };
  const auto cp = static_cast<std::uint32_t>(code_point);
  // The lead byte carries the top bits and each following byte six more: U+00E8 becomes C3 A8, and
  // U+2190 becomes E2 86 90.
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
}

}  // namespace

char32_t cp437_code_point(unsigned char byte) {
  if (byte < low_glyphs.size()) return low_glyphs[byte];
  // Tested before the ASCII range below, which would otherwise pass 0x7F through as a control
  // character.
  if (byte == 0x7F) return delete_glyph;
  if (byte < 0x80) return byte;
  return high_half[byte - 0x80];
}

std::string cp437_to_utf8(std::string_view bytes) {
  std::string out;
  // Three bytes is the longest form a table entry can take, so the string never has to grow in the
  // loop.
  out.reserve(bytes.size() * 3);
  for (const char ch : bytes) append_utf8(out, cp437_code_point(static_cast<unsigned char>(ch)));
  return out;
}

bool is_utf8_codeset(std::string_view codeset) {
  std::string letters;
  for (const char ch : codeset) {
    if (ch != '-' && ch != '_') append_char(letters, to_lower(ch));
  }
  return letters == "utf8";
}

std::string_view ctype_locale_name(const char* lc_all, const char* lc_ctype, const char* lang) {
  // The order is the precedence. An empty value counts as unset, so an empty LC_ALL still lets
  // LANG decide. The view returned points into the argument's own text, which must outlive it.
  for (const char* name : {lc_all, lc_ctype, lang})
    if (name != nullptr && name[0] != '\0') return name;
  return {};
}

bool locale_name_is_utf8(std::string_view locale_name) {
  // language[_territory][.codeset][@modifier]
  const std::string_view before_modifier = locale_name.substr(0, locale_name.find('@'));
  // With no '@' the whole name was kept, since substr clamps npos to the end. "de_DE.utf8@euro"
  // leaves "de_DE.utf8" here, and "utf8" is then compared.
  const std::size_t dot = before_modifier.find('.');
  // A name without a character set, such as "C" or "en_US", is not taken for UTF-8.
  if (dot == std::string_view::npos) return false;
  return is_utf8_codeset(before_modifier.substr(dot + 1));
}

}  // namespace keldramo
