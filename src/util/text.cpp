#include "util/text.h"

#include <algorithm>

namespace keldramo {

std::string_view counted_view(ConstBytes record, std::size_t offset, std::size_t room) {
  if (offset >= record.size()) return {};
  // A length byte of 128-255 is taken at face value; the cut at `room` is
  // what keeps such a text inside the caller's field.
  const std::size_t length =
      std::min({std::to_integer<std::size_t>(record[offset]), room, record.size() - offset - 1});
  const std::string_view text(reinterpret_cast<const char*>(record.data() + offset + 1), length);
  // The characters are copied into a NUL-terminated field, where a NUL among
  // them ends the text.
  return text.substr(0, text.find('\0'));
}

std::string counted_to_text(ConstBytes record, std::size_t offset, std::size_t room) {
  return std::string(counted_view(record, offset, room));
}

std::size_t counted_length(ConstBytes record, std::size_t offset) {
  // A length byte holds at most 255.
  return counted_view(record, offset, 255).size();
}

void capitalize_words(std::string& text) { capitalize_words(std::span<char>(text)); }

void capitalize_words(std::span<char> text) {
  // Any non-blank starts a word, so after "3" or "'" the next letter is
  // lower-cased: "3RD" gives "3rd", "o'BRIEN" gives "O'brien".
  bool starts = true;
  for (char& ch : text) {
    ch = starts ? to_upper(ch) : to_lower(ch);
    starts = ch == ' ';
  }
}

char last_char(std::string_view text) { return text.empty() ? '\0' : text.back(); }

void append_char(std::string& text, char ch) { text.push_back(ch); }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return to_upper(x) == to_upper(y);
         });
}

std::string case_folded(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = to_upper(c);
  return result;
}

std::string waiting_line(std::string_view file, unsigned seconds_left) {
  return "Waiting: another program holds " + std::string(file) + "; trying for up to " +
         std::to_string(seconds_left) + " more seconds";
}

std::string_view last_path_part(std::string_view path) {
  const std::size_t separator = path.find_last_of("/\\");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

namespace {

// What stands for a space that does not break, until wrapped() puts the
// space back. A control character: shown() never lets one through from a
// file or a command line, so it cannot come from there.
constexpr char unbroken_space = '\x1f';

}  // namespace

std::string unbroken(std::string_view text) {
  std::string kept(text);
  std::replace(kept.begin(), kept.end(), ' ', unbroken_space);
  return kept;
}

std::string wrapped(std::string_view text, std::size_t width) {
  std::string out;
  std::size_t line_start = 0;
  while (line_start <= text.size()) {
    const std::size_t line_end = std::min(text.find('\n', line_start), text.size());
    const std::string_view line = text.substr(line_start, line_end - line_start);
    std::size_t column = 0;
    std::size_t at = 0;
    while (at < line.size()) {
      const std::size_t space = std::min(line.find(' ', at), line.size());
      const std::string_view word = line.substr(at, space - at);
      if (column != 0 && column + 1 + word.size() > width) {
        out += '\n';
        column = 0;
      } else if (column != 0 || at != 0) {
        out += ' ';
        ++column;
      }
      out += word;
      column += word.size();
      at = space + 1;
      // A space the line ends with stays: what follows it comes on.
      if (space + 1 == line.size()) {
        out += ' ';
        break;
      }
    }
    if (line_end == text.size()) break;
    out += '\n';
    line_start = line_end + 1;
  }
  std::replace(out.begin(), out.end(), unbroken_space, ' ');
  return out;
}

std::string grouped(long long count) {
  // Built by appending: GCC 12 takes an insert or a prepend here for an
  // overlapping copy and warns (-Wrestrict) where there is none.
  const std::string digits = std::to_string(count < 0 ? -count : count);
  std::string text;
  if (count < 0) text += '-';
  for (std::size_t at = 0; at < digits.size(); ++at) {
    if (at != 0 && (digits.size() - at) % 3 == 0) text += ',';
    text += digits[at];
  }
  return text;
}

namespace {

std::string shell_word(std::string_view text) {
#ifdef _WIN32
  constexpr std::string_view plain_signs = "_-./:@%+=,\\";
#else
  constexpr std::string_view plain_signs = "_-./:@%+=,";
#endif
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           plain_signs.find(c) != std::string_view::npos;
  });
  if (plain) return std::string(text);
#ifdef _WIN32
  return '"' + std::string(text) + '"';
#else
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'')
      word += "'\\''";
    else
      word += c;
  }
  return word + '\'';
#endif
}

}  // namespace

std::string shell_command(std::string_view command,
                          std::initializer_list<std::string_view> directories) {
  std::string text(command);
  if (std::any_of(directories.begin(), directories.end(),
                  [](std::string_view d) { return !d.empty() && d.front() == '-'; }))
    text += " --";
  for (const std::string_view directory : directories) text += ' ' + shell_word(directory);
  return text;
}

bool is_windows_help(std::string_view word) {
#ifdef _WIN32
  return word == "/?";
#else
  (void)word;
  return false;
#endif
}

}  // namespace keldramo
