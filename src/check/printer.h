// The lines keldramo-check prints: its report of the findings, the journal's
// line, what a repair did, and the list in each of its formats. Only the
// printer knows the terminal: the texts of the files and the directory
// typed reach it as util/shown.h says.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/command_line.h"
#include "check/findings.h"
#include "check/listing.h"
#include "check/repair.h"
#include "check/snapshot.h"

namespace keldramo::check {

// No more problem lines than this are printed per file; a line with the
// count of the rest follows them.
inline constexpr std::size_t problem_lines_shown = 20;

class Printer {
 public:
  // `directory` as typed, for the commands the lines give; `utf8`: the
  // terminal's character set is UTF-8.
  Printer(std::FILE* out, bool utf8, std::string directory)
      : out_(out), utf8_(utf8), directory_(std::move(directory)) {}

  // The program's own texts: its help, its version, and a command line it
  // cannot take (on `err`: what is wrong with it, then where the help is).
  void help(const char* text) const;
  // A failure on a line of its own, with its reason, and its hint (as
  // check/hints.h tells it), where it has one, on the next.
  void failure(const Failure& failure, const std::string& hint) const;
  void version() const;
  void refused(const std::string& complaint, std::FILE* err) const;
  // A long wait for a file another program holds, on `err`: standard
  // output may be a list that a program reads. What was printed before
  // goes out first.
  void waiting(std::string_view host_path, unsigned seconds_left, std::FILE* err) const;

  // The report: the users, each file's problems and verdict, the count of
  // problems and, with `repair_hint`, the command that repairs what a
  // repair mends.
  // Without `verdict`, the files' lines alone: a tree half put back by an
  // undo is neither consistent nor one to repair until the undo is done.
  void report(const Findings& findings, bool repair_hint, bool verdict = true) const;
  // The journal's line, where it has one.
  void journal(const JournalNote& note) const;

  // What each step of a repair did.
  void cut(const CutDone& done) const;
  void nothing_repaired() const;  // more users than an index can name
  void index_repair(const IndexRepair& done) const;
  void supplementary_repair(const SupplementaryRepair& done) const;

  // One row per user in the format asked for (check/list.h).
  void list(const std::vector<ListedUser>& users, ListFormat format) const;

 private:
  std::string who(const UserRef& user) const;
  std::string problem_text(const Problem& problem, IndexKind kind) const;
  void problems(const char* file, const std::vector<Problem>& problems, IndexKind kind) const;
  void index(const IndexFindings& index) const;

  std::FILE* out_;
  bool utf8_;
  std::string directory_;
};

}  // namespace keldramo::check
