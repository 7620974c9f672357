// The capitalisation rule written out for the tests, apart from the
// program's own: a character that follows a blank, or comes first, is
// upper-cased; any other but a blank is lower-cased. Only A-Z and a-z
// change.
#pragma once

#include <string>

namespace harness {

inline std::string capitalised_by_the_rule(std::string text) {
  bool in_word = false;
  for (char& ch : text) {
    if (ch == ' ') {
      in_word = false;
      continue;
    }
    if (in_word && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (!in_word && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    in_word = true;
  }
  return text;
}

}  // namespace harness
