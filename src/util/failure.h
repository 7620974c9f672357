// What failed, as every layer returns it. Nothing below the two programs'
// `main` prints a failure or ends the process: a layer hands back a Failure,
// its caller passes it up, and `main` turns it into the message of
// message_of() and the exit status.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace keldramo {

enum class FailureKind {
  // The Calvex side; the file is named by its bare name ("USERS.DAT"), and
  // a failed open then by where the host looked for it (host_path).
  open,                // "Unable to open: USERS.DAT"
  read,                // "Disk read error: USERS.IDX"
  write,               // "Disk write error: USERS.DAT"
  memory,              // "Not enough memory!"
  alias_index_memory,  // "Not Enough memory!": the alias index could not grow
  too_many_existing,   // USERS.DAT already past the largest record number
  too_many_converted,  // the converted users would take it past
  disk_space,          // MWORK's file system has too little room
  users_added,         // a node added users to USERS.DAT during the run
  damaged,             // "Damaged file: " and the host path: longer than it can be
  interrupted,         // Ctrl-C, SIGTERM or SIGHUP between two users
  // Refusals: nothing has been changed.
  busy,                  // another conversion or a repair holds the journal's lock
  unfinished_run,        // the journal says an earlier run did not finish
  already_converted,     // this ALLUSERS.DAT went into this tree already
  partly_converted,      // ... but only some of its users; detail: how many of how many
  nothing_to_resume,     // --resume: no journal of a conversion
  resume_complete,       // --resume: the conversion in the journal is complete
  resume_other_source,   // --resume: ALLUSERS.DAT is not the one the run read; detail: how
  resume_users_changed,  // --resume: USERS.DAT holds what the run did not write; detail: what
  duplicate_names,       // the detail lists the names
  index_mismatch,        // an index does not name every user once; detail: the file
  journal_damaged,       // the journal's checksum does not match
  nothing_to_undo,       // no journal of a run
  added_after_run,       // undo: USERS.DAT holds users a node added after the run
  journal_mismatch,      // undo: the journal does not fit the tree; detail: what does not
  undo_unfinished,       // the journal says an undo was cut short; detail: the directory
  journal_impossible,    // --resume: the journal holds what no run writes; detail: what
  report_unwritable,     // --report names a file that cannot be written; detail: why
  // --report names a file of either tree or the journal, or a path where
  // one would be made; detail: the path and which file it is.
  report_on_tree,
  // After a complete run: the users stand, the report is missing.
  report_write,  // detail: the file and why
  // A main directory as typed (detail) that is not there (error ENOENT) or
  // is a file (ENOTDIR): named before any file in it is tried.
  calvex_directory,
  wildcat_directory,
  // The WildCat side; the file is named by the host path that was tried.
  wildcat_open,
  wildcat_read,
  wildcat_memory,
  wildcat_damaged,
  // ALLUSERS.DAT is not, on the pass that converts, what the pass that
  // checked it read; detail: the first record that differs, and the file.
  wildcat_changed,
};

// What an open was refused, where the host refused it (a permission, a
// read-only file system): reading, or writing a file that may be read.
enum class Refused { nothing, reading, writing };

struct Failure {
  Failure(FailureKind kind, std::string file = {}, std::string host_path = {}, int error = 0)
      : kind(kind), file(std::move(file)), host_path(std::move(host_path)), error(error) {}

  FailureKind kind;
  std::string file;       // the bare name the message gives (Calvex side)
  std::string host_path;  // where the host looked for the file, when known
  int error = 0;          // the host's errno value, when there is one
  std::string detail;     // what a refusal names: a directory, a file and why
  // The lines a refusal lists (the names already taken), each holding texts
  // of the files as stored.
  std::vector<std::string> lines;
  // An open refused: what it was refused.
  Refused refused = Refused::nothing;
  // Why it failed in a sysop's words, where the host's error value says
  // nothing (an index shorter than the user file); else the error's reason.
  std::string reason;
};

// The fixed text the program prints for the failure. The Calvex side's texts
// end without a line break; the WildCat side's end with one. The failure
// holds its paths and names as they came; here each is shown as the
// terminal must see it (util/shown.h, `utf8` as terminal_takes_utf8 says),
// so that none can drive the terminal or forge a line.
std::string message_of(const Failure& failure, bool utf8);

// The message's fixed text, which needs no memory to be had: what a
// program prints when memory has run out.
const char* fixed_text(FailureKind kind);

// The host's reason for a failed open, read or write (an errno value), in a
// sysop's words: the one text of each reason, wherever a program shows one.
// A value the table lacks gives the system's own text.
std::string reason_of(int error);

// What a program prints for the failure: its message, then `continued`
// on the same line (a step a refusal's message goes on with, wherever it is
// shown), the host's reason, a line break, and `hint` on a line of its own
// where there is one. `continued` and `hint` come as the terminal is to show
// them: each program's hints build them.
std::string report_of(const Failure& failure, bool utf8, std::string_view continued = {},
                      std::string_view hint = {});

// The outcome of an operation that yields nothing but may fail.
class [[nodiscard]] Status {
 public:
  // Written out, not defaulted: a defaulted one would make every `return {}`
  // clear the whole of the absent failure's bytes first, on every call of
  // every layer.
  Status() noexcept {}
  Status(Failure failure) : failure_(std::move(failure)) {}  // NOLINT: implicit by design
  bool ok() const { return !failure_; }
  explicit operator bool() const { return ok(); }
  const Failure& failure() const { return *failure_; }

 private:
  std::optional<Failure> failure_;
};

// A value, or what failed instead.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : held_(std::move(value)) {}            // NOLINT: implicit by design
  Result(Failure failure) : held_(std::move(failure)) {}  // NOLINT: implicit by design
  bool ok() const { return held_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(held_); }
  const T& value() const { return std::get<0>(held_); }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }
  const Failure& failure() const { return std::get<1>(held_); }
  Status status() const { return ok() ? Status() : Status(failure()); }

 private:
  std::variant<T, Failure> held_;
};

}  // namespace keldramo

// Hands a failed Status (or Result) of `expression` up to the caller.
#define KELDRAMO_TRY(expression)                                         \
  do {                                                                   \
    if (auto keldramo_try_outcome = (expression); !keldramo_try_outcome) \
      return keldramo_try_outcome.failure();                             \
  } while (false)
