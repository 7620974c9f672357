/*
 * Reads one JSON text strictly into a tree of JsonValue, or gives the first reason it cannot, with
 * the byte where reading stood. parse_json makes a Reader, whose methods share one cursor and move
 * it forward through the text. value() picks the method by the next character, and object() and
 * array() call value() again for what they hold, so nesting in the text is nesting of calls. A
 * failure goes up as an empty optional through each caller.
 */
#include "support/json.h"

#include <cstdint>

namespace harness {

// Searches in order and gives null when the key is absent. The pointer leads into this value's own
// members, so it must not outlive them.
const JsonValue* JsonValue::member(std::string_view key) const {
  for (const auto& [name, value] : members)
    if (name == key) return &value;
  return nullptr;
}

namespace {

// The callers have ruled out surrogates and points above 0x10FFFF; nothing is checked here. For
// 0xE9 the two bytes are 0xC0 | 0x03 = 0xC3 and 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& to, char32_t point) {
  if (point < 0x80) {
    to += static_cast<char>(point);
  } else if (point < 0x800) {
    to += static_cast<char>(0xC0 | (point >> 6));
    to += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    to += static_cast<char>(0xE0 | (point >> 12));
    to += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    to += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    to += static_cast<char>(0xF0 | (point >> 18));
    to += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    to += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    to += static_cast<char>(0x80 | (point & 0x3F));
  }
}

// Good for one document, since the cursor is not set back. It holds only a view, so the text must
// outlive it.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // For "1 2" the value 1 is read, and the 2 is then refused as text after the value, at byte 2.
  std::optional<JsonValue> document() {
    std::optional<JsonValue> value = this->value();
    if (!value) return std::nullopt;
    skip_blanks();
    if (at_ != text_.size()) return fail("text after the value");
    return value;
  }
  const std::string& error() const { return error_; }

