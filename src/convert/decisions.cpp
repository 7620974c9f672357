#include "convert/decisions.h"

#include <array>
#include <span>

#include "util/csv.h"
#include "util/text.h"

namespace keldramo {

namespace {

constexpr std::array<TextField, 5> fields_in_order{
    TextField::name, TextField::phone, TextField::city, TextField::password, TextField::alias};

std::string users(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " user" : " users");
}

// The field matters for a cut alone; the other kinds carry TextField::name merely to fill the
// member.
std::string decision_word(Decision::Kind kind, TextField field) {
  switch (kind) {
    case Decision::Kind::unknown_level:
      return "unknown security level";
    case Decision::Kind::text_cut:
      return std::string(field_word(field)) + " cut";
    case Decision::Kind::time_of_day:
      return "time of day out of range";
  }
  return {};
}

// Writes into a room made large enough beforehand (most_packed): one
// growth of the buffer per user, not one per byte.
constexpr std::size_t most_number_bytes = 10;  // a 64-bit number, 7 bits a byte

char* put_number(char* out, std::uint64_t n) {
  // Low seven bits go first, the high bit marking that more follow: 300 becomes 0xAC 0x02, while
  // anything under 128 takes one byte.
  for (; n >= 0x80; n >>= 7) *out++ = static_cast<char>((n & 0x7F) | 0x80);
  *out++ = static_cast<char>(n);
  return out;
}

char* put_text(char* out, std::string_view text) {
  // The length stands in front, so the text may hold any byte, a NUL or a comma included.
  out = put_number(out, text.size());
  text.copy(out, text.size());
  return out + text.size();
}

std::size_t most_packed(std::string_view name, const UserDecisions& decisions) {
  std::size_t most = 4 * most_number_bytes + name.size();
  for (const Decision& decision : decisions)
    most += 4 * most_number_bytes + decision.before.size() + decision.after.size();
  return most;
}

// Reads back what DecisionRecord::add packed, in the same order.
class Unpacker {
 public:
  explicit Unpacker(std::string_view packed) : rest_(packed) {}
  bool done() const { return rest_.empty(); }
  std::uint64_t number() {
    std::uint64_t n = 0;
    for (int shift = 0;; shift += 7) {
      // There is no check for running out of bytes, so the reads must match what was packed
      // exactly.
      const auto byte = static_cast<unsigned char>(rest_.front());
      rest_.remove_prefix(1);
      n |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return n;
    }
  }
  // The view points into the packed buffer itself and holds only while that buffer is left
  // unchanged.
  std::string_view text() {
    const auto length = static_cast<std::size_t>(number());
    const std::string_view text = rest_.substr(0, length);
    rest_.remove_prefix(length);
    return text;
  }

 private:
  std::string_view rest_;
};

}  // namespace

const char* field_word(TextField field) {
  switch (field) {
    case TextField::name:
      return "name";
    case TextField::phone:
      return "phone";
    case TextField::city:
      return "city";
    case TextField::password:
      return "password";
    case TextField::alias:
      return "alias";
  }
  return "text";
}

Decision Decision::unknown_level(std::string_view name_looked_up) {
  return {Kind::unknown_level, TextField::name, std::string(name_looked_up), "1"};
}

Decision Decision::text_cut(TextField field, std::size_t length, std::size_t kept) {
  return {Kind::text_cut, field, std::to_string(length), std::to_string(kept)};
}

Decision Decision::time_of_day(std::int32_t seconds, std::string_view shown) {
  return {Kind::time_of_day, TextField::name, std::to_string(seconds), std::string(shown)};
}

void DecisionRecord::add(long wildcat_record, std::string_view name, const UserDecisions& decisions,
                         bool before) {
  if (decisions.empty()) return;
  const bool listed = listing_ == Listing::every_decision;
  char* out = nullptr;
  if (listed) {
    const std::size_t used = packed_.size();
    packed_.resize(used + most_packed(name, decisions));
    out = packed_.data() + used;
    out = put_number(out, static_cast<std::uint64_t>(wildcat_record));
    out = put_text(out, name);
    out = put_number(out, before ? 1 : 0);
    out = put_number(out, decisions.size());
  }
  for (const Decision& decision : decisions) {
    if (listed) {
      out = put_number(out, static_cast<std::uint64_t>(decision.kind));
      out = put_number(out, static_cast<std::uint64_t>(decision.field));
      out = put_text(out, decision.before);
      out = put_text(out, decision.after);
    }
    switch (decision.kind) {
      case Decision::Kind::unknown_level: {
        // Level names alike but for the case of letters are one level to
        // the look-up, and one entry in SECLEVEL.DAT puts them all right:
        // one line, with the spelling met first.
        const auto [at, fresh] =
            level_of_folded_.try_emplace(case_folded(decision.before), levels_.size());
        if (fresh) levels_.push_back({decision.before, 0});
        ++levels_[at->second].users;
        break;
      }
      case Decision::Kind::text_cut:
        ++cuts_[static_cast<std::size_t>(decision.field)];
        break;
      case Decision::Kind::time_of_day:
        ++times_;
        break;
    }
  }
  if (listed) packed_.resize(static_cast<std::size_t>(out - packed_.data()));
  decided_ += decisions.size();
}

