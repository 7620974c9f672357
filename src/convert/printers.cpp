/*
 * Turns the calls a run makes as it goes into lines on the output, with one printer for a real run
 * and one for a dry run. Both share the base printer's stream, its options and the time of the
 * last timed flush. Names and paths pass through shown() on their way into a line, and the longer
 * sentences also through line(), which wraps them. The functions at the end need no printer: they
 * take the stream or return the text, so they also serve when no run got under way or its output
 * was lost.
 */
#include "convert/printers.h"

#include <cinttypes>
#include <vector>

#include "convert/hints.h"
#include "util/shown.h"
#include "util/text.h"

namespace keldramo {

namespace {

// Output is flushed at least this often while the run works.
constexpr std::uint64_t flush_interval_ms = 250;

// A size as a sysop reads it: bytes below a KiB, else KiB, MiB or GiB to
// one decimal (the units of 1,024).
std::string size_text(std::uint64_t bytes) {
  // Exactly 1 takes the singular; 0 reads "0 bytes" and 1023 reads "1023 bytes".
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* const units[] = {"KiB", "MiB", "GiB"};
  double size = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // The second condition keeps the index inside the array, so sizes past GiB stay in GiB: 1,536
  // bytes reads "1.5 KiB", and 2 TiB reads "2048.0 GiB".
  while (size >= 1024 && unit + 1 < std::size(units)) {
    size /= 1024;
    ++unit;
  }
  // Room enough for the largest 64-bit size, which comes to 17 characters.
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", size, units[unit]);
  return text;
}

// A count and what it counts, one or more of them ("1 user", "2 users").
std::string count_of(long n, std::string_view thing) {
  // The plural only adds an "s", so the last word of the thing must take one: 0 and "free slot"
  // give "0 free slots".
  return std::to_string(n) + " " + std::string(thing) + (n == 1 ? "" : "s");
}

}  // namespace

std::string Printer::shown_name(std::string_view name) const {
  return shown(name, Origin::stored, options_.utf8);
}

std::string Printer::shown_path(std::string_view path) const {
  return shown(path, Origin::path, options_.utf8);
}

// After a flush at 1000 ms, a call at 1249 returns and one at 1250 flushes. Only this method moves
// the time on, so a flush made elsewhere does not put the next timed one off.
void Printer::flush_now_and_then() {
  const std::uint64_t now = clock_.now_ms();
  if (now - last_flush_ms_ < flush_interval_ms) return;
  std::fflush(options_.out);
  last_flush_ms_ = now;
}

// The newline is added after wrapping, so callers pass the text without one.
void Printer::line(const std::string& text) const {
  std::fputs((wrapped(text) + "\n").c_str(), options_.out);
}

void Printer::trailing_bytes(long long bytes) {
  line(bytes == 1 ? std::string("Warning: ALLUSERS.DAT ends in 1 byte that is not a whole record; "
                                "it is left unconverted")
                  : "Warning: ALLUSERS.DAT ends in " + std::to_string(bytes) +
                        " bytes that are not a whole record; they are left unconverted");
}

void Printer::waiting(std::string_view host_path, unsigned seconds_left) {
  line(waiting_line(shown_path(last_path_part(host_path)), seconds_left));
}

// What is promised depends on what was being written. Before a user's record is in, the run can
// give up at once and says that nothing of that user was written; in the other cases it names what
// must be finished first. The name is used only where a user is concerned.
void Printer::stopping(calvex::Writing writing, std::string_view host_path, std::string_view name) {
  const std::string file = shown_path(last_path_part(host_path));
  std::string what;
  if (writing == calvex::Writing::user_record) {
    what = "no more waiting for " + file + "; nothing of " + shown_name(name) + " has been written";
  } else {
    const std::string until =
        writing == calvex::Writing::rest_of_user ? shown_name(name) + " is written whole"
        : writing == calvex::Writing::indexes    ? std::string("the indexes are saved")
                                                 : std::string("the files are whole");
    what = "once " + until + "; waiting for another program to let go of " + file;
  }
  line("Stopping: " + what);
  // Flushed at once, past the timer, because the run may go on waiting and the sysop should see
  // that the interrupt was taken.
  std::fflush(options_.out);
}

void Printer::stopping_before_writing() {
  std::fputs("Stopping: nothing has been written\n", options_.out);
  std::fflush(options_.out);
}

void Printer::flush() { std::fflush(options_.out); }

void Printer::decisions(const DecisionRecord& decisions) {
  // Level names are shown as the terminal shows names.
  const std::vector<std::string> lines = decisions.summary();
  // Each line is an argument and never the format, so a percent sign in it stays text.
  for (const std::string& line : lines)
    std::fprintf(options_.out, "%s\n", shown_name(line).c_str());
}

void RunPrinter::index_step(calvex::IndexStep step) {
  switch (step) {
    case calvex::IndexStep::sorting_users:
      std::fputs("Sorting New User Index File\n", options_.out);
      return;
    case calvex::IndexStep::saving_users:
      std::fputs("Saving New User Index File\n", options_.out);
      return;
    case calvex::IndexStep::sorting_aliases:
      std::fputs("Sorting New Alias Index Files\n", options_.out);
      return;
    case calvex::IndexStep::saving_aliases:
      std::fputs("Saving New Alias Index File\n", options_.out);
      return;
  }
}

// The three counts are printed as given, and nothing here checks that they add up: 3, 10 and 7
// read "3 of 10 users" and "the other 7".
void RunPrinter::resuming(long written_before, std::size_t users_of_conversion, long to_come) {
  line("Resuming: " + std::to_string(written_before) + " of " +
       std::to_string(users_of_conversion) + " users were converted before; converting the other " +
       std::to_string(to_come));
}

void RunPrinter::created(std::uint32_t files, bool indexes) {
  // The flag picks data files or indexes, so one set of bits can be passed for both calls: with
  // the bits of USERS.DAT and USERS.IDX and the flag false, only USERS.DAT is told.
  for (const MadeFile& file : made_files)
    if ((files & file.bit) != 0 && file.index == indexes)
      std::fprintf(options_.out, "Created: %s in MWORK, which was not there\n", file.name);
}

void RunPrinter::converted(std::string_view name) {
  std::fprintf(options_.out, "Converted: %s\n", shown_name(name).c_str());
  flush_now_and_then();
}

void RunPrinter::done(const Outcome& outcome) {
  line("Done: " + count_of(outcome.converted, "user") + " converted, " +
       count_of(outcome.free_slots, "free slot") + " skipped; USERS.DAT now holds " +
       count_of(outcome.users_now, "user"));
  // This flag speaks for the whole conversion, so a resume that converted 0 users itself does not
  // claim that nothing was converted when the earlier part wrote some.
  if (!outcome.none_converted) return;
  const std::string kept = outcome.former_journal_kept
                               ? former_journal_kept_note(options_.calvex_dir, options_.utf8)
                               : "";
  std::fputs("Nothing was converted: ALLUSERS.DAT holds no live user\n", options_.out);
  if (!kept.empty()) std::fprintf(options_.out, "%s\n", kept.c_str());
}

void DryRunPrinter::planned_user(std::string_view name) {
  std::fprintf(options_.out, "Would convert: %s\n", shown_name(name).c_str());
}

void DryRunPrinter::planned(const Plan& plan) {
  for (const MadeFile& file : made_files)
    if ((plan.files_missing & file.bit) != 0)
      std::fprintf(options_.out, "Would create: %s in MWORK, which is not there\n", file.name);
  // The refusal's text ends its own line, so no newline is added.
  for (const Failure& refusal : plan.refusals)
    std::fputs(refusal_text(refusal, options_.calvex_dir, options_.utf8).c_str(), options_.out);
  decisions(plan.decisions);
  // The counts do not say who: the report does, which a dry run writes for
  // a tree already converted as well. After a real run the same dry run
  // would be refused: only here does the step work.
  if (!plan.decisions.summary().empty() && !options_.report_given)
    std::fprintf(options_.out, "%s\n", who_they_are_hint().c_str());
  // The line is built in pieces: the free space joins it only where known, and the newline below
  // closes it either way.
  std::fprintf(options_.out, "Space the conversion needs in MWORK: %s",
               size_text(plan.space_needed).c_str());
  // The sign is tested before the cast, which would turn -1 into an enormous size. Zero is a real
  // answer and reads "(0 bytes free)".
  if (plan.free_space >= 0)
    std::fprintf(options_.out, " (%s free)",
                 size_text(static_cast<std::uint64_t>(plan.free_space)).c_str());
  std::fputs("\n", options_.out);
  std::fprintf(options_.out, "Would convert %ld %s\n", plan.users,
               plan.users == 1 ? "user" : "users");
  // The noted refusals alone decide this verdict; the two sizes above are not compared here.
  std::fputs(plan.refusals.empty() ? "Nothing was written; a conversion would go ahead.\n"
                                   : "Nothing was written; a conversion would be refused.\n",
             options_.out);
}

void print_command_line_problem(std::FILE* out, const CommandLine& line, bool utf8) {
  switch (line.action) {
    case CommandLine::Action::unknown_option:
      std::fprintf(out, "Unknown option: %s\n\n", shown(line.unknown, Origin::path, utf8).c_str());
      return;
    case CommandLine::Action::missing_value:
      std::fprintf(out, "Option %s needs a value\n\n", line.unknown.c_str());
      return;
    case CommandLine::Action::conflict:
      // For a conflict this field holds the whole message, not just an option.
      std::fprintf(out, "%s\n\n", line.unknown.c_str());
      return;
    case CommandLine::Action::wrong_count: {
      // The words as typed, shown as paths are.
      std::vector<std::string> extra;
      for (const std::string& word : line.extra_directories)
        extra.push_back(shown(word, Origin::path, utf8));
      // The two texts are asked for separately, and an empty one prints no line.
      const std::string too_many = too_many_directories_text(extra, line.directories);
      if (!too_many.empty()) std::fprintf(out, "%s\n", too_many.c_str());
      const std::string missing = missing_directories_text(line);
      if (!missing.empty()) std::fprintf(out, "%s\n", missing.c_str());
      return;
    }
    default:
      return;
  }
}

void print_failure(std::FILE* out, const std::string& report) { std::fputs(report.c_str(), out); }

// Returns the text instead of printing it, since the run's own output is what failed and the
// caller picks another stream.
std::string summary_of_lost_run(const RunSummary& summary, bool utf8) {
  const auto users = [](long n) { return count_of(n, "user"); };
  using Ended = RunSummary::Ended;
  switch (summary.ended) {
    case Ended::not_run:
      return {};
    case Ended::nothing_written:
      return "keldramo: the conversion did not begin: nothing was written\n";
    case Ended::dry_run:
      return "keldramo: the dry run wrote nothing\n";
    case Ended::complete:
      return "keldramo: the conversion completed all the same: " + users(summary.converted) +
             " converted; USERS.DAT now holds " + users(summary.users_now) + "\n";
    case Ended::stopped_midway:
      // The typed directory, as every path on the terminal is shown.
      return "keldramo: the conversion did not complete: " + users(summary.converted) +
             " converted before it stopped; " + ways_on_pointer(summary.calvex_dir, utf8) + "\n";
    // After an undo the converted count stands for the users taken out.
    case Ended::undone:
      return "keldramo: the undo completed all the same: " + users(summary.converted) +
             " taken out of USERS.DAT\n";
  }
  return {};
}

void print_undone(std::FILE* out, long users_removed) {
  const std::string text = "Undone: " + count_of(users_removed, "converted user") +
                           " taken out of USERS.DAT; USERS.SUP, USERS.IDX and ALIAS.IDX are as "
                           "they were before the conversion.";
  std::fputs((wrapped(text) + "\n").c_str(), out);
}

}  // namespace keldramo
