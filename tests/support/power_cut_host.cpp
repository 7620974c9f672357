/*
 * Passes host calls on to a memory host until a chosen one, at which the power goes. Each override
 * first calls off(), which counts the call, takes the durable images when the count reaches the
 * cut, and tells whether the power is out. If it is, the override reports an error in the form its
 * return type allows instead of reaching the inner host. Only close and release still go through,
 * so that what the run held is given back.
 */
#include "support/power_cut_host.h"

#include <cerrno>
#include <utility>

namespace harness {

using keldramo::Handle;
using keldramo::IoResult;
using keldramo::LockKind;
using keldramo::MemoryHost;
using keldramo::no_handle;
using keldramo::OpenKind;
using keldramo::OpenResult;

PowerCutHost::PowerCutHost(MemoryHost& inner, unsigned long cut_at,
                           std::vector<MemoryHost::CutCase> cases)
    : ForwardingHost(inner), memory_(inner), cut_at_(cut_at), cases_(std::move(cases)) {
  // One default case keeps the list from being empty, as off() takes the front of the images it
  // makes.
  if (cases_.empty()) cases_.emplace_back();
}

bool PowerCutHost::off() {
  // Counting comes before the comparison, and the images are taken before the caller forwards
  // anything. With a cut at 3, they hold the effects of calls 1 and 2 but none of call 3.
  ++calls_;
  if (calls_ == cut_at_) {
    for (const MemoryHost::CutCase& c : cases_) cut_images_.push_back(memory_.durable_image(c));
    cut_image_ = cut_images_.front();
  }
  return cut();
}

void PowerCutHost::bind_directory(std::string_view dos_dir, std::string_view typed) {
  if (!off()) inner().bind_directory(dos_dir, typed);
}

OpenResult PowerCutHost::open(std::string_view dos_path, OpenKind kind) {
  if (off()) return {no_handle, EIO, std::string(dos_path)};
  return inner().open(dos_path, kind);
}

int PowerCutHost::check_share(Handle handle) { return off() ? EIO : inner().check_share(handle); }

int PowerCutHost::close(Handle handle) {
  // off() has to run first so that the images are taken before the handle closes. The inner close
  // happens even without power, which leaves the inner host's open handles as those the run never
  // tried to close.
  const bool failing = off();
  const int error = inner().close(handle);
  return failing ? EIO : error;
}

keldramo::FileIdentity PowerCutHost::identity(Handle handle) {
  if (off()) {
    keldramo::FileIdentity failed;
    failed.error = EIO;
    return failed;
  }
  return inner().identity(handle);
}

IoResult PowerCutHost::read_at(Handle handle, std::span<std::byte> into, std::uint64_t offset) {
  if (off()) return {0, EIO};
  return inner().read_at(handle, into, offset);
}

IoResult PowerCutHost::write_at(Handle handle, std::span<const std::byte> from,
                                std::uint64_t offset) {
  // The write at the cut is dropped whole, never made in part; partly kept data can come only from
  // earlier unsynced writes, through the cases.
  if (off()) return {0, EIO};
  return inner().write_at(handle, from, offset);
}

std::int64_t PowerCutHost::file_length(Handle handle) {
  // The result doubles as a length, so the error is returned negated; free_space does the same.
  return off() ? -EIO : inner().file_length(handle);
}

int PowerCutHost::sync(Handle handle) { return off() ? EIO : inner().sync(handle); }

int PowerCutHost::reserve(Handle handle, std::uint64_t length) {
  return off() ? EIO : inner().reserve(handle, length);
}

int PowerCutHost::set_length(Handle handle, std::uint64_t length) {
  return off() ? EIO : inner().set_length(handle, length);
}

std::int64_t PowerCutHost::free_space(std::string_view dos_dir) {
  return off() ? -EIO : inner().free_space(dos_dir);
}

int PowerCutHost::remove(std::string_view dos_path) {
  return off() ? EIO : inner().remove(dos_path);
}

int PowerCutHost::rename(std::string_view from, std::string_view to) {
  return off() ? EIO : inner().rename(from, to);
}

int PowerCutHost::check_writable(std::string_view dos_path) {
  return off() ? EIO : inner().check_writable(dos_path);
}

int PowerCutHost::sync_directory(std::string_view dos_dir) {
  return off() ? EIO : inner().sync_directory(dos_dir);
}

keldramo::FileIdentity PowerCutHost::identify(std::string_view dos_path) {
  if (!off()) return inner().identify(dos_path);
  keldramo::FileIdentity unknown;
  unknown.error = EIO;
  return unknown;
}

int PowerCutHost::lock_region(Handle handle, std::uint64_t offset, std::uint64_t length,
                              LockKind kind) {
  // EAGAIN, unlike the EIO of the other calls, is the usual answer for a lock that someone else
  // holds.
  return off() ? EAGAIN : inner().lock_region(handle, offset, length, kind);
}

int PowerCutHost::unlock_region(Handle handle, std::uint64_t offset, std::uint64_t length) {
  return off() ? EIO : inner().unlock_region(handle, offset, length);
}

void PowerCutHost::wait_ms(unsigned milliseconds) {
  // Without power this returns at once, so a run that waits and retries loses no real time here.
  if (!off()) inner().wait_ms(milliseconds);
}

// Counted but not forwarded even while the power is on; it still takes a number in the sequence of
// cuts.
void PowerCutHost::catch_interrupts() { off(); }

bool PowerCutHost::interrupt_pending() {
  off();
  // A run on this host is never told of an interrupt, whatever the inner host would say.
  return false;
}

void* PowerCutHost::allocate(std::size_t size) { return off() ? nullptr : inner().allocate(size); }

void* PowerCutHost::reallocate(void* block, std::size_t size) {
  // A null result leaves the old block untouched and still the caller's to release.
  return off() ? nullptr : inner().reallocate(block, size);
}

void PowerCutHost::release(void* block) {
  off();
  // Forwarded with or without power, so blocks allocated before the cut can still be freed.
  inner().release(block);
}

}  // namespace harness
