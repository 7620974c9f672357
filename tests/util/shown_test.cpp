// What a terminal is shown of texts the program did not write: names of the
// files and paths, with the sequences that would drive a terminal or forge
// an output line, in a UTF-8 locale and in any other.
#include "util/shown.h"

#include <gtest/gtest.h>

#include <string>

namespace keldramo {
namespace {

const std::string title_sequence = "\x1B]0;owned\x07";  // sets the window title
const std::string clear_screen = "\x1B[2J";
const std::string csi_8bit =
    "\x9B"
    "2J";  // the same on an 8-bit terminal

struct Case {
  const char* what;
  std::string text;
  Origin origin;
  bool utf8;
  std::string shown;
};

TEST(Shown, ControlAndUpperHalfBytesNeverReachTheTerminalRaw) {
  const Case cases[] = {
      // Where the locale is not UTF-8, names and paths alike.
      {"a name setting the title", "Ann" + title_sequence, Origin::stored, false,
       "Ann\\x1B]0;owned\\x07"},
      {"a name clearing the screen", clear_screen + "Bob", Origin::stored, false, "\\x1B[2JBob"},
      {"an 8-bit CSI", csi_8bit, Origin::stored, false, "\\x9B2J"},
      {"a line break forging a line", "Ann\nDone: 99 users converted", Origin::stored, false,
       "Ann\\x0ADone: 99 users converted"},
      {"an accented letter of code page 437", "Luc\x8An", Origin::stored, false, "Luc\\x8An"},
      {"DEL and NUL",
       std::string("a\x7F"
                   "b\0c",
                   5),
       Origin::stored, false, "a\\x7Fb\\x00c"},
      {"a path with a line break", "/srv/a\nDone: 99/b", Origin::path, false,
       "/srv/a\\x0ADone: 99/b"},
      {"a UTF-8 path", "/srv/caf\xC3\xA9", Origin::path, false, "/srv/caf\\xC3\\xA9"},
      {"plain ASCII, backslashes and all", "C:\\BBS\\Calvex 5 ~!\"#$%&'()*+,-./:;<=>?@[]^_`{|}",
       Origin::path, false, "C:\\BBS\\Calvex 5 ~!\"#$%&'()*+,-./:;<=>?@[]^_`{|}"},
      // A UTF-8 terminal: names translated, their control bytes as glyphs.
      {"a name setting the title, in UTF-8", "Ann" + title_sequence, Origin::stored, true,
       "Ann\u2190]0;owned\u2022"},
      {"a name clearing the screen, in UTF-8", clear_screen, Origin::stored, true, "\u2190[2J"},
      {"an 8-bit CSI in a name is a cent sign", csi_8bit, Origin::stored, true, "\u00A22J"},
      {"a line break in a name is its glyph", "Ann\nDone", Origin::stored, true, "Ann\u25D9Done"},
      {"an accented letter", "Luc\x8An", Origin::stored, true, "Luc\u00E8n"},
      {"NUL in a name", std::string("a\0b", 3), Origin::stored, true, "a\\x00b"},
      // A UTF-8 terminal: paths as the UTF-8 they are, controls and bytes
      // of no character escaped.
      {"a path setting the title", "/srv/" + title_sequence, Origin::path, true,
       "/srv/\\x1B]0;owned\\x07"},
      {"a path clearing the screen", "/srv/" + clear_screen, Origin::path, true, "/srv/\\x1B[2J"},
      {"a path with a line break", "/srv/a\nDone: 99", Origin::path, true, "/srv/a\\x0ADone: 99"},
      {"a path with a lone 8-bit CSI", "/srv/" + csi_8bit, Origin::path, true, "/srv/\\x9B2J"},
      {"a path with CSI as a UTF-8 C1 control",
       "/srv/\xC2\x9B"
       "2J",
       Origin::path, true, "/srv/\\xC2\\x9B2J"},
      {"a path with DEL and tab", "a\x7F\tb", Origin::path, true, "a\\x7F\\x09b"},
      {"a UTF-8 path stays", "/srv/caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0",
       Origin::path, true, "/srv/caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0"},
      {"a path in code page 437 is no UTF-8", "/srv/Luc\x8An", Origin::path, true,
       "/srv/Luc\\x8An"},
      {"an overlong form", "a\xC0\x80", Origin::path, true, "a\\xC0\\x80"},
      {"an overlong copyright sign of three bytes", "a\xE0\x82\xA9", Origin::path, true,
       "a\\xE0\\x82\\xA9"},
      {"an overlong euro sign of four bytes", "a\xF0\x82\x82\xAC", Origin::path, true,
       "a\\xF0\\x82\\x82\\xAC"},
      {"a surrogate", "a\xED\xA0\x80", Origin::path, true, "a\\xED\\xA0\\x80"},
      {"past U+10FFFF", "a\xF4\x90\x80\x80", Origin::path, true, "a\\xF4\\x90\\x80\\x80"},
      {"a sequence cut short", "a\xE2\x82", Origin::path, true, "a\\xE2\\x82"},
      {"a continuation alone", "a\x80z", Origin::path, true, "a\\x80z"},
      {"a lead byte before ASCII", "a\xC3z", Origin::path, true, "a\\xC3z"},
      // A UTF-8 terminal: the characters that reorder the text beside them
      // or hide themselves, each escaped, the letters around them kept.
      {"a right-to-left override", "/srv/\xE2\x80\xAEtxt.EXE", Origin::path, true,
       "/srv/\\xE2\\x80\\xAEtxt.EXE"},
      {"the marks",
       "a\xE2\x80\x8E"
       "b\xE2\x80\x8F"
       "c\xD8\x9C"
       "d",
       Origin::path, true, "a\\xE2\\x80\\x8Eb\\xE2\\x80\\x8Fc\\xD8\\x9Cd"},
      {"embeddings and the pop",
       "\xE2\x80\xAA"
       "a\xE2\x80\xAB"
       "b\xE2\x80\xAC",
       Origin::path, true, "\\xE2\\x80\\xAAa\\xE2\\x80\\xABb\\xE2\\x80\\xAC"},
      {"a left-to-right override",
       "\xE2\x80\xAD"
       "a",
       Origin::path, true, "\\xE2\\x80\\xADa"},
      {"the isolates",
       "\xE2\x81\xA6"
       "a\xE2\x81\xA7"
       "b\xE2\x81\xA8"
       "c\xE2\x81\xA9",
       Origin::path, true, "\\xE2\\x81\\xA6a\\xE2\\x81\\xA7b\\xE2\\x81\\xA8c\\xE2\\x81\\xA9"},
      // The joiners and the characters that stand next to them in the
      // table stay (a Persian name needs the zero width non-joiner).
      {"their neighbours stay",
       "\xD8\x9B\xE2\x80\x8C\xE2\x80\x8D\xE2\x80\x90\xE2\x80\xAF\xE2\x81\xB0", Origin::path, true,
       "\xD8\x9B\xE2\x80\x8C\xE2\x80\x8D\xE2\x80\x90\xE2\x80\xAF\xE2\x81\xB0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shown(c.text, c.origin, c.utf8), c.shown);
  }
}

// Whatever the bytes, what is shown outside UTF-8 is printable ASCII, and
// in UTF-8 it holds no C0 control, DEL or C1 control character.
TEST(Shown, NoByteValueGetsThrough) {
  for (int value = 0; value < 256; ++value) {
    SCOPED_TRACE(value);
    const std::string text = "<" + std::string(1, static_cast<char>(value)) + ">";
    for (const Origin origin : {Origin::stored, Origin::path}) {
      const std::string plain = shown(text, origin, false);
      for (const char c : plain) EXPECT_TRUE(c >= ' ' && c <= '~') << plain;
      const std::string utf8 = shown(text, origin, true);
      for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << utf8;
        // U+0080-U+009F in UTF-8 is C2 80 to C2 9F.
        if (byte == 0xC2 && i + 1 < utf8.size()) {
          EXPECT_GE(static_cast<unsigned char>(utf8[i + 1]), 0xA0) << utf8;
        }
      }
    }
  }
}

}  // namespace
}  // namespace keldramo
