// Texts of the BBS databases are in code page 437, the DOS character set;
// a terminal whose locale is UTF-8 needs them translated to show them.
//
// Every one of the 256 byte values has a code point of its own, so
// different texts stay different once shown:
// - 0x20-0x7E are ASCII and stay as they are;
// - 0x80-0xFF are the standard code page 437 letters, symbols and box
//   drawing (0x8A is U+00E8, 'è'; 0xFF is the no-break space);
// - 0x01-0x1F and 0x7F are shown as the glyphs a DOS screen shows for them
//   (0x01 U+263A '☺' ... 0x1B U+2190 '←', 0x7F U+2302 '⌂'), never as
//   control characters: a stored name holding an escape byte must not be
//   able to drive the terminal it is shown on;
// - 0x00 stays U+0000: DOS shows it as a blank with no glyph of its own,
//   and a stored text ends at its first NUL, so it never reaches the screen.
#pragma once

#include <string>
#include <string_view>

namespace keldramo {

// The Unicode code point that code page 437 byte `byte` stands for.
char32_t cp437_code_point(unsigned char byte);

// The UTF-8 form of the code page 437 text `bytes`, byte by byte.
std::string cp437_to_utf8(std::string_view bytes);

// Whether a character-set name, as nl_langinfo(CODESET) gives it ("UTF-8",
// "utf8", "UTF8"), names UTF-8: ASCII letters compared without regard to
// case, '-' and '_' ignored.
bool is_utf8_codeset(std::string_view codeset);

// The locale the environment names for character types, as the C library
// picks it: the first of LC_ALL, LC_CTYPE and LANG that is set and not
// empty (each argument null when unset); empty when none is.
std::string_view ctype_locale_name(const char* lc_all, const char* lc_ctype, const char* lang);

// Whether a locale name ("en_US.UTF-8", "de_DE.utf8@euro") names UTF-8 as
// its character set: the part after the '.', up to any '@' modifier. Used
// where the locale itself cannot be set (one that was never generated), so
// that a UTF-8 terminal is still taken for one.
bool locale_name_is_utf8(std::string_view locale_name);

}  // namespace keldramo