void DecisionRecord::add_duplicates(std::vector<Duplicate> duplicates) {
  duplicates_ = std::move(duplicates);
}

std::vector<std::string> DecisionRecord::summary() const {
  std::vector<std::string> lines;
  for (const Level& level : levels_)
    lines.push_back("Unknown security level \"" + level.spelling + "\": " + users(level.users) +
                    " got level 1");
  std::string cut_list;
  for (const TextField field : fields_in_order) {
    const std::size_t count = cuts_[static_cast<std::size_t>(field)];
    if (count == 0) continue;
    cut_list +=
        (cut_list.empty() ? "" : ", ") + std::string(field_word(field)) + " of " + users(count);
  }
  if (!cut_list.empty()) lines.push_back("Text cut to fit its field: " + cut_list);
  if (times_ != 0)
    lines.push_back("Time of day out of range, shown as the time it names: " + users(times_));
  // One line each: a sysop who let duplicates in must be able to find
  // every one of them.
  for (const Duplicate& duplicate : duplicates_) {
    // Appended piece by piece: GCC 12 at -O3 takes a literal before a
    // std::string for an overlapping copy and warns where there is none.
    std::string line = "Duplicate name kept: \"";
    line += duplicate.name;
    line += "\" (ALLUSERS.DAT record " + std::to_string(duplicate.wildcat_record) +
            ", USERS.DAT record " + std::to_string(duplicate.users_record) +
            ") repeats USERS.DAT record " + std::to_string(duplicate.first_record) + " \"";
    line += duplicate.first_name;
    line += '"';
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string DecisionRecord::csv() const {
  if (listing_ == Listing::counts_only) return {};
  // A resume's list has a sixth column: which run wrote the user, the one
  // that stopped or this one.
  const std::size_t columns = resumed_ ? 6 : 5;
  constexpr std::array<std::string_view, 6> header{"record", "name",  "decision",
                                                   "before", "after", "run"};
  std::string text = csv_row(std::span(header).first(columns));
  constexpr std::string_view stopped_run = "stopped run";
  constexpr std::string_view this_run = "this run";
  // The duplicates' rows among the others, by record: each after the other
  // decisions of its user. Only this run's users are duplicates it keeps.
  auto duplicate = duplicates_.begin();
  const auto duplicates_up_to = [&](std::uint64_t record) {
    for (; duplicate != duplicates_.end() &&
           static_cast<std::uint64_t>(duplicate->wildcat_record) <= record;
         ++duplicate) {
      const std::string number = std::to_string(duplicate->wildcat_record);
      const std::string first = "USERS.DAT record " + std::to_string(duplicate->first_record);
      const std::string now = "USERS.DAT record " + std::to_string(duplicate->users_record);
      const std::array<std::string_view, 6> cells{
          number, duplicate->name, "duplicate name kept", first, now, this_run};
      text += csv_row(std::span(cells).first(columns));
    }
  };
  Unpacker packed(packed_);
  while (!packed.done()) {
    const std::uint64_t number = packed.number();
    duplicates_up_to(number - 1);
    const std::string record = std::to_string(number);
    const std::string_view name = packed.text();
    const std::string_view run = packed.number() != 0 ? stopped_run : this_run;
    for (std::uint64_t n = packed.number(); n != 0; --n) {
      const auto kind = static_cast<Decision::Kind>(packed.number());
      const auto field = static_cast<TextField>(packed.number());
      const std::string word = decision_word(kind, field);
      const std::string_view before = packed.text();
      const std::string_view after = packed.text();
      const std::array<std::string_view, 6> cells{record, name, word, before, after, run};
      text += csv_row(std::span(cells).first(columns));
    }
    duplicates_up_to(number);
  }
  duplicates_up_to(UINT64_MAX);
  return text;
}

}  // namespace keldramo