 private:
  // Only the first reason is kept. The nullopt it returns lets a method fail in one statement,
  // whatever its optional holds.
  std::nullopt_t fail(const std::string& why) {
    if (error_.empty()) error_ = why + " at byte " + std::to_string(at_);
    return std::nullopt;
  }
  bool more() const { return at_ < text_.size(); }
  // Callers make sure that a byte is left before they peek.
  unsigned char peek() const { return static_cast<unsigned char>(text_[at_]); }
  void skip_blanks() {
    while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
  }
  // Moves the cursor only on a full match. Near the end substr gives a shorter piece, which simply
  // compares unequal.
  bool take(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  std::optional<JsonValue> value() {
    skip_blanks();
    if (!more()) return fail("no value");
    JsonValue v;
    switch (peek()) {
      case '{':
        return object();
      case '[':
        return array();
      case '"': {
        std::optional<std::string> s = string();
        if (!s) return std::nullopt;
        v.kind = JsonValue::Kind::string;
        v.text = std::move(*s);
        return v;
      }
      default:
        break;
    }
    // Only the beginning is matched: in "truex" the x is left for the caller, which refuses it.
    if (take("true") || take("false")) {
      v.kind = JsonValue::Kind::boolean;
      v.truth = text_[at_ - 2] == 'u';  // tr(u)e, fal(s)e
      return v;
    }
    // A JsonValue as first made stands for null, so nothing is set.
    if (take("null")) return v;
    return number();
  }

  std::optional<JsonValue> object() {
    ++at_;  // {
    JsonValue v;
    v.kind = JsonValue::Kind::object;
    skip_blanks();
    if (more() && peek() == '}') {
      ++at_;
      return v;
    }
    for (;;) {
      skip_blanks();
      // A key must follow a comma too, so {"a":1,} is refused.
      if (!more() || peek() != '"') return fail("no key");
      std::optional<std::string> key = string();
      if (!key) return std::nullopt;
      if (v.member(*key) != nullptr) return fail("a key twice");
      skip_blanks();
      if (!take(":")) return fail("no colon");
      std::optional<JsonValue> item = value();
      if (!item) return std::nullopt;
      v.members.emplace_back(std::move(*key), std::move(*item));
      skip_blanks();
      if (take("}")) return v;
      if (!take(",")) return fail("no comma or end of object");
    }
  }

  std::optional<JsonValue> array() {
    ++at_;  // [
    JsonValue v;
    v.kind = JsonValue::Kind::array;
    skip_blanks();
    if (take("]")) return v;
    for (;;) {
      std::optional<JsonValue> item = value();
      if (!item) return std::nullopt;
      v.items.push_back(std::move(*item));
      skip_blanks();
      if (take("]")) return v;
      if (!take(",")) return fail("no comma or end of array");
    }
  }

  // False when there was not a single digit to read.
  bool digits() {
    const std::size_t start = at_;
    while (more() && peek() >= '0' && peek() <= '9') ++at_;
    return at_ != start;
  }

  // Checks the form but keeps the number as written, so no precision is lost and 1.50 stays 1.50.
  std::optional<JsonValue> number() {
    const std::size_t start = at_;
    take("-");
    // After a first 0 no digit may follow: 0.5 passes, 01 does not.
    if (take("0")) {
      if (more() && peek() >= '0' && peek() <= '9') return fail("a leading zero");
    } else if (!digits()) {
      return fail("no value");
    }
    if (take(".") && !digits()) return fail("no digits after the point");
    if (more() && (peek() == 'e' || peek() == 'E')) {
      ++at_;
      if (!take("+")) take("-");
      if (!digits()) return fail("no digits in the exponent");
    }
    JsonValue v;
    v.kind = JsonValue::Kind::number;
    v.text = std::string(text_.substr(start, at_ - start));
    return v;
  }

  std::optional<char32_t> hex4() {
    // Checked once for all four digits, so the loop can peek without asking for more.
    if (at_ + 4 > text_.size()) return fail("a short \\u escape");
    char32_t point = 0;
    for (int i = 0; i < 4; ++i) {
      const unsigned char c = peek();
      int digit = -1;
      if (c >= '0' && c <= '9')
        digit = c - '0';
      else if (c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
      if (digit < 0) return fail("a bad \\u escape");
      point = point * 16 + static_cast<char32_t>(digit);
      ++at_;
    }
    return point;
  }

  // One UTF-8 character, whole and in its shortest form.
  std::optional<char32_t> utf8_character() {
    const unsigned char first = peek();
    int length = 0;
    char32_t point = 0;
    // Bytes 0x80 to 0xBF only continue a character, and 0xC0 and 0xC1 could only begin overlong
    // ones, so none of them may start one.
    if (first >= 0xC2 && first <= 0xDF) {
      length = 2;
      point = first & 0x1F;
    } else if (first >= 0xE0 && first <= 0xEF) {
      length = 3;
      point = first & 0x0F;
    } else if (first >= 0xF0 && first <= 0xF4) {
      length = 4;
      point = first & 0x07;
    } else {
      return fail("a byte that starts no UTF-8 character");
    }
    if (at_ + static_cast<std::size_t>(length) > text_.size()) return fail("a cut UTF-8 character");
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text_[at_ + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) return fail("a broken UTF-8 character");
      point = (point << 6) | (next & 0x3F);
    }
    // The smallest point that needs this length: E0 80 80 decodes to 0, below 0x800, and is
    // refused as overlong.
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
      return fail("an overlong or impossible UTF-8 character");
    // The cursor moves only once the character has passed, so an error names its first byte.
    at_ += static_cast<std::size_t>(length);
    return point;
  }

  std::optional<std::string> string() {
    ++at_;  // "
    std::string decoded;
    for (;;) {
      if (!more()) return fail("an unended string");
      const unsigned char c = peek();
      if (c == '"') {
        ++at_;
        return decoded;
      }
      if (c < 0x20) return fail("a raw control character in a string");
      if (c >= 0x80) {
        // Checked and then written out again, which gives back the same bytes, since only the
        // shortest form passes.
        const std::optional<char32_t> point = utf8_character();
        if (!point) return std::nullopt;
        append_utf8(decoded, *point);
        continue;
      }
      ++at_;
      if (c != '\\') {
        decoded += static_cast<char>(c);
        continue;
      }
      if (!more()) return fail("an unended escape");
      const char e = static_cast<char>(peek());
      ++at_;
      switch (e) {
        case '"':
          decoded += '"';
          break;
        case '\\':
          decoded += '\\';
          break;
        case '/':
          decoded += '/';
          break;
        case 'b':
          decoded += '\b';
          break;
        case 'f':
          decoded += '\f';
          break;
        case 'n':
          decoded += '\n';
          break;
        case 'r':
          decoded += '\r';
          break;
        case 't':
          decoded += '\t';
          break;
        case 'u': {
          std::optional<char32_t> point = hex4();
          if (!point) return std::nullopt;
          if (*point >= 0xDC00 && *point <= 0xDFFF) return fail("a lone low surrogate");
          // A high surrogate counts only with a low one in the escape right after it. D83D and
          // DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          if (*point >= 0xD800 && *point <= 0xDBFF) {
            if (!take("\\u")) return fail("a lone high surrogate");
            const std::optional<char32_t> low = hex4();
            if (!low) return std::nullopt;
            if (*low < 0xDC00 || *low > 0xDFFF) return fail("a lone high surrogate");
            *point = 0x10000 + ((*point - 0xD800) << 10) + (*low - 0xDC00);
          }
          append_utf8(decoded, *point);
          break;
        }
        default:
          return fail("an unknown escape");
      }
    }
  }

  std::string_view text_;
  // The next byte to read; it may equal the size of the text but not pass it, which substr in
  // take() relies on.
  std::size_t at_ = 0;
  std::string error_;
};

}  // namespace

// `error` may be null, and is written only on failure; after a success it holds what it held
// before.
std::optional<JsonValue> parse_json(std::string_view text, std::string* error) {
  Reader reader(text);
  std::optional<JsonValue> value = reader.document();
  if (!value && error != nullptr) *error = reader.error();
  return value;
}

}  // namespace harness
