// Text helpers: counted strings, name capitalisation, trailing characters.
//
// Letter case throughout the program affects only A-Z and a-z; every other
// byte value (digits, punctuation, controls, 128-255) never changes case.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "util/bytes.h"

namespace keldramo {

inline char to_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
inline char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text of the counted string at `offset` of `record`: the length byte,
// then that many characters. The characters are cut at `room` (the room of
// the caller's destination, without its NUL), and never read past the end
// of the record. A NUL among the characters ends the text early, as it would
// in the destination field. The view is of the record's own bytes.
std::string_view counted_view(ConstBytes record, std::size_t offset, std::size_t room);
// The same text as a string of its own.
std::string counted_to_text(ConstBytes record, std::size_t offset, std::size_t room);

// The number of characters counted_to_text gives with room for all of them:
// the length byte's, up to a NUL among them or the end of the record.
std::size_t counted_length(ConstBytes record, std::size_t offset);

// Upper-cases the first character of every blank-separated word and
// lower-cases the rest; only the space character separates words.
void capitalize_words(std::string& text);
// The same in place, over characters that need not be a string of their own.
void capitalize_words(std::span<char> text);

// The last character of the text, or NUL for the empty text.
char last_char(std::string_view text);
void append_char(std::string& text, char ch);

// A-Z/a-z insensitive equality; every other byte compares as it is.
bool equal_ignoring_case(std::string_view a, std::string_view b);

// Whether a word of the command line is the Windows help convention, "/?",
// which cmd.exe users type first; on other systems no word is.
bool is_windows_help(std::string_view word);

// The text with a-z upper-cased: names that differ only in the case of
// their letters fold to the same text.
std::string case_folded(std::string_view text);

// The last part of a path, after its last slash or backslash: a file's own
// name.
std::string_view last_path_part(std::string_view path);

// The lines a program writes of its own, broken at spaces so that none is
// wider than `width` columns: each line of `text` (its own line breaks
// stay) filled with as many words as fit. A word wider than the width (a
// path) stands alone on its line, whole. A space the text ends with stays.
// Text marked by unbroken() is one word to it.
std::string wrapped(std::string_view text, std::size_t width = 80);
// The text as wrapped() keeps it: whole on one line, its spaces no places
// to break (a path, or a text whose words must stay as they are).
std::string unbroken(std::string_view text);

// The line both programs tell a long wait by, without its line break:
// `file` as the terminal is to show it, and the whole seconds left to try.
std::string waiting_line(std::string_view file, unsigned seconds_left);

// A command a sysop can copy from the terminal: `command` (the program and
// its options), then each directory as a shell takes it back, quoted where
// it holds anything but the characters of a plain path, and after "--"
// where one would pass for an option. On Windows a backslash is a plain
// path character, and only double quotes quote (cmd.exe takes a single
// quote as a character); a Windows name cannot hold a double quote, so
// none needs escaping.
std::string shell_command(std::string_view command,
                          std::initializer_list<std::string_view> directories);

// A count with its thousands grouped by commas ("32,767"), as the design's
// own texts write the largest record number.
std::string grouped(long long count);

}  // namespace keldramo
