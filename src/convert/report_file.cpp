/*
 * Turns the host's errno values into failures that name the report's path, and writes the report
 * by emptying, writing, syncing and closing it, the first error being the one told.
 */
#include "convert/report_file.h"

#include <cerrno>
#include <span>

namespace keldramo {

namespace {

Failure report_failure(const std::string& path, FailureKind kind, int error) {
  Failure failure{kind};
  failure.detail = path + " (" + reason_of(error) + ")";
  return failure;
}

}  // namespace

Status check_report_file(Host& host, const std::string& path) {
  const int error = host.check_writable(path);
  if (error != 0) return report_failure(path, FailureKind::report_unwritable, error);
  return {};
}

Status write_report_file(Host& host, const std::string& path, const std::string& csv,
                         FailureKind on_failure) {
  const OpenResult opened = host.open(path, OpenKind::create_read_write);
  if (opened.handle == no_handle) return report_failure(path, on_failure, opened.error);
  // The open never empties a file already there: without this, a longer old report would keep its
  // tail after the new one.
  int error = host.set_length(opened.handle, 0);
  if (error == 0) {
    const IoResult written =
        host.write_at(opened.handle, std::as_bytes(std::span(csv.data(), csv.size())), 0);
    // A short write can come with error 0; ENOSPC then stands in, so that it still counts as a
    // failure.
    if (written.bytes != csv.size()) error = written.error != 0 ? written.error : ENOSPC;
  }
  if (error == 0) error = host.sync(opened.handle);
  const int closed = host.close(opened.handle);
  if (error == 0) error = closed;
  if (error == 0) return {};
  // Half a list would read as the whole of it.
  (void)host.remove(path);
  return report_failure(path, on_failure, error);
}

}  // namespace keldramo
