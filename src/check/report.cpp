/*
 * Turns a loaded user database into a printed report of what does not agree in it. check_database
 * drives the run: it reads the users, the indexes and the supplementary length through the
 * snapshot functions, then has the problem functions build lines of text and the report functions
 * print and count them. The problem functions return their lines without printing, and
 * print_problems puts the file's name before each. Two totals are kept apart, all problems and
 * those a repair can mend, because only the second decides whether a repair command is suggested.
 */
#include "check/report.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <utility>

#include "calvex/index.h"
#include "calvex/layout.h"
#include "util/shown.h"
#include "util/text.h"

namespace keldramo::check {

namespace {

// Anything past 511 characters is cut off, so text of open length, such as a user's name, is
// appended to the result instead of being passed through the pattern.
std::string format(const char* pattern, auto... values) {
  char line[512];
  std::snprintf(line, sizeof line, pattern, values...);
  return line;
}

// How a problem line names a user: the record number, and the name in
// quotes so that blanks at its ends can be seen.
std::string who(const UserTable& users, long n, bool utf8) {
  // An index entry can carry 0 or a number past the table, and UserTable::name does no range
  // check, so such a number is shown without a name.
  if (n < 1 || n > users.count) return format("record %ld", n);
  return format("record %ld \"", n) + shown(users.name(n), Origin::stored, utf8) + "\"";
}

}  // namespace

// n must lie in 1..users.count: the record is located by arithmetic alone. index_problems tests
// the range before it calls this.
std::uint32_t key_of(const UserTable& users, long n, IndexKind kind) {
  return kind == IndexKind::users ? calvex::name_key_of_user(users.record(n))
                                  : calvex::alias_key_of_user(users.record(n));
}

// Only exactly 1 takes the singular, so 0 gives "0 entries".
std::string count_of(long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Collects every disagreement instead of stopping at the first; a failure is returned only when
// the working memory cannot be had.
Result<std::vector<std::string>> index_problems(Host& host, const IndexSnapshot& index,
                                                const UserTable& users, IndexKind kind,
                                                bool utf8) {
  std::vector<std::string> problems;
  // Its entries were not read: the length alone is the problem.
  if (index.oversized) {
    problems.push_back(format("%lld bytes, more than the %ld entries an index can hold",
                              static_cast<long long>(index.length), calvex::max_record_number));
    // index.count still holds the number worked out from the length while index.entries is empty,
    // so going on to the loop below would read entries that are not in memory.
    return problems;
  }
  const char* keyed_by = kind == IndexKind::users ? "name" : "alias";
  if (index.trailing_bytes != 0)
    problems.push_back(count_of(index.trailing_bytes, "byte", "bytes") +
                       " after the last whole entry");
  // An absent index has count 0 and takes the same path: with 5 users it yields "0 entries for 5
  // users" and then five "no entry" lines, 6 problems in all.
  if (index.count != users.count)
    problems.push_back(count_of(index.count, "entry", "entries") + " for " +
                       count_of(users.count, "user", "users"));

  // Per record: whether an entry names it under its own key (good), and
  // whether one names it under another (which already says it cannot be
  // found).
  Result<Block> good_block = block_of(host, static_cast<std::size_t>(users.count) + 1);
  if (!good_block) return good_block.failure();
  // The extra byte lets a record number serve directly as the position, with slot 0 unused. The
  // zero filling done by block_of is the starting state, "not seen".
  Result<Block> misnamed_block = block_of(host, static_cast<std::size_t>(users.count) + 1);
  if (!misnamed_block) return misnamed_block.failure();
  const Block& good = good_block.value();
  const Block& misnamed = misnamed_block.value();
  for (long i = 1; i <= index.count; ++i) {
    const long n = index.record_number(i);
    const std::uint32_t key = index.key(i);
    // Each key is compared only with the one just before it, and equal keys are in order. Keys 5,
    // 9, 7, 8 give one line, for entry 3, since 8 is then measured against 7. This test stands
    // apart from the chain below, so one entry can produce two lines.
    if (i > 1 && key < index.key(i - 1))
      problems.push_back(who(users, n, utf8) +
                         format(": entry %ld is out of order (key %08X after %08X)", i, key,
                                index.key(i - 1)));
    // The range test has to come first: the branches after it use n as a position in the record
    // table and in the two mark blocks.
    if (n < 1 || n > users.count) {
      problems.push_back(who(users, n, utf8) +
                         format(": entry %ld names a record that USERS.DAT does not hold", i));
    } else if (key != key_of(users, n, kind)) {
      // Only misnamed is marked, not good, so a later entry with the right key for this record is
      // not reported as a second one.
      misnamed.data()[n] = std::byte{1};
      problems.push_back(who(users, n, utf8) +
                         format(": entry %ld has key %08X, not the key of the %s (%08X)", i, key,
                                keyed_by, key_of(users, n, kind)));
    } else if (good.data()[n] != std::byte{0}) {
      problems.push_back(who(users, n, utf8) +
                         format(": entry %ld names the record a second time", i));
    } else {
      // The first matching entry sets the mark and later ones find it set: a record named by three
      // matching entries gives two "second time" lines.
      good.data()[n] = std::byte{1};
    }
  }
  // Runs after all entries have been seen, since an entry for any record may stand anywhere in the
  // file.
  for (long n = 1; n <= users.count; ++n) {
    if (good.data()[n] == std::byte{0} && misnamed.data()[n] == std::byte{0})
      problems.push_back(who(users, n, utf8) + ": no entry");
  }
  return problems;
}

namespace {

// Orders names as equal_ignoring_case matches them: ASCII letters folded,
// every other byte as it is.
bool name_before(std::string_view a, std::string_view b) {
  // The casts make bytes above 127 sort after ASCII whether or not char is signed. What matters to
  // duplicate_names is that names equal_ignoring_case calls equal end up next to each other.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(to_lower(x)) < static_cast<unsigned char>(to_lower(y));
  });
}

}  // namespace

