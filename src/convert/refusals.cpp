#include "convert/refusals.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "calvex/index.h"
#include "calvex/judge.h"
#include "calvex/layout.h"
#include "calvex/tree.h"
#include "convert/convert_user.h"
#include "host/directory.h"
#include "util/name_key.h"
#include "util/text.h"

namespace keldramo {

namespace {

// Most names a refusal lists before it only counts the rest.
constexpr std::size_t listed_duplicates = 20;

// Built by appending: GCC 12 at -O3 takes `"\"" + std::string(name)` for an
// overlapping copy and warns (-Wrestrict) where there is none.
std::string quoted(std::string_view name) {
  std::string text;
  text.reserve(name.size() + 2);
  text += '"';
  text += name;
  text += '"';
  return text;
}

}  // namespace

// This key only narrows the search: check_duplicates compares names by case_folded, and only where
// keys are equal. So to_upper must bring together whatever case_folded does, or a duplicate goes
// unseen.
std::uint32_t folded_name_key(std::string_view name) {
  // Folded on the stack: a name of the files is at most its field's room,
  // which is more than a string keeps without the heap.
  std::array<char, 64> folded{};
  // A name of exactly 64 bytes still fits the array; a longer one would be written past its end,
  // so it is folded on the heap.
  if (name.size() > folded.size()) return name_key(case_folded(name));
  std::transform(name.begin(), name.end(), folded.begin(), to_upper);
  return name_key(std::string_view(folded.data(), name.size()));
}

Status check_former_journal(const calvex::JournalContent& former, bool resume) {
  // An undo cut short left the tree half put back: only the undo run again
  // finishes it.
  if (former.state == calvex::JournalState::undoing) return Failure{FailureKind::undo_unfinished};
  if (resume) {
    if (former.state == calvex::JournalState::none) return Failure{FailureKind::nothing_to_resume};
    if (former.state == calvex::JournalState::complete && !calvex::partly_converted(former))
      return Failure{FailureKind::resume_complete};
    return {};
  }
  if (former.state == calvex::JournalState::running) return Failure{FailureKind::unfinished_run};
  return {};
}

Status check_resumed_source(const calvex::JournalRecord& former, const Plan& plan) {
  std::string what;
  if (plan.source.length != former.wildcat_length)
    what = plan.source.path + " holds " + std::to_string(plan.source.length) +
           " bytes of records; the one the conversion read (" + former.wildcat_path + ") held " +
           std::to_string(former.wildcat_length);
  else if (plan.source.checksum != former.wildcat_checksum)
    what = plan.source.path + " has the length of the one the conversion read (" +
           former.wildcat_path + "), but other content";
  if (!what.empty()) {
    Failure other{FailureKind::resume_other_source};
    other.detail = what;
    return other;
  }
  // The same file, yet not the users the journal names: the journal is
  // not what it says.
  // (Where a power cut left some of the users it had written never
  // written, the resume starts before the point it recorded.)
  const bool consumed_fits =
      former.records_consumed == 0 ||
      plan.written_before < static_cast<long>(former.users_written) ||
      former.records_consumed <= static_cast<std::uint64_t>(plan.first_remaining_index);
  if (!plan.keys_match || plan.live_in_file != static_cast<long>(former.name_keys.size()) ||
      (former.progress_known && !consumed_fits))
    return Failure{FailureKind::journal_damaged, "KELDRAMO.JNL"};
  return {};
}

Status check_already_converted(const calvex::JournalContent& former, const calvex::Source& source) {
  const calvex::JournalRecord& record = former.record;
  // The same file is told by what it holds, whatever the path it was
  // reached by.
  if (former.state != calvex::JournalState::complete ||
      record.wildcat_checksum != source.checksum || record.wildcat_length != source.length)
    return {};
  if (calvex::partly_converted(former)) {
    Failure partly{FailureKind::partly_converted};
    partly.detail = std::to_string(record.users_written) + " of its " +
                    std::to_string(record.name_keys.size()) + " users were converted";
    return partly;
  }
  Failure again{FailureKind::already_converted};
  again.detail = record.wildcat_path;
  return again;
}

namespace {

// Who shares a key with someone before them: only those need their names
// looked at, which takes a second look at both files.
std::set<std::uint32_t> sharing_a_key(NameKeys names) {
  // Sorting puts equal keys side by side, so comparing neighbours finds them all: (5,1), (5,4),
  // (9,2) gives users 1 and 4. The list is taken by value because its order is lost here.
  std::sort(names.begin(), names.end());
  std::set<std::uint32_t> suspects;
  for (std::size_t i = 1; i < names.size(); ++i) {
    if (names[i].first != names[i - 1].first) continue;
    suspects.insert(names[i - 1].second);
    suspects.insert(names[i].second);
  }
  return suspects;
}

// The names of the suspects, as written, by who; and the ALLUSERS.DAT
// record (from 1) of each converted one.
struct SuspectNames {
  std::map<std::uint32_t, std::string> name_of_who;
  std::map<std::uint32_t, long> wildcat_record_of;
};

Status read_suspect_names(calvex::Conversion& calvex, wildcat::UserFile& users,
                          const std::set<std::uint32_t>& suspects, SuspectNames& found) {
  KELDRAMO_TRY(calvex.each_existing_name([&](long n, std::string_view name) {
    const auto who = static_cast<std::uint32_t>(n);
    if (suspects.contains(who)) found.name_of_who[who] = std::string(name);
  }));
  const long existing = calvex.existing_user_count();
  // No further than the last suspect: the file may go on far past the
  // users the first pass took.
  const long last = static_cast<long>(*suspects.rbegin());
  long live = 0;
  for (long index = 0; index < users.record_count() && existing + live < last; ++index) {
    const Result<ConstBytes> wildcat_record = users.read(index);
    if (!wildcat_record) return wildcat_record.failure();
    if (wildcat::is_free_slot(wildcat_record.value())) continue;
    const auto who = static_cast<std::uint32_t>(existing + ++live);
    if (!suspects.contains(who)) continue;
    found.name_of_who[who] = ConvertedName(wildcat_record.value()).view();
    found.wildcat_record_of[who] = index + 1;
  }
  return {};
}

}  // namespace

Status find_duplicates(calvex::Conversion& calvex, wildcat::UserFile& users, NameKeys names,
                       std::vector<Duplicate>& duplicates) {
  const std::set<std::uint32_t> suspects = sharing_a_key(std::move(names));
  if (suspects.empty()) return {};
  SuspectNames found;
  KELDRAMO_TRY(read_suspect_names(calvex, users, suspects, found));
  const auto existing = static_cast<std::uint32_t>(calvex.existing_user_count());
  // Each converted user whose name an earlier user (there, or converted
  // before it) already has, once, with the first that has it: the rule of
  // names the check keeps too. The names stay as stored: the lines show
  // them.
  std::vector<std::uint32_t> who_at;
  std::vector<std::string_view> names_at;
  for (const auto& [who, name] : found.name_of_who) {  // in order: the users there first
    who_at.push_back(who);
    names_at.push_back(name);
  }
  const Result<std::vector<calvex::NameTaken>> taken =
      calvex::names_taken_before(calvex.tree().host(), names_at);
  if (!taken) return taken.failure();
  for (const calvex::NameTaken& pair : taken.value()) {
    const std::uint32_t who = who_at[pair.later];
    if (who <= existing) continue;
    const std::uint32_t earlier = who_at[pair.first];
    duplicates.push_back({found.wildcat_record_of[who], static_cast<long>(who),
                          found.name_of_who[who], static_cast<long>(earlier),
                          earlier <= existing ? 0 : found.wildcat_record_of[earlier],
                          found.name_of_who[earlier]});
  }
  return {};
}

Failure duplicates_refusal(const std::vector<Duplicate>& duplicates) {
  std::vector<std::string> lines;
  for (const Duplicate& duplicate : duplicates) {
    if (lines.size() == listed_duplicates) break;
    std::string line = "  " + quoted(duplicate.name) + " (ALLUSERS.DAT record " +
                       std::to_string(duplicate.wildcat_record) + ") is taken by ";
    if (duplicate.first_wildcat_record == 0)
      line += "USERS.DAT record " + std::to_string(duplicate.first_record);
    else
      line += "ALLUSERS.DAT record " + std::to_string(duplicate.first_wildcat_record);
    lines.push_back(line + " " + quoted(duplicate.first_name));
  }
  if (duplicates.size() > lines.size())
    lines.push_back("  and " + std::to_string(duplicates.size() - lines.size()) + " more");
  Failure refusal{FailureKind::duplicate_names};
  refusal.lines = std::move(lines);
  return refusal;
}

}  // namespace keldramo
