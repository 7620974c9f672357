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
  long converted = 0;                // by this run
  long free_slots = 0;               // of ALLUSERS.DAT, skipped
  long users_now = 0;                // in USERS.DAT
  bool none_converted = false;       // by the whole conversion
  bool former_journal_kept = false;  // that of the complete run before
};

// What the Calvex side tells as it writes (calvex::ConversionProgress:
// the waits, the interrupts, the files made, each user converted, the
// index steps), and what the run tells besides.
class Progress : public calvex::ConversionProgress {
 public:
  virtual ~Progress() = default;

  // ALLUSERS.DAT ends in `bytes` bytes that are not a whole record.
  virtual void trailing_bytes(long long bytes) = 0;
  // A user the first pass finds the run will convert.
  virtual void planned_user(std::string_view name) = 0;
  // A dry run's end: what a real run would do, or why it would refuse.
  virtual void planned(const Plan& plan) = 0;
  virtual void done(const Outcome& outcome) = 0;
  // What was decided for the users, once the run went through.
  virtual void decisions(const DecisionRecord& decisions) = 0;
};

}  // namespace keldramo