// Sorting record numbers by name brings equal names together, so one pass over neighbours finds
// them without comparing every pair of users.
Result<std::vector<std::string>> duplicate_names(Host& host, const UserTable& users, bool utf8) {
  // The record numbers sorted by name, equal names in record order: each
  // run of equal names starts with the first record that has the name.
  const auto count = static_cast<std::size_t>(users.count);
  // The numbers live in a block from the host so that running out of memory here comes back as a
  // failure the caller can pass on.
  Result<Block> order_block = block_of(host, count * sizeof(long));
  if (!order_block) return order_block.failure();
  const std::span<long> order(reinterpret_cast<long*>(order_block.value().data()), count);
  for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<long>(i) + 1;
  // Stability keeps the rising record numbers within a run of equal names; without it order[run]
  // need not be the first holder of the name.
  std::stable_sort(order.begin(), order.end(),
                   [&](long a, long b) { return name_before(users.name(a), users.name(b)); });

  std::vector<std::pair<long, long>> later_and_first;
  // Records 1 to 5 named Ann, Bob, ANN, bob, ann are ordered 1, 3, 5, 2, 4. The runs give the
  // pairs (3,1), (5,1) and (4,2): each later record is paired with the first of its run, not with
  // its neighbour.
  for (std::size_t run = 0; run < count;) {
    std::size_t end = run + 1;
    while (end < count && equal_ignoring_case(users.name(order[run]), users.name(order[end]))) {
      later_and_first.emplace_back(order[end], order[run]);
      ++end;
    }
    run = end;
  }
  // The pairs come out in name order; sorting by the later record restores record order, in the
  // example (3,1), (4,2), (5,1).
  std::sort(later_and_first.begin(), later_and_first.end());
  std::vector<std::string> problems;
  problems.reserve(later_and_first.size());
  for (const auto& [later, first] : later_and_first)
    problems.push_back(who(users, later, utf8) + ": the same name as " + who(users, first, utf8));
  return problems;
}

