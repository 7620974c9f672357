// A host that cuts the power at its k-th call: the durable image of the
// memory host below is taken at that moment, before the call does anything,
// once for each case of what the cut keeps of unsynced bytes that the test
// asked for (MemoryHost::CutCase; by default only what was synced),
// and from then on every call fails without touching a file, so the run
// ends soon and leaves the image as the cut found it. Tests cut a run at
// every k in turn and look at what each cut left (see MemoryHost for what
// a cut keeps).
//
// After the cut: open, read, write, file length, sync, reserve, set_length,
// free space, remove, rename, check_writable, sync_directory, identify,
// identity, check_share and unlock report EIO, moving no byte; a lock
// reports EAGAIN (held elsewhere, the run gives up after its retries); a
// close reports EIO but still closes the handle below, so the test can see
// that the run let go of every file; allocate and reallocate yield no
// block; a wait passes at once; a release still frees, as memory is not
// the disk. Every call counts, the failed ones too.
#pragma once

#include <optional>
#include <vector>

#include "host/host.h"
#include "host/memory_host.h"

namespace harness {

class PowerCutHost final : public keldramo::ForwardingHost {
 public:
  // Cuts at call `cut_at`, counted from 1; 0 never cuts. At the cut, one
  // image is taken for each of `cases`, in their order.
  PowerCutHost(keldramo::MemoryHost& inner, unsigned long cut_at,
               std::vector<keldramo::MemoryHost::CutCase> cases = {
                   keldramo::MemoryHost::CutCase{}});

  // Calls made so far, the cut one and those after it included.
  unsigned long calls() const { return calls_; }
  bool cut() const { return cut_image_.has_value(); }
  // The durable image at the cut under the first case; none when the run
  // made fewer calls.
  const std::optional<keldramo::MemoryHost::Image>& cut_image() const { return cut_image_; }
  // The image under each case, in the order of the cases; empty before the
  // cut.
  const std::vector<keldramo::MemoryHost::Image>& cut_images() const { return cut_images_; }

  void bind_directory(std::string_view dos_dir, std::string_view typed) override;
  keldramo::OpenResult open(std::string_view dos_path, keldramo::OpenKind kind) override;
  int check_share(keldramo::Handle handle) override;
  int close(keldramo::Handle handle) override;
  keldramo::FileIdentity identity(keldramo::Handle handle) override;
  keldramo::IoResult read_at(keldramo::Handle handle, std::span<std::byte> into,
                             std::uint64_t offset) override;
  keldramo::IoResult write_at(keldramo::Handle handle, std::span<const std::byte> from,
                              std::uint64_t offset) override;
  std::int64_t file_length(keldramo::Handle handle) override;
  int sync(keldramo::Handle handle) override;
  int reserve(keldramo::Handle handle, std::uint64_t length) override;
  int set_length(keldramo::Handle handle, std::uint64_t length) override;
  std::int64_t free_space(std::string_view dos_dir) override;
  int remove(std::string_view dos_path) override;
  int rename(std::string_view from, std::string_view to) override;
  int check_writable(std::string_view dos_path) override;
  int sync_directory(std::string_view dos_dir) override;
  keldramo::FileIdentity identify(std::string_view dos_path) override;
  int lock_region(keldramo::Handle handle, std::uint64_t offset, std::uint64_t length,
                  keldramo::LockKind kind) override;
  int unlock_region(keldramo::Handle handle, std::uint64_t offset, std::uint64_t length) override;
  void wait_ms(unsigned milliseconds) override;
  // A run under test never sees an interrupt, before the cut or after.
  void catch_interrupts() override;
  bool interrupt_pending() override;
  void* allocate(std::size_t size) override;
  void* reallocate(void* block, std::size_t size) override;
  void release(void* block) override;

 private:
  // Counts the call; true when the power is off for it.
  bool off();

  keldramo::MemoryHost& memory_;
  unsigned long cut_at_;
  unsigned long calls_ = 0;
  std::vector<keldramo::MemoryHost::CutCase> cases_;
  std::optional<keldramo::MemoryHost::Image> cut_image_;
  std::vector<keldramo::MemoryHost::Image> cut_images_;
};

}  // namespace harness
