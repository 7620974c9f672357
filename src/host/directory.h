// What a directory named on the command line is, asked through the Host
// alone, so that a directory that is not there, or is a file, is told as
// such before any file in it is tried.
#pragma once

#include <string>
#include <string_view>

#include "host/host.h"
#include "util/failure.h"

namespace keldramo {

enum class DirectoryKind {
  directory,  // there, or nothing says otherwise
  missing,    // not there (nor, maybe, a directory above it)
  file,       // a file stands where the directory should
};

// `typed` is the directory as typed, with or without a trailing separator.
// Where the host gives no clear answer (no permission to look, say) it is
// taken for a directory, and the open of its first file tells the rest.
DirectoryKind kind_of_directory(Host& host, std::string_view typed);

// The failure of `kind` (a main directory's) naming `typed` and why, where
// it is not there or is a file; nothing otherwise.
Status check_main_directory(Host& host, std::string_view typed, FailureKind kind);

// Whether a file of the bare name `name` stands in the directory of DOS
// path `dos_dir` (ending in a backslash), as an open for reading finds it.
bool holds_file(Host& host, std::string_view dos_dir, std::string_view name);

}  // namespace keldramo
