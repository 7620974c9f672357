// What the terminal is shown of a text the program did not write itself: a
// name, an alias or a level name read from the BBS files, or a path or a
// word from the command line. Such a text may hold any byte; shown raw, an
// ESC or a CSI byte (0x9B on 8-bit terminals) would drive the terminal, and
// a line break would forge an output line of the program's own.
//
// On a terminal whose character set is UTF-8:
// - a stored text is translated from code page 437, its control bytes as
//   the glyphs a DOS screen shows for them (cp437_to_utf8);
// - a path is shown as the UTF-8 it is, but every control character (C0,
//   DEL, C1), every character that reorders or hides the text beside it
//   (the bidirectional marks, embeddings, overrides and isolates) and
//   every byte that is not part of a well-formed UTF-8 sequence is shown
//   as \xNN, each byte of it.
// Otherwise every byte outside printable ASCII (0x20-0x7E) of either is
// shown as \xNN, two upper-case hex digits, as git quotes paths.
//
// A NUL is \x00 everywhere: it would end a C string early. Plain ASCII
// comes out as it went in, backslashes too, so a DOS path still reads as
// one. Files the program writes never go through here.
#pragma once

#include <string>
#include <string_view>

namespace keldramo {

enum class Origin {
  stored,  // a text of the BBS files, in code page 437
  path,    // a path or a word of the command line, in the host's own bytes
};

std::string shown(std::string_view text, Origin origin, bool utf8);

}  // namespace keldramo
