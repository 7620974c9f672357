// The sort of an index's entries before it is saved.
#pragma once

#include "host/host.h"

namespace keldramo::calvex {

// Sorts `count` entries, laid out as on disk, by unsigned key, leaving them
// exactly as Shell's method with halving gaps leaves them (equal keys
// included), in time that does not go quadratic whatever the order the
// entries come in. Its working block comes from the host; without one it
// sorts in place the slow way, so it cannot fail.
void sort_index(Host& host, std::byte* entries, long count);

}  // namespace keldramo::calvex