std::string records_due(const SupplementarySnapshot& supplementary) {
  return count_of(supplementary.users, "record", "records") + " of " +
         count_of(static_cast<long>(supplementary.record_size), "byte", "bytes");
}

// The length test comes before the presence test because a missing file counts as length 0 and is
// consistent when nothing is due. With 7 users and 22-byte records 154 bytes are due: a file of
// 150 gives "150 bytes, not the 154 of 7 records of 22 bytes".
std::string supplementary_problem(const SupplementarySnapshot& supplementary) {
  if (supplementary.consistent()) return {};
  const std::string records = records_due(supplementary);
  if (!supplementary.present)
    return format("not there, not the %lld bytes of ", static_cast<long long>(supplementary.due())) +
           records;
  return count_of(static_cast<long>(supplementary.length), "byte", "bytes") +
         format(", not the %lld of ", static_cast<long long>(supplementary.due())) + records;
}

namespace {

// The problem lines of one file, each after the file's name; past the
// first problem_lines_shown of them, one line counts the rest.
void print_problems(std::FILE* out, const char* file, const std::vector<std::string>& problems) {
  // With 23 problems, 20 are printed and the closing line reads "... and 3 more problems".
  const std::size_t shown_lines = std::min(problems.size(), problem_lines_shown);
  for (std::size_t i = 0; i < shown_lines; ++i)
    std::fprintf(out, "%s: %s\n", file, problems[i].c_str());
  if (problems.size() > shown_lines)
    std::fprintf(out, "%s: ... and %s\n", file,
                 count_of(static_cast<long>(problems.size() - shown_lines), "more problem",
                          "more problems")
                     .c_str());
}

// Prints the entry count, the problems and a verdict, and returns the full number of problems,
// including those print_problems left out.
Result<long> report_index(Host& host, const std::string& file_name, const IndexSnapshot& index,
                          const UserTable& users, IndexKind kind, bool utf8, std::FILE* out) {
  const char* name = file_name.c_str();
  if (index.present)
    std::fprintf(out, "%s: %s\n", name, count_of(index.count, "entry", "entries").c_str());
  else
    std::fprintf(out, "%s: not there\n", name);
  const Result<std::vector<std::string>> problems = index_problems(host, index, users, kind, utf8);
  if (!problems) return problems.failure();
  print_problems(out, name, problems.value());
  const long count = static_cast<long>(problems.value().size());
  if (count == 0)
    std::fprintf(out, "%s: consistent\n", name);
  else
    std::fprintf(out, "%s: %s\n", name, count_of(count, "problem", "problems").c_str());
  return count;
}

// Returns 0 or 1, as only the length is judged; an empty problem text is the sign that it is
// right.
long report_supplementary(const SupplementarySnapshot& supplementary, std::FILE* out) {
  const std::string problem = supplementary_problem(supplementary);
  if (!problem.empty()) {
    std::fprintf(out, "USERS.SUP: %s\n", problem.c_str());
    return 1;
  }
  if (!supplementary.present)
    std::fprintf(out, "USERS.SUP: not there, consistent\n");
  else
    std::fprintf(out, "USERS.SUP: %s, consistent\n", records_due(supplementary).c_str());
  return 0;
}

// Prints a remark only: these bytes do not enter the problem totals, unlike the trailing bytes of
// an index, which index_problems counts.
void print_trailing_bytes(const UserTable& users, std::FILE* out) {
  if (users.trailing_bytes != 0)
    std::fprintf(out, "USERS.DAT: %s after the last user, not a user\n",
                 count_of(users.trailing_bytes, "byte", "bytes").c_str());
}

// The directory as a shell takes it back: quoted when it holds anything
// but the characters of a plain path, and after "--" when it would pass
// for an option.
std::string shell_word(std::string_view text) {
  // An empty text is not plain, so it becomes '' and still reaches the command as an argument. A
  // backslash is not in the list either and leads to quoting.
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-./:@%+=,").find(c) != std::string_view::npos;
  });
  std::string word;
  // The "-- " stays outside the quotes so that the shell passes it as a word of its own.
  if (!text.empty() && text.front() == '-') word = "-- ";
  if (plain) return word + std::string(text);
  word += '\'';
  for (const char c : text) {
    // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote is
    // added and the quoting is opened again: it's becomes 'it'\''s'.
    if (c == '\'') word += "'\\''";
    else word += c;
  }
  return word + '\'';
}

}  // namespace

