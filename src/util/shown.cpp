#include "util/shown.h"

#include <algorithm>
#include <cstddef>

#include "util/cp437.h"

namespace keldramo {

namespace {

bool printable_ascii(unsigned char byte) { return byte >= 0x20 && byte < 0x7F; }

void append_escape(std::string& out, unsigned char byte) {
  constexpr char digits[] = "0123456789ABCDEF";
  out += "\\x";
  out += digits[byte >> 4];
  out += digits[byte & 0x0F];
}

// The length of the well-formed UTF-8 sequence at the start of `text` (no
// overlong forms, no surrogates, nothing past U+10FFFF) and its code point;
// 0 when it is not one.
std::size_t utf8_sequence(std::string_view text, char32_t& code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t lowest = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    lowest = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  char32_t point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    point = (point << 6) | (byte(i) & 0x3F);
  }
  if (point < lowest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  code_point = point;
  return length;
}

// The characters that reorder or hide the text around them on a terminal
// that lays text out by the bidirectional algorithm, the marks and the
// embeddings, overrides and isolates: a right-to-left override shows
// "txt.EXE" for "EXE.txt", so a path would read as another one. (The zero
// width joiners stay: the scripts that need them would read wrong without.)
bool reorders_text(char32_t point) {
  return point == 0x061C ||                       // the Arabic letter mark
         (point >= 0x200E && point <= 0x200F) ||  // the left-to-right and right-to-left marks
         (point >= 0x202A && point <= 0x202E) ||  // embeddings, the pop, overrides
         (point >= 0x2066 && point <= 0x2069);    // isolates and their pop
}

std::string shown_path_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (printable_ascii(byte)) {
      out += text[at++];
      continue;
    }
    char32_t point = 0;
    const std::size_t length = utf8_sequence(text.substr(at), point);
    // The C1 controls (U+0080-U+009F) drive a terminal as their 8-bit
    // bytes do.
    if (length == 0 || point < 0xA0 || reorders_text(point)) {
      append_escape(out, byte);
      ++at;
      continue;
    }
    out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

}  // namespace

std::string shown(std::string_view text, Origin origin, bool utf8) {
  // Printable ASCII is shown as it is, whatever the text and the terminal:
  // the common case (a run shows every name) costs one look at each byte.
  if (std::all_of(text.begin(), text.end(),
                  [](char ch) { return printable_ascii(static_cast<unsigned char>(ch)); }))
    return std::string(text);
  if (utf8 && origin == Origin::path) return shown_path_utf8(text);
  std::string out;
  if (utf8) {
    // Code page 437 has a glyph for every byte but NUL.
    for (std::size_t at = 0;;) {
      const std::size_t nul = text.find('\0', at);
      out += cp437_to_utf8(text.substr(at, nul == std::string_view::npos ? nul : nul - at));
      if (nul == std::string_view::npos) return out;
      append_escape(out, 0);
      at = nul + 1;
    }
  }
  out.reserve(text.size());
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (printable_ascii(byte))
      out += ch;
    else
      append_escape(out, byte);
  }
  return out;
}

}  // namespace keldramo
