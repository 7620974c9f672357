#include "util/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace keldramo {
namespace {

// Decodes UTF-8 that holds exactly one code point of one to three bytes,
// written apart from the program's encoder; nothing for anything else
// (a stray continuation byte, a short or overlong sequence, two points).
std::optional<char32_t> single_code_point(const std::string& text) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (text.size() == 1 && byte(0) < 0x80) return byte(0);
  const auto continues = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
  if (text.size() == 2 && (byte(0) & 0xE0) == 0xC0 && continues(1)) {
    const char32_t cp = ((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
    if (cp >= 0x80) return cp;
  }
  if (text.size() == 3 && (byte(0) & 0xF0) == 0xE0 && continues(1) && continues(2)) {
    const char32_t cp = ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
    if (cp >= 0x800) return cp;
  }
  return std::nullopt;
}

std::string one_byte(int value) { return std::string(1, static_cast<char>(value)); }

struct TextCase {
  const char* what;
  std::string cp437;
  std::string utf8;
};

TEST(Cp437ToUtf8, CasesGiveTheirText) {
  const std::vector<TextCase> cases = {
      {"empty", "", ""},
      {"ASCII stays as it is", "Percival Dunmore ~!@#", "Percival Dunmore ~!@#"},
      {"a stored accented name", "Luc\x8An Duvernay", "Luc\u00E8n Duvernay"},
      {"first and last of the upper half", "\x80\xFF", "\u00C7\u00A0"},
      {"two-byte and three-byte forms side by side", "\x9B\x9E\x9F", "\u00A2\u20A7\u0192"},
      {"box drawing", "\xC9\xCD\xBB\xBA\xC8\xBC", "\u2554\u2550\u2557\u2551\u255A\u255D"},
      {"Greek and mathematics", "\xE0\xE1\xE3\xEC\xFB\xFD", "\u03B1\u00DF\u03C0\u221E\u221A\u00B2"},
      {"an escape byte shows as its glyph, not as a control", "\x1B[2J", "\u2190[2J"},
      {"first and last control glyphs", "\x01\x1F", "\u263A\u25BC"},
      {"line break and tab bytes show as glyphs",
       "a\x0A"
       "b\x09",
       "a\u25D9b\u25CB"},
      {"delete shows as a house", "\x7F", "\u2302"},
      {"a NUL stays a NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cp437_to_utf8(c.cp437), c.utf8);
  }
}

// The whole upper half: each byte is one letter, symbol or box part of
// Unicode above the C1 controls, the box-drawing and block range is exactly
// 0xB0-0xDF, and known points sit where they belong.
TEST(Cp437ToUtf8, UpperHalfIsTheCodePage) {
  const std::map<int, char32_t> anchors = {
      {0x80, 0x00C7}, {0x81, 0x00FC}, {0x8A, 0x00E8}, {0x8E, 0x00C4}, {0x9A, 0x00DC},
      {0x9C, 0x00A3}, {0xA4, 0x00F1}, {0xA8, 0x00BF}, {0xAE, 0x00AB}, {0xB0, 0x2591},
      {0xB3, 0x2502}, {0xC4, 0x2500}, {0xC5, 0x253C}, {0xDB, 0x2588}, {0xDF, 0x2580},
      {0xE1, 0x00DF}, {0xE6, 0x00B5}, {0xEA, 0x03A9}, {0xF1, 0x00B1}, {0xF8, 0x00B0},
      {0xFE, 0x25A0}, {0xFF, 0x00A0},
  };
  for (int b = 0x80; b <= 0xFF; ++b) {
    SCOPED_TRACE(b);
    const std::optional<char32_t> cp = single_code_point(cp437_to_utf8(one_byte(b)));
    ASSERT_TRUE(cp.has_value());
    EXPECT_GE(*cp, 0xA0u);
    const bool box_or_block = *cp >= 0x2500 && *cp <= 0x259F;
    EXPECT_EQ(box_or_block, b >= 0xB0 && b <= 0xDF);
    if (const auto anchor = anchors.find(b); anchor != anchors.end()) {
      EXPECT_EQ(*cp, anchor->second);
    }
  }
}

// The C library's own code page 437 table, where the system has one, for
// the upper half (its lower half keeps the controls, which we do not).
TEST(Cp437ToUtf8, UpperHalfAgreesWithTheSystemTable) {
  const iconv_t cd = iconv_open("UTF-8", "IBM437");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "the C library has no IBM437 table";
  for (int b = 0x80; b <= 0xFF; ++b) {
    SCOPED_TRACE(b);
    char in = static_cast<char>(b);
    char out[8] = {};
    char* in_at = &in;
    char* out_at = out;
    std::size_t in_left = 1, out_left = sizeof out;
    ASSERT_NE(iconv(cd, &in_at, &in_left, &out_at, &out_left), static_cast<std::size_t>(-1));
    EXPECT_EQ(cp437_to_utf8(one_byte(b)), std::string(out, out_at));
  }
  iconv_close(cd);
}

// Every byte value has a code point of its own, encoded as that point, and
// no byte but NUL comes out as a control character: two texts that differ
// on the disk differ on the screen, and a translated text reads back.
TEST(Cp437ToUtf8, EveryByteIsDistinctAndReadsBack) {
  std::map<std::string, int> byte_of;
  std::string all;
  std::set<char32_t> points;
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string shown = cp437_to_utf8(one_byte(b));
    const std::optional<char32_t> cp = single_code_point(shown);
    ASSERT_TRUE(cp.has_value());
    EXPECT_EQ(*cp, cp437_code_point(static_cast<unsigned char>(b)));
    const bool control = *cp < 0x20 || (*cp >= 0x7F && *cp < 0xA0);
    EXPECT_EQ(control, b == 0);
    if (b >= 0x20 && b < 0x7F) {
      EXPECT_EQ(shown, one_byte(b));
    }
    EXPECT_TRUE(byte_of.emplace(shown, b).second) << "shown like byte " << byte_of[shown];
    points.insert(*cp);
    all += one_byte(b);
  }
  EXPECT_EQ(points.size(), 256u);
  // The whole range in one text: read back point by point, it gives the
  // bytes in their order.
  const std::string shown = cp437_to_utf8(all);
  std::string back;
  for (std::size_t at = 0; at < shown.size();) {
    bool found = false;
    for (std::size_t length = 1; length <= 3 && at + length <= shown.size() && !found; ++length) {
      if (const auto hit = byte_of.find(shown.substr(at, length)); hit != byte_of.end()) {
        back += one_byte(hit->second);
        at += length;
        found = true;
      }
    }
    ASSERT_TRUE(found) << "no byte's form at offset " << at;
  }
  EXPECT_EQ(back, all);
}

struct CodesetCase {
  const char* codeset;
  bool utf8;
};

TEST(IsUtf8Codeset, NamesOfUtf8AndOthers) {
  const std::vector<CodesetCase> cases = {
      {"UTF-8", true},        {"utf-8", true},   {"utf8", true},
      {"UTF8", true},         {"Utf_8", true},   {"ANSI_X3.4-1968", false},
      {"ISO-8859-1", false},  {"IBM437", false}, {"UTF-16", false},
      {"UTF-8 ", false},      {"UTF", false},    {"utf88", false},
      {"en_US.UTF-8", false}, {"", false},       {"-", false},
  };
  for (const CodesetCase& c : cases) {
    SCOPED_TRACE(c.codeset);
    EXPECT_EQ(is_utf8_codeset(c.codeset), c.utf8);
  }
}

TEST(LocaleNames, TheFirstSetVariableWinsAndItsCodesetIsLookedAt) {
  EXPECT_EQ(ctype_locale_name("de_DE.UTF-8", "C", "fr_FR"), "de_DE.UTF-8");
  EXPECT_EQ(ctype_locale_name(nullptr, "C.utf8", "fr_FR"), "C.utf8");
  EXPECT_EQ(ctype_locale_name("", "", "fr_FR.UTF-8"), "fr_FR.UTF-8");
  EXPECT_EQ(ctype_locale_name(nullptr, "", nullptr), "");
  const std::vector<CodesetCase> cases = {
      {"en_US.UTF-8", true},
      {"en_US.utf8", true},
      {"de_DE.UTF-8@euro", true},
      {"C.UTF-8", true},
      {"en_US.ISO-8859-1", false},
      {"en_US", false},
      {"UTF-8", false},
      {"POSIX", false},
      {"en_US.UTF-16", false},
      {"de_DE@euro.UTF-8", false},
      {"", false},
      {"en_US.", false},
  };
  for (const CodesetCase& c : cases) {
    SCOPED_TRACE(c.codeset);
    EXPECT_EQ(locale_name_is_utf8(c.codeset), c.utf8);
  }
}

}  // namespace
}  // namespace keldramo
