/*
 * Judges a snapshot of the user database and gathers where its parts disagree: names held twice,
 * index entries that do not fit the records, and a supplementary file out of step. check_database
 * reads the snapshot and check_snapshot judges it, leaving the rules to the calvex functions and
 * turning their results into Problem values that carry the user's number and name. The totals are
 * then counted from the finished Findings. note_of stands apart: it sums up a journal and uses
 * neither snapshot nor findings.
 */
#include "check/findings.h"

#include <algorithm>
#include <span>
#include <utility>

#include "calvex/index.h"
#include "calvex/journal.h"
#include "calvex/judge.h"
#include "calvex/layout.h"
#include "util/text.h"

namespace keldramo::check {

// Works the key out from the record itself, which is what an index entry is held against. The
// range of n is left to the caller; check_index passes 1 to users.count.
std::uint32_t key_of(const UserTable& users, long n, IndexKind kind) {
  return kind == IndexKind::users ? calvex::name_key_of_user(users.record(n))
                                  : calvex::alias_key_of_user(users.record(n));
}

const char* index_file_name(IndexKind kind) {
  return kind == IndexKind::users ? "USERS.IDX" : "ALIAS.IDX";
}

// Decides both whether an index needs a rebuild and what Findings::repairable counts. A duplicate
// name lies in the user records, not in an index, so it is the one kind that answers no.
bool repairable(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::duplicate_name:
      return false;
    case ProblemKind::index_oversized:
    case ProblemKind::index_trailing_bytes:
    case ProblemKind::index_count:
    case ProblemKind::entry_out_of_order:
    case ProblemKind::entry_past_users:
    case ProblemKind::entry_wrong_key:
    case ProblemKind::entry_repeated:
    case ProblemKind::no_entry:
      return true;
  }
  // Reached only by a value outside the kinds listed, which then counts as not repairable.
  return false;
}

// One repairable problem is enough, and an empty list means no rebuild. `present` is not
// consulted: a missing index counts only through the problems judged for it.
bool IndexFindings::needs_rebuild() const {
  return std::any_of(problems.begin(), problems.end(),
                     [](const Problem& problem) { return repairable(problem.kind); });
}

namespace {

// Keeps the number even where no such record exists: with 10 users, an entry for 12 gives 12 and
// no name. The name is copied because check_database's snapshot is gone by the time its findings
// are read.
UserRef user_ref(const UserTable& users, long n) {
  if (n < 1 || n > users.count) return {n, std::nullopt};
  return {n, std::string(users.name(n))};
}

}  // namespace

namespace {

ProblemKind kind_of(calvex::IndexFault fault) {
  using Fault = calvex::IndexFault;
  // There is no default, so a compiler that warns of unhandled enumerators points here when a
  // fault is added.
  switch (fault) {
    case Fault::oversized:
      return ProblemKind::index_oversized;
    case Fault::trailing_bytes:
      return ProblemKind::index_trailing_bytes;
    case Fault::count:
      return ProblemKind::index_count;
    case Fault::out_of_order:
      return ProblemKind::entry_out_of_order;
    case Fault::past_users:
      return ProblemKind::entry_past_users;
    case Fault::wrong_key:
      return ProblemKind::entry_wrong_key;
    case Fault::repeated:
      return ProblemKind::entry_repeated;
    case Fault::no_entry:
      return ProblemKind::no_entry;
  }
  return ProblemKind::no_entry;
}

// Problems about the file, not about a record, name no user.
bool names_a_user(calvex::IndexFault fault) {
  using Fault = calvex::IndexFault;
  return fault != Fault::oversized && fault != Fault::trailing_bytes && fault != Fault::count;
}

}  // namespace

// Works out the key each record should have, lets judge_index compare them with the entries, and
// translates each fault it reports. A failure to judge is passed on and gives no partial findings.
Result<IndexFindings> check_index(Host& host, const IndexSnapshot& index, const UserTable& users,
                                  IndexKind kind) {
  IndexFindings found;
  found.kind = kind;
  found.present = index.present;
  found.entries = index.count;
  // The keys each record is indexed under, by record number.
  std::vector<std::uint32_t> keys(static_cast<std::size_t>(users.count) + 1, 0);
  // Slot 0 stays unused because records count from 1: 3 users make 4 slots, with 1 to 3 filled.
  for (long n = 1; n <= users.count; ++n)
    keys[static_cast<std::size_t>(n)] = key_of(users, n, kind);
  // An oversized index hands over no entry bytes, but its flag and length still go along for the
  // judging.
  const calvex::IndexRead read{.entries = index.oversized ? ConstBytes{} : index.entries.bytes(),
                               .count = index.count,
                               .trailing_bytes = index.trailing_bytes,
                               .oversized = index.oversized,
                               .length = index.length};
  const Result<std::vector<calvex::IndexProblem>> judged = calvex::judge_index(host, read, keys);
  if (!judged) return judged.failure();
  found.problems.reserve(judged.value().size());
  for (const calvex::IndexProblem& p : judged.value()) {
    Problem problem{.kind = kind_of(p.fault), .count = p.count, .users = p.users};
    // For a fault of the whole file the user stays empty and p.record is not used.
    if (names_a_user(p.fault)) problem.user = user_ref(users, p.record);
    problem.entry = p.entry;
    problem.key = p.key;
    problem.other_key = p.other_key;
    found.problems.push_back(std::move(problem));
  }
  return found;
}

