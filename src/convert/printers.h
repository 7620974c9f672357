// The run's lines on the terminal: the only code of the converter but
// `main` and the usage text that writes to its output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "convert/command_line.h"
#include "convert/progress.h"
#include "convert/run.h"
#include "host/host.h"

namespace keldramo {

struct PrinterOptions {
  std::FILE* out = stdout;
  bool utf8 = false;          // the terminal's character set is UTF-8
  std::string calvex_dir;     // as typed
  bool report_given = false;  // --report FILE: it says who the decisions are of
};

// What both printers tell alike.
class Printer : public Progress {
 public:
  // `clock` times the flushes of the output while the run works.
  Printer(Host& clock, PrinterOptions options) : clock_(clock), options_(std::move(options)) {}

  void trailing_bytes(long long bytes) override;
  void waiting(std::string_view host_path, unsigned seconds_left) override;
  void stopping(calvex::Writing writing, std::string_view host_path,
                std::string_view name) override;
  void stopping_before_writing() override;
  void flush() override;
  void decisions(const DecisionRecord& decisions) override;

 protected:
  // A name of the files, and a path, as the terminal shows them.
  std::string shown_name(std::string_view name) const;
  std::string shown_path(std::string_view path) const;
  // One line of our own, wrapped at 80 columns.
  void line(const std::string& text) const;
  // Flushes the output when the last flush is a while back, so that a pipe
  // or a log follows the run without a write per user.
  void flush_now_and_then();

  Host& clock_;
  PrinterOptions options_;
  std::uint64_t last_flush_ms_ = 0;
};

// A run that writes.
class RunPrinter final : public Printer {
 public:
  using Printer::Printer;
  void planned_user(std::string_view) override {}
  void planned(const Plan&) override {}
  void index_step(calvex::IndexStep step) override;
  void resuming(long written_before, std::size_t users_of_conversion, long to_come) override;
  void created(std::uint32_t files, bool indexes) override;
  void converted(std::string_view name) override;
  void done(const Outcome& outcome) override;
};

// A dry run: each user it would convert, then the plan.
class DryRunPrinter final : public Printer {
 public:
  using Printer::Printer;
  void planned_user(std::string_view name) override;
  void planned(const Plan& plan) override;
  void index_step(calvex::IndexStep) override {}
  void resuming(long, std::size_t, long) override {}
  void created(std::uint32_t, bool) override {}
  void converted(std::string_view) override {}
  void done(const Outcome&) override {}
};

// What a command line the program does not take is told, after the banner
// and before the usage (unknown_option, missing_value, conflict,
// wrong_count).
void print_command_line_problem(std::FILE* out, const CommandLine& line, bool utf8);
// A failure that ended the run, as convert/hints.h told it: its message,
// its reason and its hint.
void print_failure(std::FILE* out, const std::string& report);
// What a run whose output was lost tells on standard error after saying
// so: whether it changed the tree and how far it got, as a line of its
// own beginning with the program's name; empty where it ran nothing.
std::string summary_of_lost_run(const RunSummary& summary, bool utf8);
// The line of an undo that put the tree back.
void print_undone(std::FILE* out, long users_removed);

}  // namespace keldramo
