// A Calvex BBS's main directory and the files under it, reached through
// the shared-access layer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "calvex/layout.h"
#include "calvex/record_file.h"
#include "host/host.h"
#include "util/failure.h"

namespace keldramo::calvex {

// The first 256 bytes of SYSDAT1.DAT, a snapshot taken once.
struct SystemData {
  std::array<std::byte, sysdat::record_size> record{};
  std::uint16_t alias_index_enabled() const;
};

// The Calvex main directory as every path is formed from it: the text as
// typed, its letter case untouched, ending in a backslash.
std::string main_directory_text(std::string_view typed);

class Tree {
 public:
  // Binds the directory on the host, so that paths below it open below the
  // directory exactly as the user typed it.
  Tree(Host& host, std::string_view typed_directory, RetryPolicy policy);
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  Host& host() const { return access_.host(); }
  const SharedAccess& access() const { return access_; }
  // Ends in a backslash.
  const std::string& directory() const { return directory_; }
  std::string path(std::string_view relative) const { return directory_ + std::string(relative); }

  RecordFile conference_file() const;
  RecordFile file_area_file() const;
  RecordFile user_file() const;
  RecordFile supplementary_file(std::size_t record_size) const;
  RecordFile users_index_file() const;
  RecordFile alias_index_file() const;

  // Reads the first record of SYSDAT1.DAT: an open failure when it cannot
  // be opened, a read failure when no pass yields the whole record. The
  // converter opens it read_write, as it always has; a reader that must not
  // need write access opens it read_only.
  Result<SystemData> read_system_data(OpenKind kind = OpenKind::read_write) const;

 private:
  SharedAccess access_;
  std::string directory_;
};

}  // namespace keldramo::calvex
