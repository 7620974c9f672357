/*
 * Stretches files without filling them and reads trees without loading their largest files.
 * make_sparse resizes first and then checks the blocks really allocated, since a successful resize
 * does not prove that the file is sparse.
 */
#include "support/large_files.h"

#include <sys/stat.h>

namespace harness {

namespace fs = std::filesystem;

bool make_sparse(const fs::path& path, std::uint64_t length, std::string& why) {
  std::error_code error;
  if (!fs::exists(path)) fixture::write_file(path, {});
  fs::resize_file(path, length, error);
  if (error) {
    why = "this file system cannot make a sparse file of " + std::to_string(length) +
          " bytes: " + error.message();
    return false;
  }
  struct stat st {};
  // st_blocks counts units of 512 bytes, whatever the file system's own block size. Up to half the
  // length may be allocated, which leaves room for data the file already had.
  if (::stat(path.c_str(), &st) != 0 ||
      static_cast<std::uint64_t>(st.st_blocks) * 512 > length / 2) {
    fs::remove(path);
    why = "this file system does not keep files sparse";
    return false;
  }
  return true;
}

std::map<std::string, fixture::Bytes> read_tree_without_large_files(const fs::path& dir) {
  constexpr std::uintmax_t largest_read = 16u << 20;
  std::map<std::string, fixture::Bytes> tree;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), dir).generic_string();
    const std::uintmax_t length = entry.file_size();
    // A file of exactly 16 MiB is still read. Above that, two files of equal length compare equal
    // even if their bytes differ.
    if (length <= largest_read) {
      tree[name] = fixture::read_file(entry.path());
    } else {
      const std::string text = "a file of " + std::to_string(length) + " bytes";
      const auto* bytes = reinterpret_cast<const std::byte*>(text.data());
      tree[name] = fixture::Bytes(bytes, bytes + text.size());
    }
  }
  return tree;
}

}  // namespace harness
