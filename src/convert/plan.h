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

// The Calvex files a run makes where they are missing, in the order it
// makes them: the data files first, then the indexes as they are saved.
struct MadeFile {
  std::uint32_t bit;  // created_* of calvex/journal.h
  const char* name;
  bool index;
};
inline constexpr MadeFile made_files[] = {
    {calvex::created_conferences, "MCONF.DAT", false},
    {calvex::created_file_areas, "FAREA.DAT", false},
    {calvex::created_users, "USERS.DAT", false},
    {calvex::created_supplementary, "USERS.SUP", false},
    {calvex::created_users_index, "USERS.IDX", true},
    {calvex::created_alias_index, "ALIAS.IDX", true},
};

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
  // The Calvex files the run would make, missing now (created_* bits).
  std::uint32_t files_missing = 0;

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
