// What the checks of a run found before anything is written: the users to
// convert, what the conversion will decide for them, what refuses the run,
// and the room it needs. A real run stops at its first refusal; a dry run
// notes each, and its printer tells the whole plan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "calvex/conversion.h"
#include "convert/decisions.h"
#include "util/failure.h"

namespace keldramo {

struct Plan {
  // The live users of ALLUSERS.DAT to convert (a resume: those still to
  // come), and the name key of each, in order.
  long users = 0;
  std::vector<std::uint32_t> name_keys;
  calvex::Source source;
  DecisionRecord decisions;
  std::vector<Failure> refusals;
  std::uint64_t space_needed = 0;
  std::int64_t free_space = -1;  // negative: the host cannot tell

  // A resume: the live users the unfinished conversion wrote and the users
  // it had in all, and what the first pass saw of ALLUSERS.DAT beside its
  // journal (every live user, whether their name keys are the journal's,
  // and the record of the first user still to come, from 0).
  long written_before = 0;
  std::size_t users_of_conversion = 0;
  long live_in_file = 0;
  bool keys_match = true;
  long first_remaining_index = 0;
};

}  // namespace keldramo