// All reading and the search for duplicates come before the first printed line, so a failure there
// leaves no half report. Only a memory failure in report_index can still come after printing has
// begun.
Result<long> check_database(const calvex::Tree& tree, const ReportOptions& options,
                            std::FILE* out) {
  const Result<bool> alias_kept = alias_index_kept(tree);
  if (!alias_kept) return alias_kept.failure();
  const Result<UserTable> read_users = read_user_table(tree);
  if (!read_users) return read_users.failure();
  const UserTable& users = read_users.value();
  // More records than a database holds were not read: nothing else can be
  // checked against them, and a repair refuses them too.
  if (users.too_many()) {
    std::fprintf(out, "Users: %ld\n", users.count);
    print_trailing_bytes(users, out);
    std::fprintf(out, "USERS.DAT: more users than the %ld an index can name\n",
                 calvex::max_record_number);
    std::fprintf(out, "Problems found: 1\n");
    return 1;
  }
  const Result<IndexSnapshot> names = read_index(tree.users_index_file());
  if (!names) return names.failure();
  // Starts as an absent, empty index so that the failure test below also passes when no alias
  // index is kept and nothing is read.
  Result<IndexSnapshot> aliases = IndexSnapshot{};
  if (alias_kept.value()) aliases = read_index(tree.alias_index_file());
  if (!aliases) return aliases.failure();
  const Result<SupplementarySnapshot> supplementary = read_supplementary(tree, users.count);
  if (!supplementary) return supplementary.failure();
  Host& host = tree.host();
  const Result<std::vector<std::string>> duplicates =
      duplicate_names(host, users, options.utf8);
  if (!duplicates) return duplicates.failure();

  long problems = 0;
  std::fprintf(out, "Users: %ld\n", users.count);
  print_trailing_bytes(users, out);
  print_problems(out, "USERS.DAT", duplicates.value());
  // Duplicate names go into the total but not into repairable, so a database whose only problems
  // are duplicates gets no repair command.
  problems += static_cast<long>(duplicates.value().size());

  // What --repair mends: the indexes and the length of USERS.SUP.
  long repairable = 0;
  const Result<long> name_problems = report_index(host, "USERS.IDX", names.value(), users,
                                                  IndexKind::users, options.utf8, out);
  if (!name_problems) return name_problems.failure();
  repairable += name_problems.value();
  if (alias_kept.value()) {
    const Result<long> alias_problems = report_index(host, "ALIAS.IDX", aliases.value(), users,
                                                     IndexKind::alias, options.utf8, out);
    if (!alias_problems) return alias_problems.failure();
    repairable += alias_problems.value();
  } else {
    std::fprintf(out, "ALIAS.IDX: not kept by this system\n");
  }
  repairable += report_supplementary(supplementary.value(), out);
  // With 2 duplicate names, 3 index problems and a wrong supplementary length, repairable is 4 and
  // the total is 6.
  problems += repairable;
  if (problems == 0)
    std::fprintf(out, "Consistent\n");
  else
    std::fprintf(out, "Problems found: %ld\n", problems);
  // A repair refuses a USERS.DAT past what an index can name. After a
  // repair, what is still to mend changed meanwhile: repairing again is
  // the way then too.
  if (repairable != 0 && options.repair_hint)
    std::fprintf(out, "Repair with: keldramo-check --repair %s\n",
                 shown(shell_word(options.directory), Origin::path, options.utf8).c_str());
  return problems;
}

}  // namespace keldramo::check
