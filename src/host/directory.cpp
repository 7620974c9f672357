#include "host/directory.h"

#include <cerrno>
#include <string>

namespace keldramo {

DirectoryKind kind_of_directory(Host& host, std::string_view typed) {
  std::string path(typed);
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  // The root, the current directory, a drive alone: always there.
  if (path.empty() || path == "\\" || path == "/" || path == "." ||
      (path.size() == 2 && path[1] == ':'))
    return DirectoryKind::directory;
  const int writable = host.check_writable(path);
  if (writable == EISDIR) return DirectoryKind::directory;
  if (writable == ENOENT || writable == ENOTDIR) return DirectoryKind::missing;
  // A file there, or nothing there in a directory that would take one: a
  // name below it tells them apart without opening anything (a FIFO would
  // block the open).
  const int below = host.check_writable(path + "\\X");
  if (below == ENOTDIR) return DirectoryKind::file;
  if (below == ENOENT) return DirectoryKind::missing;
  return DirectoryKind::directory;
}

Status check_main_directory(Host& host, std::string_view typed, FailureKind kind) {
  const DirectoryKind found = kind_of_directory(host, typed);
  if (found == DirectoryKind::directory) return {};
  const bool missing = found == DirectoryKind::missing;
  Failure failure{kind, {}, {}, missing ? ENOENT : ENOTDIR};
  failure.detail = std::string(typed);
  failure.reason = missing ? "not there" : "a file, not a directory";
  return failure;
}

bool holds_file(Host& host, std::string_view dos_dir, std::string_view name) {
  const OpenResult opened =
      host.open(std::string(dos_dir) + std::string(name), OpenKind::read_only);
  if (opened.handle == no_handle) return false;
  host.close(opened.handle);
  return true;
}

}  // namespace keldramo
