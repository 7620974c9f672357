/*
 * Retries reads that a lock holds up, and marks opens refused for permission as refusals to read.
 */
#include "wildcat/read.h"

#include <cerrno>

namespace keldramo::wildcat {

IoResult read_waiting(Host& host, Handle handle, std::span<std::byte> into, std::uint64_t offset) {
  IoResult got;
  for (int attempt = 1; attempt <= held_read_attempts; ++attempt) {
    got = host.read_at(handle, into, offset);
    if (got.error != EAGAIN) return got;
    host.wait_ms(held_read_wait_ms);
  }
  // Reached only once every attempt met EAGAIN, which the caller then gets.
  return got;
}

Failure refused_to_read(Failure failure) {
  // Other errors, such as ENOENT, leave failure.refused as it came.
  if (failure.error == EACCES || failure.error == EPERM || failure.error == EROFS)
    failure.refused = Refused::reading;
  return failure;
}

}  // namespace keldramo::wildcat
