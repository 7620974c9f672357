#include "convert/report_file.h"

#include <cerrno>
#include <span>
#include <vector>

#include "calvex/journal.h"
#include "calvex/layout.h"
#include "calvex/tree.h"
#include "convert/command_line.h"
#include "util/text.h"
#include "wildcat/layout.h"

namespace keldramo {

namespace {

Failure report_failure(const std::string& path, FailureKind kind, int error) {
  Failure failure{kind};
  // The report is made new: a file not there is what it will be, and a
  // host that says "not there" says it of a directory of its path.
  failure.detail = path + " (" + reason_of(error == ENOENT ? ENOTDIR : error) + ")";
  return failure;
}

// A file the conversion reads or writes, below its tree's main directory.
struct TreeFile {
  bool calvex;
  const char* path;
};

// Every file of either tree that a run, a resume or an undo reads or
// writes, the journal among them: a report in the place of any of them
// would be written over the data, or read as data by the next command.
constexpr TreeFile tree_files[] = {
    {false, wildcat::files::config},    {false, wildcat::files::security_levels},
    {false, wildcat::files::users},     {true, calvex::files::system_data},
    {true, calvex::files::conferences}, {true, calvex::files::file_areas},
    {true, calvex::files::users},       {true, calvex::files::supplementary},
    {true, calvex::files::users_index}, {true, calvex::files::alias_index},
    {true, calvex::journal_file},       {true, calvex::new_journal_file},
};

std::string named(const TreeFile& file) {
  const std::string_view path = file.path;
  const char* what = path == calvex::journal_file       ? "journal, "
                     : path == calvex::new_journal_file ? "new journal, "
                                                        : "";
  return std::string(file.calvex ? "the Calvex tree's " : "the WildCat tree's ") + what + file.path;
}

}  // namespace

std::string report_temporary(const std::string& path) { return path + ".part"; }

Status check_report_file(Host& host, const std::string& path, std::string_view wildcat_typed,
                         std::string_view calvex_typed) {
  const std::string wildcat_dir = wildcat_directory_text(wildcat_typed);
  const std::string calvex_dir = calvex::main_directory_text(calvex_typed);
  host.bind_directory(wildcat_dir, wildcat_typed);
  host.bind_directory(calvex_dir, calvex_typed);
  // A file whose directory is not there is found as no file, and so is
  // never the report, whose directory is: the run's own open of it fails,
  // and says so.
  std::vector<FileIdentity> tree;
  for (const TreeFile& file : tree_files)
    tree.push_back(host.identify((file.calvex ? calvex_dir : wildcat_dir) + file.path));
  struct Target {
    std::string path;
    const char* role;
  };
  const Target targets[] = {{path, ""},
                            {report_temporary(path), ", which the report is written to first"}};
  for (const Target& target : targets) {
    // By the file itself where it is there (a link to one, another name of
    // it too); by the directory and the name it would be made under where
    // it is not.
    const FileIdentity identity = host.identify(target.path);
    for (std::size_t i = 0; i < tree.size(); ++i) {
      if (!same_file(tree[i], identity)) continue;
      Failure failure{FailureKind::report_on_tree};
      failure.detail = target.path + target.role + " (" + named(tree_files[i]) + ")";
      return failure;
    }
    int error = host.check_writable(target.path);
    if (error == 0) error = identity.error;
    if (error != 0) return report_failure(target.path, FailureKind::report_unwritable, error);
  }
  return {};
}

Status write_report_file(Host& host, const std::string& path, const std::string& csv,
                         FailureKind on_failure) {
  const std::string temporary = report_temporary(path);
  // One that a report cut short left behind is taken away, not written
  // through: it may have become a link or a second name of another file.
  if (const int error = host.remove(temporary); error != 0 && error != ENOENT)
    return report_failure(temporary, on_failure, error);
  const OpenResult opened = host.open(temporary, OpenKind::create_read_write);
  if (opened.handle == no_handle) return report_failure(temporary, on_failure, opened.error);
  int error = host.set_length(opened.handle, 0);
  if (error == 0) {
    const IoResult written =
        host.write_at(opened.handle, std::as_bytes(std::span(csv.data(), csv.size())), 0);
    if (written.bytes != csv.size()) error = written.error != 0 ? written.error : ENOSPC;
  }
  if (error == 0) error = host.sync(opened.handle);
  const int closed = host.close(opened.handle);
  if (error == 0) error = closed;
  // Until now the report there before is whole where it was; the new one
  // takes its place in one step, whole.
  if (error == 0) error = host.rename(temporary, path);
  if (error == 0) {
    const std::string_view name = last_path_part(path);
    error = host.sync_directory(std::string_view(path).substr(0, path.size() - name.size()));
  }
  if (error == 0) return {};
  // Half a list would read as the whole of it.
  (void)host.remove(temporary);
  return report_failure(path, on_failure, error);
}

}  // namespace keldramo
