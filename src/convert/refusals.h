// The checks that decide whether a run is refused, each read before
// anything is written. Each check returns its refusal (a real run stops at
// it; a dry run notes it in its plan and goes on); what the sysop can do
// next is convert/hints.h's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calvex/conversion.h"
#include "calvex/journal.h"
#include "convert/plan.h"
#include "host/host.h"
#include "util/bytes.h"
#include "util/failure.h"
#include "wildcat/users.h"

namespace keldramo {

// The key of each user's folded name (letters of either case alike), and
// who: 1..N the users there, N + k the k-th user converted.
using NameKeys = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The key the duplicate check sorts a name by.
std::uint32_t folded_name_key(std::string_view name);

// The journal the run found. A resume needs an unfinished conversion's; a
// conversion refuses the tree of one that is unfinished.
Status check_former_journal(const calvex::JournalContent& former, bool resume);
// The same ALLUSERS.DAT, told by what it holds, converted already.
Status check_already_converted(const calvex::JournalContent& former, const calvex::Source& source);
// A resume reads the ALLUSERS.DAT of the conversion it finishes, and its
// users are those the journal names.
Status check_resumed_source(const calvex::JournalRecord& former, const Plan& plan);

// Each converted user whose name an earlier user (there, or converted
// before it) already has, with the first that has it, in the order of the
// converted users: the refusal of a run (`refusal`), or what
// --allow-duplicates keeps; the failure returned is one of reading the
// files again.
Status find_duplicates(calvex::Conversion& calvex, wildcat::UserFile& users, NameKeys names,
                       std::vector<Duplicate>& duplicates);
Failure duplicates_refusal(const std::vector<Duplicate>& duplicates);

}  // namespace keldramo
