#include "support/mount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace harness {

TmpfsMount::TmpfsMount(const std::filesystem::path& dir, unsigned long bytes) : dir_(dir) {
  std::filesystem::create_directories(dir_);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    why_not_ = "mounting a tmpfs is not permitted here (" + std::string(std::strerror(errno)) +
               "); run as root to test a real full or read-only file system";
  }
}

TmpfsMount::~TmpfsMount() {
  if (!mounted_) return;
  // A lazy unmount cannot fail for a busy mount; the tmpfs goes with its
  // last user.
  ::umount2(dir_.c_str(), MNT_DETACH);
}

bool TmpfsMount::make_read_only() {
  return ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

void TmpfsMount::fill_leaving(unsigned long bytes) {
  const std::string filler = (dir_ / "filler").string();
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::vector<char> block(4096, 'f');
  off_t written = 0;
  for (;;) {
    const ssize_t put = ::write(fd, block.data(), block.size());
    if (put <= 0) break;
    written += put;
  }
  const off_t kept = written > static_cast<off_t>(bytes) ? written - static_cast<off_t>(bytes) : 0;
  if (::ftruncate(fd, kept) != 0) {
    // Left full: the test then sees no room at all, which it checks for.
  }
  ::close(fd);
}

}  // namespace harness
