// Reads of the WildCat files, which are read without locks of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "host/host.h"
#include "util/failure.h"

namespace keldramo::wildcat {

// Where region locks are mandatory (Windows), a read over bytes a WildCat
// node has locked is refused (EAGAIN) rather than served. Such a read is
// held up by the node exactly as a refused lock holds up a Calvex transfer,
// and is waited for the same way: tried again after a one-second wait, at
// most this many times in all.
inline constexpr int held_read_attempts = 60;
inline constexpr unsigned held_read_wait_ms = 1000;

// host.read_at, repeated while a node's lock refuses it. Any other result
// (the bytes, a short count, another error) is returned at once.
IoResult read_waiting(Host& host, Handle handle, std::span<std::byte> into, std::uint64_t offset);

// A failed open of a WildCat file, which is only ever opened to be read:
// where the host refused it, reading is what was refused.
Failure refused_to_read(Failure failure);

}  // namespace keldramo::wildcat