// Positions in `names` start at 0 and records at 1, hence the + 1 on the way back: a pair with
// first 1 and later 4 is reported as user 5, whose name user 2 had first.
Result<std::vector<Problem>> duplicate_names(Host& host, const UserTable& users) {
  std::vector<std::string_view> names;
  names.reserve(static_cast<std::size_t>(users.count));
  for (long n = 1; n <= users.count; ++n) names.push_back(users.name(n));
  const Result<std::vector<calvex::NameTaken>> taken = calvex::names_taken_before(host, names);
  if (!taken) return taken.failure();
  std::vector<Problem> problems;
  problems.reserve(taken.value().size());
  for (const calvex::NameTaken& pair : taken.value())
    problems.push_back({.kind = ProblemKind::duplicate_name,
                        .user = user_ref(users, static_cast<long>(pair.later) + 1),
                        .first = user_ref(users, static_cast<long>(pair.first) + 1)});
  return problems;
}

// Too many records count as one problem, since nothing else was checked. An inconsistent
// supplementary file adds one however much is wrong with it: 2 duplicates, 3 name index problems
// and that file make 6.
long Findings::problems() const {
  if (too_many) return 1;
  long count = static_cast<long>(duplicates.size() + names.problems.size());
  if (aliases) count += static_cast<long>(aliases->problems.size());
  return count + (supplementary.consistent() ? 0 : 1);
}

// Counts as problems() does, but leaves out what a repair cannot mend: of the 6 in that example,
// the 2 duplicates drop out and 4 remain.
long Findings::repairable() const {
  if (too_many) return 0;
  const auto mended = [](const std::vector<Problem>& problems) {
    return static_cast<long>(std::count_if(problems.begin(), problems.end(), [](const Problem& p) {
      // The check:: is needed because inside this method the bare name finds Findings::repairable,
      // which takes no argument.
      return check::repairable(p.kind);
    }));
  };
  long count = mended(duplicates) + mended(names.problems);
  if (aliases) count += mended(aliases->problems);
  return count + (supplementary.consistent() ? 0 : 1);
}

// The first check that fails ends the whole judging with its failure, so a returned Findings is
// complete for the snapshot, or marked too_many.
Result<Findings> check_snapshot(Host& host, const DatabaseSnapshot& snapshot) {
  const UserTable& users = snapshot.users;
  Findings found;
  found.users = users.count;
  found.trailing_bytes = users.trailing_bytes;
  // More records than a database holds were not read: nothing else can be
  // checked against them, and a repair refuses them too.
  if (users.too_many()) {
    found.too_many = true;
    return found;
  }
  found.supplementary = snapshot.supplementary;
  Result<std::vector<Problem>> duplicates = duplicate_names(host, users);
  if (!duplicates) return duplicates.failure();
  found.duplicates = std::move(duplicates.value());
  Result<IndexFindings> names = check_index(host, snapshot.names, users, IndexKind::users);
  if (!names) return names.failure();
  found.names = std::move(names.value());
  // Where no alias index is kept, aliases stays empty and both totals skip it.
  if (snapshot.alias_kept) {
    Result<IndexFindings> aliases = check_index(host, snapshot.aliases, users, IndexKind::alias);
    if (!aliases) return aliases.failure();
    found.aliases = std::move(aliases.value());
  }
  return found;
}

Result<Findings> check_database(const calvex::Tree& tree) {
  const Result<DatabaseSnapshot> snapshot = read_database(tree);
  if (!snapshot) return snapshot.failure();
  return check_snapshot(tree.host(), snapshot.value());
}

// The order of the tests decides: a run under way hides whatever the journal says, and undoing
// comes before the conversion states. Only unfinished and partly carry counts and a directory; a
// journal that fits no case returns the note with its default kind.
JournalNote note_of(const calvex::JournalContent& content, bool running_now) {
  using Kind = JournalNote::Kind;
  const calvex::JournalRecord& record = content.record;
  JournalNote note;
  if (running_now) {
    note.kind = Kind::running_now;
    return note;
  }
  // A conversion kept in part (by a repair) says how many of its users it
  // converted.
  // A tree half put back: the undo run again finishes it.
  if (content.state == calvex::JournalState::undoing) {
    note.kind = Kind::undoing;
    return note;
  }
  // running_now was ruled out above, so a journal still marked running belongs to a run that
  // stopped before its end.
  if (content.state == calvex::JournalState::running)
    note.kind = Kind::unfinished;
  else if (calvex::partly_converted(content))
    note.kind = Kind::partly;
  else
    return note;
  note.users_converted = record.users_written;
  // The number due is the number of name keys in the journal: 100 keys with 40 users written reads
  // as 40 of 100.
  note.users_due = record.name_keys.size();
  note.wildcat_directory = calvex::wildcat_directory_of(record);
  return note;
}

}  // namespace keldramo::check
