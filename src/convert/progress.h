// What a run tells as it goes. The run's logic calls it and prints nothing;
// a printer (convert/printers.h) turns each call into the run's lines, one
// printer for a real run and one for a dry run.
#pragma once

#include <cstddef>
#include <string_view>

#include "calvex/conversion.h"
#include "convert/decisions.h"
#include "convert/plan.h"

namespace keldramo {

// How a run that wrote ended.
struct Outcome {
  long converted = 0;         // by this run
  long free_slots = 0;        // of ALLUSERS.DAT, skipped
  long users_now = 0;         // in USERS.DAT
  bool none_converted = false;       // by the whole conversion
  bool former_journal_kept = false;  // that of the complete run before
};

class Progress : public calvex::IndexProgress {
 public:
  virtual ~Progress() = default;

  // ALLUSERS.DAT ends in `bytes` bytes that are not a whole record.
  virtual void trailing_bytes(long long bytes) = 0;
  // A user the first pass finds the run will convert.
  virtual void planned_user(std::string_view name) = 0;
  // A dry run's end: what a real run would do, or why it would refuse.
  virtual void planned(const Plan& plan) = 0;

  // A wait for the file at `host_path`, which another program holds, that
  // has lasted a while; `seconds_left` of it to go.
  virtual void waiting(std::string_view host_path, unsigned seconds_left) = 0;
  // An interrupt came during a wait for the file at `host_path` while the
  // run was `writing` (the user `name`, where it writes one): told once.
  virtual void stopping(calvex::Writing writing, std::string_view host_path,
                        std::string_view name) = 0;
  // An interrupt came before the first write: the run ends here.
  virtual void stopping_before_writing() = 0;
  // What was told so far goes out now (before every wait).
  virtual void flush() = 0;

  // A resume: of `users_of_conversion`, `written_before` were converted
  // before; `to_come` are left.
  virtual void resuming(long written_before, std::size_t users_of_conversion, long to_come) = 0;
  // A Calvex file the run made, bare ("USERS.SUP"), since it was missing.
  virtual void created(std::string_view file) = 0;
  // A user written whole (both records).
  virtual void converted(std::string_view name) = 0;
  virtual void done(const Outcome& outcome) = 0;
  // What was decided for the users, once the run went through.
  virtual void decisions(const DecisionRecord& decisions) = 0;
};

}  // namespace keldramo
