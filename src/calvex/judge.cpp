#include "calvex/judge.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "calvex/database.h"
#include "calvex/index.h"
#include "calvex/layout.h"
#include "calvex/record_file.h"
#include "host/block.h"
#include "util/text.h"

namespace keldramo::calvex {

namespace {

// Whether the command reads or rewrites a file whole, so that its length
// past its format's bound is a refusal. The check and the repair tell an
// oversized index or a USERS.SUP of the wrong length as a problem of their
// own (the repair mends it), and an undo cuts both back to what its journal
// says.
bool bounds_refuse(Command command) {
  return command == Command::convert || command == Command::resume;
}

// One file as the judge found it: there or not, and its length.
struct Looked {
  bool missing = false;
  std::int64_t length = 0;
  std::string host_path;
};

// Opens the file read-only, as a stranger's: what stands in its place is
// judged before anything of it is read.
Result<Looked> look_at(const RecordFile& named, Judgement& judgement) {
  RecordFile file = named.with_record_size(named.record_size());
  Looked looked;
  bool missing = false;
  if (Status opened = file.open_existing_for_reading(missing); !opened) {
    const Failure& failure = opened.failure();
    // Refused at its open for what stands there: no wait mends it.
    if (failure.kind == FailureKind::open && stands_in_place_of_file(failure.error)) {
      judgement.findings.push_back(
          {Rule::not_a_file, file.name(), failure.host_path, failure.error});
      looked.missing = true;
      return looked;
    }
    return failure;
  }
  looked.host_path = file.host_path();
  if (missing) {
    looked.missing = true;
    // A link left in its place, leading nowhere, is no missing file: a
    // command that made the file would follow it out of the tree, and one
    // that only reads would take it for an empty one. Every command tells it
    // as the run does.
    if (file.access().host().check_writable(file.path()) == ELOOP)
      judgement.findings.push_back({Rule::link_where_made, file.name(), looked.host_path, ELOOP});
    return looked;
  }
  const Result<std::int64_t> length = file.length();
  if (!length) return length.failure();
  looked.length = length.value();
  return looked;
}

void judge_bound(const Looked& looked, std::uint64_t largest, const RecordFile& file,
                 Judgement& judgement) {
  if (!looked.missing && static_cast<std::uint64_t>(looked.length) > largest)
    judgement.findings.push_back({Rule::past_its_limit, file.name(), looked.host_path});
}

}  // namespace

bool stands_in_place_of_file(int error) {
  return error == ENODEV || error == EISDIR || error == ELOOP;
}

Result<Judgement> judge_tree(const Tree& tree, Command command) {
  Judgement judgement;
  // The system file first. A directory that holds none is no Calvex tree:
  // the command's own start-up says so, with the hint of what was given.
  const RecordFile system_file(tree.access(), tree.path(files::system_data), "SYSDAT1.DAT",
                               sysdat::record_size);
  const Result<Looked> system = look_at(system_file, judgement);
  if (!system) return system.failure();
  if (system.value().missing) return judgement;
  const bool bounded = bounds_refuse(command);

  const RecordFile user_file = tree.user_file();
  const Result<Looked> users = look_at(user_file, judgement);
  if (!users) return users.failure();
  if (bounded && !users.value().missing &&
      users.value().length / static_cast<std::int64_t>(user::record_size) > max_record_number)
    judgement.findings.push_back(
        {Rule::too_many_users, "USERS.DAT", users.value().host_path, 0,
         static_cast<long>(users.value().length / static_cast<std::int64_t>(user::record_size))});
  // A look or a repair has no users to judge anything by.
  const bool checking = command == Command::look || command == Command::repair;
  if (checking && users.value().missing && judgement.sound()) {
    judgement.findings.push_back(
        {Rule::users_missing, "USERS.DAT", users.value().host_path, ENOENT});
    return judgement;
  }

  // The conference and file-area files size every supplementary record,
  // counted as the start-up counts them; a look or a repair, which create
  // neither, refuses a missing one rather than count it as none.
  const WhenMissing when_missing = checking ? WhenMissing::refuse : WhenMissing::note;
  const Result<SupplementaryParts> parts = count_supplementary_parts(tree, true, when_missing);
  if (!parts) {
    const Failure& failure = parts.failure();
    if (failure.kind == FailureKind::damaged)
      judgement.findings.push_back({Rule::past_its_limit, failure.file, failure.host_path});
    else if (failure.kind == FailureKind::open && failure.error == ELOOP)
      judgement.findings.push_back({Rule::link_where_made, failure.file, failure.host_path, ELOOP});
    else if (failure.kind == FailureKind::open && stands_in_place_of_file(failure.error))
      judgement.findings.push_back(
          {Rule::not_a_file, failure.file, failure.host_path, failure.error});
    else if (failure.kind == FailureKind::open && failure.error == ENOENT)
      judgement.findings.push_back({Rule::part_missing, failure.file, failure.host_path, ENOENT});
    else
      return failure;
    // The other of the two is not counted past the first that fails.
    return judgement;
  }

  // Both indexes, whether or not the system keeps ALIAS.IDX: a run keeps
  // each whole in its journal, and saves both.
  bool named = false;
  const RecordFile indexes[] = {tree.users_index_file(), tree.alias_index_file()};
  for (const RecordFile& index : indexes) {
    const Result<Looked> looked = look_at(index, judgement);
    if (!looked) return looked.failure();
    if (bounded) judge_bound(looked.value(), largest_index_file, index, judgement);
    named = named || looked.value().length > 0;
  }
  const RecordFile supplementary_file = tree.supplementary_file(1);
  const Result<Looked> supplementary = look_at(supplementary_file, judgement);
  if (!supplementary) return supplementary.failure();
  if (bounded)
    judge_bound(supplementary.value(), largest_supplementary_file, supplementary_file, judgement);
  named = named || supplementary.value().length > 0;

  // A run makes a missing MCONF.DAT or FAREA.DAT empty and counts it as
  // none. Where USERS.SUP holds more than the users there take at the size
  // so counted, its records were sized by the file that is gone: the run's
  // records, at the smaller size, would land on those of the users there.
  const std::uint32_t parts_missing = parts.value().missing;
  const auto users_there = static_cast<std::uint64_t>(users.value().length) / user::record_size;
  if (bounded && parts_missing != 0 && !supplementary.value().missing &&
      static_cast<std::uint64_t>(supplementary.value().length) >
          users_there * parts.value().record_size())
    judgement.findings.push_back(
        {Rule::part_missing_sized,
         (parts_missing & created_conferences) != 0 ? "MCONF.DAT" : "FAREA.DAT",
         parts.value().first_missing_path, ENOENT});

  // The users the indexes and USERS.SUP name are gone with USERS.DAT: a run
  // would count none, and write its own over theirs.
  if (bounded && users.value().missing && named &&
      std::none_of(judgement.findings.begin(), judgement.findings.end(),
                   [](const Finding& f) { return f.file == "USERS.DAT"; }))
    judgement.findings.push_back(
        {Rule::users_missing, "USERS.DAT", users.value().host_path, ENOENT});
  return judgement;
}

Failure failure_of(const Finding& finding) {
  switch (finding.rule) {
    case Rule::not_a_file:
      return Failure{FailureKind::open, finding.file, finding.host_path, finding.error};
    case Rule::link_where_made:
      return Failure{FailureKind::open, finding.file, finding.host_path, ELOOP};
    case Rule::past_its_limit:
      return Failure{FailureKind::damaged, finding.file, finding.host_path};
    case Rule::too_many_users:
      return too_many_existing(finding.records);
    case Rule::users_missing:
      return Failure{FailureKind::open, "USERS.DAT", finding.host_path, ENOENT};
    case Rule::part_missing:
      return Failure{FailureKind::open, finding.file, finding.host_path, ENOENT};
    case Rule::part_missing_sized: {
      Failure failure{FailureKind::open, finding.file, finding.host_path, ENOENT};
      failure.reason = "not there, while USERS.SUP holds records it sized";
      return failure;
    }
  }
  return Failure{FailureKind::open, finding.file, finding.host_path};
}

}  // namespace keldramo::calvex

