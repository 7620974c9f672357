// A small tmpfs mounted for one test, so that a full or read-only file
// system is real rather than simulated. Mounting needs privileges that CI
// has (it runs as root) and a developer's machine may not; a test asks
// mounted() and skips, saying why, when it is false.
#pragma once

#include <filesystem>
#include <string>

namespace harness {

class TmpfsMount {
 public:
  // Mounts a tmpfs of `bytes` on `dir` (created when missing).
  TmpfsMount(const std::filesystem::path& dir, unsigned long bytes);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  // Why the mount failed, for the skip message.
  const std::string& why_not() const { return why_not_; }
  // Makes the mounted file system read-only; false when that fails.
  bool make_read_only();
  // Fills the file system with a filler file until it is full, then frees
  // `bytes` of it again.
  void fill_leaving(unsigned long bytes);

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace harness
