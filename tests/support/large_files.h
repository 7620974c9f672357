// Files far larger than the disk they are on: sparse files for the tests
// of lengths past what a format holds, and trees read without them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "fixture/fixture.h"

namespace harness {

// Makes `path` (created empty when missing, its bytes kept) `length` bytes
// long without giving it blocks; false, with the reason in `why`, where the
// file system cannot.
bool make_sparse(const std::filesystem::path& path, std::uint64_t length, std::string& why);

// Every regular file below `dir`, the journal too, by its relative path; a
// file too long to read, by its length alone. A test that measures a
// child's peak memory reads no large file itself: the child's peak starts
// at its parent's.
std::map<std::string, fixture::Bytes> read_tree_without_large_files(
    const std::filesystem::path& dir);

}  // namespace harness