namespace keldramo::calvex {

namespace {

Result<Block> zeroed_block(Host& host, std::size_t size) {
  std::optional<Block> block = Block::allocate(host, size);
  if (!block) return Failure{FailureKind::memory};
  return std::move(*block);
}

}  // namespace

Result<std::vector<IndexProblem>> judge_index(Host& host, const IndexRead& index,
                                              std::span<const std::uint32_t> keys) {
  const long users = keys.empty() ? 0 : static_cast<long>(keys.size()) - 1;
  std::vector<IndexProblem> problems;
  // Its entries were not read: the length alone is the problem.
  if (index.oversized) {
    problems.push_back({.fault = IndexFault::oversized, .count = index.length});
    return problems;
  }
  if (index.trailing_bytes != 0)
    problems.push_back({.fault = IndexFault::trailing_bytes, .count = index.trailing_bytes});
  if (index.count != users)
    problems.push_back({.fault = IndexFault::count, .count = index.count, .users = users});

  // Per record: whether an entry names it under its own key (good), and
  // whether one names it under another (which already says it cannot be
  // found).
  Result<Block> good_block = zeroed_block(host, static_cast<std::size_t>(users) + 1);
  if (!good_block) return good_block.failure();
  Result<Block> misnamed_block = zeroed_block(host, static_cast<std::size_t>(users) + 1);
  if (!misnamed_block) return misnamed_block.failure();
  std::byte* const good = good_block.value().data();
  std::byte* const misnamed = misnamed_block.value().data();
  std::uint32_t previous = 0;
  for (long i = 1; i <= index.count; ++i) {
    const IndexEntry entry = index_entry_at(index.entries, i);
    const long n = entry.record_number;
    if (i > 1 && entry.key < previous)
      problems.push_back({.fault = IndexFault::out_of_order,
                          .record = n,
                          .entry = i,
                          .key = entry.key,
                          .other_key = previous});
    previous = entry.key;
    if (n < 1 || n > users) {
      problems.push_back({.fault = IndexFault::past_users, .record = n, .entry = i});
      continue;
    }
    const auto at = static_cast<std::size_t>(n);
    if (const std::uint32_t due = keys[at]; entry.key != due) {
      misnamed[at] = std::byte{1};
      problems.push_back({.fault = IndexFault::wrong_key,
                          .record = n,
                          .entry = i,
                          .key = entry.key,
                          .other_key = due});
    } else if (good[at] != std::byte{0}) {
      problems.push_back({.fault = IndexFault::repeated, .record = n, .entry = i});
    } else {
      good[at] = std::byte{1};
    }
  }
  for (long n = 1; n <= users; ++n) {
    const auto at = static_cast<std::size_t>(n);
    if (good[at] == std::byte{0} && misnamed[at] == std::byte{0})
      problems.push_back({.fault = IndexFault::no_entry, .record = n});
  }
  return problems;
}

bool index_saves_wrong(const std::vector<IndexProblem>& problems) {
  return std::any_of(problems.begin(), problems.end(), [](const IndexProblem& problem) {
    return problem.fault != IndexFault::out_of_order;
  });
}

namespace {

// Orders names as equal_ignoring_case matches them: ASCII letters folded,
// every other byte as it is.
bool name_before(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(to_lower(x)) < static_cast<unsigned char>(to_lower(y));
  });
}

}  // namespace

Result<std::vector<NameTaken>> names_taken_before(Host& host,
                                                  std::span<const std::string_view> names) {
  // The places sorted by name, equal names in place order: each run of
  // equal names starts with the first place that has the name.
  const std::size_t count = names.size();
  Result<Block> order_block = zeroed_block(host, count * sizeof(std::size_t));
  if (!order_block) return order_block.failure();
  const std::span<std::size_t> order(reinterpret_cast<std::size_t*>(order_block.value().data()),
                                     count);
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return name_before(names[a], names[b]); });
  std::vector<NameTaken> taken;
  for (std::size_t run = 0; run < count;) {
    std::size_t end = run + 1;
    while (end < count && equal_ignoring_case(names[order[run]], names[order[end]])) {
      taken.push_back({order[end], order[run]});
      ++end;
    }
    run = end;
  }
  std::sort(taken.begin(), taken.end(),
            [](const NameTaken& a, const NameTaken& b) { return a.later < b.later; });
  return taken;
}

bool partly_converted(const JournalContent& journal) {
  const JournalRecord& record = journal.record;
  return journal.state == JournalState::complete && record.progress_known &&
         record.users_written < record.name_keys.size();
}

}  // namespace keldramo::calvex
