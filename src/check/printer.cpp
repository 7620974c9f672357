/*
 * Turns what the check and the repair found into the lines the sysop reads. report() goes through
 * the findings file by file: index() prints one index and hands its problems to problems(), which
 * words each one with problem_text() and who(). The repair methods each print the outcome of one
 * step. Everything goes to out_ except what refused() and waiting() write to the stream they are
 * given. Stored names and typed paths pass through shown() with utf8_, and the commands to run
 * next are worded in check/hints.h.
 */
#include "check/printer.h"

#include <algorithm>
#include <string_view>

#include "calvex/layout.h"
#include "check/hints.h"
#include "check/list.h"
#include "util/shown.h"
#include "util/text.h"

#ifndef KELDRAMO_VERSION
#error "KELDRAMO_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace keldramo::check {

namespace {

// The values go through C varargs, so each must have exactly the type its pattern names, hence the
// casts to long long at the calls. Text past 511 characters is cut off, which is why names and
// other strings of open length are appended to the result instead of being passed in.
std::string format(const char* pattern, auto... values) {
  char line[512];
  std::snprintf(line, sizeof line, pattern, values...);
  return line;
}

// "1 entry", "7 entries".
std::string count_of(long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "7 records of 22 bytes": what USERS.SUP must hold.
std::string records_due(const SupplementarySnapshot& supplementary) {
  return count_of(supplementary.users, "record", "records") + " of " +
         count_of(static_cast<long>(supplementary.record_size), "byte", "bytes");
}

// The problem of USERS.SUP's length; empty when it has none.
std::string supplementary_problem(const SupplementarySnapshot& supplementary) {
  // consistent() can also hold for a file that is not there; report() has its own lines for that
  // case.
  if (supplementary.consistent()) return {};
  const std::string records = records_due(supplementary);
  if (!supplementary.present)
    return format("not there, not the %lld bytes of ",
                  static_cast<long long>(supplementary.due())) +
           records;
  // With 150 bytes on disk and 7 records of 22 bytes due, this reads "150 bytes, not the 154 of 7
  // records of 22 bytes".
  return count_of(static_cast<long>(supplementary.length), "byte", "bytes") +
         format(", not the %lld of ", static_cast<long long>(supplementary.due())) + records;
}

}  // namespace

// Adds no newline: the text must bring its own.
void Printer::help(const char* text) const { std::fputs(text, out_); }

void Printer::failure(const Failure& failure, const std::string& hint) const {
  std::fputs(report_of(failure, utf8_, {}, hint).c_str(), out_);
}

void Printer::version() const { std::fputs("keldramo-check " KELDRAMO_VERSION "\n", out_); }

void Printer::refused(const std::string& complaint, std::FILE* err) const {
  std::fprintf(err, "%s\n%s\n", shown(complaint, Origin::path, utf8_).c_str(),
               help_pointer().c_str());
}

// out_ is flushed first so that lines already printed appear before this notice when both streams
// reach the same terminal; err is flushed so that the notice is seen while the wait still lasts.
void Printer::waiting(std::string_view host_path, unsigned seconds_left, std::FILE* err) const {
  std::fflush(out_);
  std::fprintf(err, "%s\n",
               waiting_line(shown(last_path_part(host_path), Origin::path, utf8_), seconds_left)
                   .c_str());
  std::fflush(err);
}

// How a problem line names a user: the record number, and the name in
// quotes so that blanks at its ends can be seen.
std::string Printer::who(const UserRef& user) const {
  // Without a name the record is one USERS.DAT does not hold, so its number is all there is to
  // show.
  if (!user.name) return format("record %ld", user.record);
  return format("record %ld \"", user.record) + shown(*user.name, Origin::stored, utf8_) + "\"";
}

// `kind` matters only to entry_wrong_key, which says whether the key comes from the name or the
// alias. A ProblemKind without a case here would print as a file name with nothing after it.
std::string Printer::problem_text(const Problem& problem, IndexKind kind) const {
  const char* keyed_by = kind == IndexKind::users ? "name" : "alias";
  switch (problem.kind) {
    case ProblemKind::duplicate_name:
      return who(problem.user) + ": the same name as " + who(problem.first);
    case ProblemKind::index_oversized:
      // The two numbers differ in unit: count is the file's size in bytes, the limit is a number
      // of entries.
      return format("%lld bytes, more than the %ld entries an index can hold",
                    static_cast<long long>(problem.count), calvex::max_record_number);
    case ProblemKind::index_trailing_bytes:
      return count_of(static_cast<long>(problem.count), "byte", "bytes") +
             " after the last whole entry";
    case ProblemKind::index_count:
      return count_of(static_cast<long>(problem.count), "entry", "entries") + " for " +
             count_of(problem.users, "user", "users");
    case ProblemKind::entry_out_of_order:
      // Keys are padded to eight hex digits, so 0x1A2B prints as 00001A2B and two keys can be
      // compared digit by digit.
      return who(problem.user) + format(": entry %ld is out of order (key %08X after %08X)",
                                        problem.entry, problem.key, problem.other_key);
    case ProblemKind::entry_past_users:
      return who(problem.user) +
             format(": entry %ld names a record that USERS.DAT does not hold", problem.entry);
    case ProblemKind::entry_wrong_key:
      return who(problem.user) + format(": entry %ld has key %08X, not the key of the %s (%08X)",
                                        problem.entry, problem.key, keyed_by, problem.other_key);
    case ProblemKind::entry_repeated:
      return who(problem.user) +
             format(": entry %ld names the record a second time", problem.entry);
    case ProblemKind::no_entry:
      return who(problem.user) + ": no entry";
  }
  return {};
}

// The problem lines of one file, each after the file's name; past the
// first problem_lines_shown of them, one line counts the rest.
void Printer::problems(const char* file, const std::vector<Problem>& problems,
                       IndexKind kind) const {
  // Were the limit 20, 23 problems would give 20 lines and then "... and 3 more problems", while
  // exactly 20 would give no closing line.
  const std::size_t shown_lines = std::min(problems.size(), problem_lines_shown);
  for (std::size_t i = 0; i < shown_lines; ++i)
    std::fprintf(out_, "%s: %s\n", file, problem_text(problems[i], kind).c_str());
  if (problems.size() > shown_lines)
    std::fprintf(
        out_, "%s: ... and %s\n", file,
        count_of(static_cast<long>(problems.size() - shown_lines), "more problem", "more problems")
            .c_str());
}

void Printer::index(const IndexFindings& index) const {
  const char* name = index_file_name(index.kind);
  // Counts every problem, including those problems() leaves out past its limit, so the closing
  // line gives the true total.
  const auto count = static_cast<long>(index.problems.size());
  // A file that is not there is named so, never called consistent: where
  // nothing is wrong, no user needs it yet.
  if (!index.present && count == 0) {
    std::fprintf(out_, "%s: not there; none is needed while USERS.DAT holds no user\n", name);
    return;
  }
  // A missing file that does have problems gets here: it is named as not there, then its problems
  // and their count follow.
  if (index.present)
    std::fprintf(out_, "%s: %s\n", name, count_of(index.entries, "entry", "entries").c_str());
  else
    std::fprintf(out_, "%s: not there\n", name);
  problems(name, index.problems, index.kind);
  if (count == 0)
    std::fprintf(out_, "%s: consistent\n", name);
  else
    std::fprintf(out_, "%s: %s\n", name, count_of(count, "problem", "problems").c_str());
}

void Printer::report(const Findings& findings, bool repair_hint, bool verdict) const {
  std::fprintf(out_, "Users: %ld\n", findings.users);
  if (findings.trailing_bytes != 0)
    std::fprintf(out_, "USERS.DAT: %s after the last user, not a user\n",
                 count_of(findings.trailing_bytes, "byte", "bytes").c_str());
  // Past the limit nothing else was checked, so the other fields say nothing about the files;
  // printed, a default IndexFindings would pass for an index that is not there.
  if (findings.too_many) {
    std::fprintf(out_, "USERS.DAT: more users than the %ld an index can name\n",
                 calvex::max_record_number);
  } else {
    // The index kind only fills the parameter: a duplicate_name line does not use it.
    problems("USERS.DAT", findings.duplicates, IndexKind::users);
    index(findings.names);
    if (findings.aliases)
      index(*findings.aliases);
    else
      std::fputs("ALIAS.IDX: not kept by this system\n", out_);
    // A problem is looked for first, so the two "not there" lines below are reached only when the
    // missing file is no fault: there are no users, or their records have no bytes.
    const std::string problem = supplementary_problem(findings.supplementary);
    if (!problem.empty())
      std::fprintf(out_, "USERS.SUP: %s\n", problem.c_str());
    else if (!findings.supplementary.present && findings.supplementary.users == 0)
      std::fputs("USERS.SUP: not there; none is needed while USERS.DAT holds no user\n", out_);
    else if (!findings.supplementary.present)
      std::fprintf(out_, "USERS.SUP: not there; none is needed, its %s having no bytes\n",
                   count_of(findings.supplementary.users, "record", "records").c_str());
    else
      std::fprintf(out_, "USERS.SUP: %s, consistent\n",
                   records_due(findings.supplementary).c_str());
  }
  // From here on this total hides the method problems(). Trailing bytes are not in it, so a report
  // that mentions them can still end in "Consistent".
  const long problems = findings.problems();
  // Without a verdict the repair command and the step for duplicate names are left out too.
  if (!verdict) return;
  if (problems == 0)
    std::fputs("Consistent\n", out_);
  else
    std::fprintf(out_, "Problems found: %ld\n", problems);
  // A repair refuses a USERS.DAT past what an index can name. After a
  // repair, what is still to mend changed meanwhile: repairing again is
  // the way then too.
  if (findings.repairable() != 0 && repair_hint)
    std::fprintf(out_, "Repair with: %s\n", repair_command(directory_, utf8_).c_str());
  // No repair chooses which of two users keeps a name: the sysop does.
  if (!findings.duplicates.empty() && !findings.too_many)
    std::fprintf(out_, "%s\n", duplicates_step(directory_, utf8_).c_str());
}

void Printer::journal(const JournalNote& note) const {
  // Only the first line carries the file's name; the ways on that journal_text() adds follow on
  // lines of their own. An empty text prints nothing at all.
  if (const std::string text = journal_text(note, directory_, utf8_); !text.empty())
    std::fprintf(out_, "KELDRAMO.JNL: %s\n", text.c_str());
}

void Printer::cut(const CutDone& done) const {
  switch (done.kind) {
    case CutDone::Kind::nothing:
      break;
    case CutDone::Kind::changed:
      std::fputs("USERS.DAT: left as it is, since it changed during the repair\n", out_);
      break;
    case CutDone::Kind::cut:
      // Three records cut after record 40 were records 41 to 43.
      std::fprintf(out_,
                   "USERS.DAT: %s after record %ld, places of the conversion that did not finish "
                   "that a power cut left never written, cut away\n",
                   count_of(done.records, "record", "records").c_str(), done.after);
      break;
  }
}

void Printer::nothing_repaired() const {
  std::fprintf(out_, "USERS.DAT: more users than the %ld an index can name; nothing repaired\n",
               calvex::max_record_number);
}

void Printer::index_repair(const IndexRepair& done) const {
  const char* name = index_file_name(done.kind);
  // Tested before `rebuilt`, so that an index left alone because USERS.DAT changed is not reported
  // as consistent.
  if (done.changed) {
    std::fprintf(out_, "%s: left as it is, since USERS.DAT changed during the repair\n", name);
    return;
  }
  if (!done.rebuilt) {
    std::fprintf(out_, "%s: consistent, left as it is\n", name);
    return;
  }
  // For example "USERS.IDX: 2 problems, rebuilt from USERS.DAT with 7 entries (it held 5)".
  std::fprintf(out_, "%s: %s, rebuilt from USERS.DAT with %s (it held %ld)\n", name,
               count_of(done.problems, "problem", "problems").c_str(),
               count_of(done.entries, "entry", "entries").c_str(), done.held);
}

void Printer::supplementary_repair(const SupplementaryRepair& done) const {
  using Kind = SupplementaryRepair::Kind;
  // The snapshot is from before the repair: its length is the old size, and due() is the size the
  // file was brought to. A file of 150 bytes with 154 due reads as padded to 154, one of 160 as
  // cut to 154.
  const SupplementarySnapshot& sup = done.before;
  const auto due = static_cast<unsigned long long>(sup.due());
  const std::string length = count_of(static_cast<long>(sup.length), "byte", "bytes");
  const std::string records = records_due(sup);
  switch (done.kind) {
    case Kind::consistent:
      std::fputs("USERS.SUP: consistent, left as it is\n", out_);
      break;
    case Kind::changed:
      std::fputs("USERS.SUP: left as it is, since USERS.DAT changed during the repair\n", out_);
      break;
    case Kind::made:
      std::fprintf(out_, "USERS.SUP: not there, made with %llu zero bytes (%s)\n", due,
                   records.c_str());
      break;
    case Kind::padded:
      std::fprintf(out_, "USERS.SUP: %s, padded with zero bytes to %llu (%s)\n", length.c_str(),
                   due, records.c_str());
      break;
    case Kind::cut:
      std::fprintf(out_, "USERS.SUP: %s, cut to %llu (%s)\n", length.c_str(), due, records.c_str());
      break;
  }
}

void Printer::list(const std::vector<ListedUser>& users, ListFormat format) const {
  // utf8_ affects the text format only; CSV and JSON come out as UTF-8 whatever the terminal
  // takes.
  print_user_list(users, format, utf8_, out_);
}

}  // namespace keldramo::check
