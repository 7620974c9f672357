#include "convert/decisions.h"

#include <array>

#include "util/csv.h"
#include "util/text.h"

namespace keldramo {

namespace {

constexpr std::array<TextField, 5> fields_in_order{TextField::name, TextField::phone,
                                                   TextField::city, TextField::password,
                                                   TextField::alias};

std::string users(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " user" : " users");
}

std::string folded(std::string_view text) {
  std::string folded_text(text);
  for (char& c : folded_text) c = to_upper(c);
  return folded_text;
}

std::string decision_word(const Decision& decision) {
  switch (decision.kind) {
    case Decision::Kind::unknown_level:
      return "unknown security level";
    case Decision::Kind::text_cut:
      return std::string(field_word(decision.field)) + " cut";
    case Decision::Kind::time_of_day:
      return "time of day out of range";
  }
  return {};
}

}  // namespace

const char* field_word(TextField field) {
  switch (field) {
    case TextField::name: return "name";
    case TextField::phone: return "phone";
    case TextField::city: return "city";
    case TextField::password: return "password";
    case TextField::alias: return "alias";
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

void DecisionRecord::add(long wildcat_record, std::string_view name,
                         const UserDecisions& decisions) {
  for (const Decision& decision : decisions)
    entries_.push_back({wildcat_record, std::string(name), decision});
}

std::vector<std::string> DecisionRecord::summary() const {
  // Level names alike but for the case of letters are one level to the
  // look-up, and one entry in SECLEVEL.DAT puts them all right: one line,
  // with the spelling met first.
  std::vector<std::pair<std::string, std::size_t>> levels;  // (spelling, users)
  std::vector<std::string> folded_levels;
  std::array<std::size_t, fields_in_order.size()> cuts{};
  std::size_t times = 0;
  for (const Entry& entry : entries_) {
    const Decision& decision = entry.decision;
    switch (decision.kind) {
      case Decision::Kind::unknown_level: {
        const std::string key = folded(decision.before);
        std::size_t i = 0;
        while (i < folded_levels.size() && folded_levels[i] != key) ++i;
        if (i == folded_levels.size()) {
          folded_levels.push_back(key);
          levels.emplace_back(decision.before, 0);
        }
        ++levels[i].second;
        break;
      }
      case Decision::Kind::text_cut:
        ++cuts[static_cast<std::size_t>(decision.field)];
        break;
      case Decision::Kind::time_of_day:
        ++times;
        break;
    }
  }
  std::vector<std::string> lines;
  for (const auto& [name, count] : levels)
    lines.push_back("Unknown security level \"" + name + "\": " + users(count) + " got level 1");
  std::string cut_list;
  for (const TextField field : fields_in_order) {
    const std::size_t count = cuts[static_cast<std::size_t>(field)];
    if (count == 0) continue;
    cut_list += (cut_list.empty() ? "" : ", ") + std::string(field_word(field)) + " of " +
                users(count);
  }
  if (!cut_list.empty()) lines.push_back("Text cut to fit its field: " + cut_list);
  if (times != 0)
    lines.push_back("Time of day out of range, shown as the time it names: " + users(times));
  return lines;
}

std::string DecisionRecord::csv() const {
  constexpr std::array<std::string_view, 5> header{"record", "name", "decision", "before",
                                                   "after"};
  std::string text = csv_row(header);
  for (const Entry& entry : entries_) {
    const std::string record = std::to_string(entry.wildcat_record);
    const std::string word = decision_word(entry.decision);
    const std::array<std::string_view, 5> cells{record, entry.name, word, entry.decision.before,
                                                entry.decision.after};
    text += csv_row(cells);
  }
  return text;
}

}  // namespace keldramo
