/*
 * Forms every path of a tree from one directory text and hands out its record files. The
 * constructor settles that text and binds it on the host before any path is used. The record files
 * come back not yet open and point at the tree's own access layer, so the tree must outlive them.
 * The system file is read through that layer directly.
 */
#include "calvex/tree.h"

#include "util/bytes.h"
#include "util/text.h"

namespace keldramo::calvex {

std::uint16_t SystemData::alias_index_enabled() const {
  return get_u16(record, sysdat::alias_index_enabled);
}

std::string main_directory_text(std::string_view typed) {
  std::string directory(typed);
  if (last_char(directory) != '\\') append_char(directory, '\\');
  return directory;
}

Tree::Tree(Host& host, std::string_view typed_directory, RetryPolicy policy)
    : access_(host, policy), directory_(main_directory_text(typed_directory)) {
  host.bind_directory(directory_, typed_directory);
}

RecordFile Tree::conference_file() const {
  return {access_, path(files::conferences), "MCONF.DAT", conference_record_size};
}

RecordFile Tree::file_area_file() const {
  return {access_, path(files::file_areas), "FAREA.DAT", file_area_record_size};
}

RecordFile Tree::user_file() const {
  return {access_, path(files::users), "USERS.DAT", user::record_size, true};
}

// The record size varies from tree to tree, so the caller gives it; undo passes 1 to work in
// bytes.
RecordFile Tree::supplementary_file(std::size_t record_size) const {
  return {access_, path(files::supplementary), "USERS.SUP", record_size, true};
}

RecordFile Tree::users_index_file() const {
  return {access_, path(files::users_index), "USERS.IDX", index_entry::size};
}

RecordFile Tree::alias_index_file() const {
  return {access_, path(files::alias_index), "ALIAS.IDX", index_entry::size};
}

Result<SystemData> Tree::read_system_data(OpenKind kind) const {
  const std::string file_path = path(files::system_data);
  SystemData data;
  // A read that is not whole starts again with the open; a file that never
  // yields the whole record (one too short, a lock never let go) fails once
  // the passes are used up.
  std::string host_path;
  int error = 0;
  for (int pass = 1; pass <= max_system_read_passes; ++pass) {
    // Each pass gets a new stream, so its position starts at 0 again. A failed open ends the read
    // at once, since share_open has already done the retries.
    Opened opened = access_.share_open(file_path, kind);
    if (!opened.stream) {
      Failure failure{FailureKind::open, "SYSDAT1.DAT", opened.host_path, opened.error};
      failure.refused = access_.refused(file_path, kind, opened.error);
      return failure;
    }
    Stream& stream = *opened.stream;
    host_path = stream.host_path();
    const Moved read = access_.locked_read(data.record.data(), data.record.size(), 1, stream);
    if (read.items == 1) return data;
    error = read.error;
    // Shorter than one record: no pass can help.
    const std::int64_t length = host().file_length(stream.handle());
    // A negative length means it could not be had, which proves nothing about the file, so the
    // passes go on.
    if (length >= 0 && length < static_cast<std::int64_t>(data.record.size())) {
      Failure failure{FailureKind::read, "SYSDAT1.DAT", host_path};
      failure.reason =
          "shorter than its one record of " + std::to_string(data.record.size()) + " bytes";
      return failure;
    }
  }
  return Failure{FailureKind::read, "SYSDAT1.DAT", host_path, error};
}

}  // namespace keldramo::calvex
