// A strict JSON reader for the tests (RFC 8259, nothing more lenient):
// one value and nothing after it but whitespace; strings of valid UTF-8
// with no control character left raw, only the standard escapes, and
// surrogates only in pairs; numbers in the standard form; no key twice in
// an object. Strings come back decoded, as UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harness {

struct JsonValue {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool truth = false;
  std::string text;  // a string decoded, or a number as written
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;  // in order

  // The member named `key`, or null.
  const JsonValue* member(std::string_view key) const;
};

// The value `text` holds; nothing, with the reason and the byte it was
// found at in `error`, when `text` is not strictly JSON.
std::optional<JsonValue> parse_json(std::string_view text, std::string* error = nullptr);

}  // namespace harness
