// All of the program's use of the Win32 API lives in this file.
//
// Windows shares files the way DOS does, so most of the host is a direct
// mapping. What shaped it:
//  - Deny modes are native: a deny-none open is CreateFileW with
//    FILE_SHARE_READ | FILE_SHARE_WRITE. A node that holds a file open
//    deny-write or deny-all makes that very call fail with a sharing
//    violation, so check_share has nothing left to find (see there).
//  - Region locks are mandatory: a read or write that touches bytes another
//    process has locked fails with ERROR_LOCK_VIOLATION. It is reported as
//    EAGAIN, the errno value of a refused lock, so every caller treats it as
//    a held lock. The Calvex transfers never meet it, since each first takes
//    an exclusive lock over exactly its bytes, which no other process can
//    then hold; the WildCat files are read without locks, and those reads
//    wait for a node's lock as a refused lock is waited for (wildcat/read.h).
//  - Win32 paths are limited to 260 characters unless they are absolute and
//    carry the \\?\ prefix; with it, nothing normalises them any more, so
//    they are made absolute (and their slashes backslashes) first.
//  - A file another process has open can be removed or renamed only where
//    that process allowed it (FILE_SHARE_DELETE); a refusal is a sharing
//    violation, EAGAIN, as for an open. A file that is open cannot be
//    replaced by a rename at all (access denied, EACCES).
//  - Directories cannot be synced everywhere: see sync_directory.
//  - Names are case-insensitive already: no directory scan is needed to find
//    MWORK\USERS.DAT as mwork\users.dat.
//  - A console control event (Ctrl-C, Ctrl-Break, the console window being
//    closed) runs its handler on a thread of its own, and for a close the
//    system ends the process as soon as the handler returns: that handler
//    therefore notes the request and waits, so the run can reach its next
//    stopping point first (the system allows it a few seconds).
//  - Standard output and standard error are in text mode by default and
//    would turn each line break into two bytes; both are set to binary mode.
//  - The API used needs Windows Vista or later (SetFileInformationByHandle,
//    GetFileInformationByHandleEx).
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "host/win32_host.h"

#include "host/terminal.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace keldramo {

int errno_of_win32_error(unsigned long error) {
  switch (error) {
    case ERROR_SUCCESS:
      return 0;
    // Not there: the file, or a directory on its path.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    // Another process holds it: a denying open, or a locked region. A wait
    // clears it.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_BUFFER_EXCEEDED:
      return EAGAIN;
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
      return EINVAL;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_DEV_NOT_EXIST:
      return ENODEV;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return EOPNOTSUPP;
    case ERROR_CALL_NOT_IMPLEMENTED:
      return ENOSYS;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    // A drive not ready, a bad sector, a network that went away for a
    // moment, and whatever else: an input/output error, which may pass.
    default:
      return EIO;
  }
}

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The program's path texts are bytes of the ANSI code page: they come from
// the command line as the C runtime's main receives it.
std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
  return wide;
}

// Back to the bytes of the ANSI code page the program's texts are in.
std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

// An OVERLAPPED that only carries a file offset: on a handle opened without
// FILE_FLAG_OVERLAPPED, ReadFile, WriteFile, LockFileEx and UnlockFileEx
// then work at that offset and complete before they return.
OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(offset & 0xFFFF'FFFFu);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

DWORD low_part(std::uint64_t value) { return static_cast<DWORD>(value & 0xFFFF'FFFFu); }
DWORD high_part(std::uint64_t value) { return static_cast<DWORD>(value >> 32); }

// The largest piece one ReadFile or WriteFile is given.
constexpr std::size_t max_piece = 1u << 30;

int last_errno() { return errno_of_win32_error(::GetLastError()); }

// Set by the console control handler, read by the run between users.
volatile LONG interrupt_requested = 0;

BOOL WINAPI note_control_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      ::InterlockedExchange(&interrupt_requested, 1);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Returning would end the process at once, possibly between a user's
      // records and its index entries: let the run end itself instead.
      ::InterlockedExchange(&interrupt_requested, 1);
      ::Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

// Only a console shows characters: there, UTF-8 is taken when the console's
// output code page is UTF-8 (chcp 65001). Output redirected to a file or a
// program is shown texts as any terminal that is not UTF-8 is (bytes outside
// printable ASCII as \xNN, util/shown.h), whatever the console it was
// started from shows, as there is no telling what the reader expects.
bool terminal_takes_utf8() {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == nullptr || out == INVALID_HANDLE_VALUE || ::GetFileType(out) != FILE_TYPE_CHAR ||
      !::GetConsoleMode(out, &mode))
    return false;
  return ::GetConsoleOutputCP() == CP_UTF8;
}

bool writes_into_a_pipe(std::FILE* stream) {
  const intptr_t handle = ::_get_osfhandle(::_fileno(stream));
  return handle != -1 && ::GetFileType(reinterpret_cast<HANDLE>(handle)) == FILE_TYPE_PIPE;
}

// Windows has no signal for it: a write into a pipe whose reader has gone
// fails, and the program goes on.
void outlive_a_reader_gone() {}

void buffer_in_large_writes(std::FILE* stream) {
  if (::_isatty(::_fileno(stream))) return;
  // A buffer of ours, which outlives the last flush after main has returned.
  static char buffer[large_output_buffer];
  (void)std::setvbuf(stream, buffer, _IOFBF, sizeof buffer);
}

Win32Host::Win32Host() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

Win32Host::~Win32Host() {
  for (const OpenFile& file : files_) {
    if (file.handle) ::CloseHandle(file.handle);
  }
}

void Win32Host::bind_directory(std::string_view dos_dir, std::string_view typed) {
  bindings_.push_back({std::string(dos_dir), std::string(typed)});
}

std::string Win32Host::host_path_of(std::string_view dos_path) const {
  for (const Binding& binding : bindings_) {
    if (dos_path.substr(0, binding.dos_dir.size()) == binding.dos_dir) {
      // The typed directory keeps its own spelling (names differing only
      // in case are the same file here, but the message shows what was
      // typed).
      std::string path = binding.typed;
      if (path.empty() || !is_separator(path.back())) path += '\\';
      path += dos_path.substr(binding.dos_dir.size());
      return path;
    }
  }
  return std::string(dos_path);
}

std::wstring Win32Host::win32_path_of(std::string_view dos_path) const {
  std::wstring wide = widen(host_path_of(dos_path));
  if (wide.empty()) wide = L".";
  // Already a device or \\?\ path: taken as it is.
  if (wide.rfind(L"\\\\?\\", 0) == 0 || wide.rfind(L"\\\\.\\", 0) == 0) return wide;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD needed =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (needed == 0) return wide;  // let the open report what is wrong with it
    if (needed < full.size()) {
      full.resize(needed);
      break;
    }
    full.resize(needed);
  }
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
  return L"\\\\?\\" + full;
}

void* Win32Host::native(Handle handle) const {
  if (handle < 0 || static_cast<std::size_t>(handle) >= files_.size()) return nullptr;
  return files_[static_cast<std::size_t>(handle)].handle;
}

namespace {

// The attributes of the name itself (a link's own, not its target's), or
// INVALID_FILE_ATTRIBUTES.
DWORD attributes_of(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()); }

bool is_reparse_point(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// How often a create finds a file made, then gone again, before it gives up.
constexpr int create_attempts = 8;

}  // namespace

OpenResult Win32Host::open(std::string_view dos_path, OpenKind kind) {
  OpenResult result;
  result.host_path = host_path_of(dos_path);
  const std::wstring path = win32_path_of(dos_path);
  const OpenKind base = base_kind(kind);
  const DWORD access = base == OpenKind::read_only ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  // A file only the program uses is opened as the name itself, so that a
  // link (a reparse point) in its place is seen and refused, not followed.
  const DWORD flags =
      FILE_ATTRIBUTE_NORMAL | (refuses_links(kind) ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  // Deny none: other processes may go on reading and writing the file. A
  // file only the program uses may also be renamed while open (the journal
  // is written beside its place and renamed into it).
  const DWORD share =
      FILE_SHARE_READ | FILE_SHARE_WRITE | (refuses_links(kind) ? FILE_SHARE_DELETE : 0);
  const auto open_as = [&](DWORD disposition) {
    return ::CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
  };
  HANDLE file = open_as(OPEN_EXISTING);
  DWORD error = file == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
  // A missing file is made new (CREATE_NEW), never through a link that
  // leads nowhere; one another process made meanwhile is opened as it is.
  if (base == OpenKind::create_read_write) {
    for (int attempt = 0; error == ERROR_FILE_NOT_FOUND && attempt < create_attempts; ++attempt) {
      file = open_as(CREATE_NEW);
      error = file == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
      file = open_as(OPEN_EXISTING);
      error = file == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
      if (error == ERROR_FILE_NOT_FOUND && is_reparse_point(attributes_of(path))) {
        result.error = ELOOP;
        return result;
      }
    }
  }
  if (file == INVALID_HANDLE_VALUE) {
    // A directory cannot be opened as a file, which Windows reports as
    // denied access; it is a directory where the file should be.
    const DWORD attributes = attributes_of(path);
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      result.error = EISDIR;
    } else {
      result.error = errno_of_win32_error(error);
    }
    return result;
  }
  // Only a file on a disk is one: a pipe or a device (a name such as CON)
  // would block a read or never end it.
  int refused = ::GetFileType(file) == FILE_TYPE_DISK ? 0 : ENODEV;
  if (refused == 0 && refuses_links(kind)) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileInformationByHandle(file, &information) &&
        ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
         information.nNumberOfLinks > 1))
      refused = ELOOP;
  }
  if (refused != 0) {
    ::CloseHandle(file);
    result.error = refused;
    return result;
  }
  const OpenFile opened{file, base == OpenKind::read_only};
  const auto free_slot =
      std::find_if(files_.begin(), files_.end(), [](const OpenFile& slot) { return !slot.handle; });
  if (free_slot != files_.end()) {
    *free_slot = opened;
    result.handle = static_cast<Handle>(free_slot - files_.begin());
  } else {
    files_.push_back(opened);
    result.handle = static_cast<Handle>(files_.size() - 1);
  }
  return result;
}

// A node's deny-write or deny-all open has already refused our CreateFileW
// with a sharing violation (EAGAIN, waited for like a held lock), and a
// file we hold open cannot be opened denying us afterwards: nothing is left
// to look for here.
int Win32Host::check_share(Handle /*handle*/) { return 0; }

int Win32Host::close(Handle handle) {
  void* file = native(handle);
  if (!file) return EBADF;
  files_[static_cast<std::size_t>(handle)] = OpenFile{};
  return ::CloseHandle(file) ? 0 : last_errno();
}

FileIdentity Win32Host::identity(Handle handle) {
  FileIdentity identity;
  void* file = native(handle);
  BY_HANDLE_FILE_INFORMATION information{};
  if (!file) {
    identity.error = EBADF;
  } else if (!::GetFileInformationByHandle(file, &information)) {
    identity.error = last_errno();
  } else {
    identity.exists = true;
    identity.device = information.dwVolumeSerialNumber;
    identity.file =
        static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
  }
  return identity;
}

IoResult Win32Host::read_at(Handle handle, std::span<std::byte> into, std::uint64_t offset) {
  IoResult result;
  void* file = native(handle);
  if (!file) return {0, EBADF};
  while (result.bytes < into.size()) {
    const std::size_t piece = std::min(into.size() - result.bytes, max_piece);
    OVERLAPPED where = at_offset(offset + result.bytes);
    DWORD got = 0;
    if (!::ReadFile(file, into.data() + result.bytes, static_cast<DWORD>(piece), &got, &where)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_HANDLE_EOF) result.error = errno_of_win32_error(error);
      break;
    }
    if (got == 0) break;  // end of file
    result.bytes += got;
  }
  return result;
}

IoResult Win32Host::write_at(Handle handle, std::span<const std::byte> from, std::uint64_t offset) {
  IoResult result;
  void* file = native(handle);
  if (!file) return {0, EBADF};
  while (result.bytes < from.size()) {
    const std::size_t piece = std::min(from.size() - result.bytes, max_piece);
    OVERLAPPED where = at_offset(offset + result.bytes);
    DWORD put = 0;
    if (!::WriteFile(file, from.data() + result.bytes, static_cast<DWORD>(piece), &put, &where)) {
      result.error = last_errno();
      break;
    }
    if (put == 0) {
      result.error = EIO;
      break;
    }
    result.bytes += put;
  }
  return result;
}

std::int64_t Win32Host::file_length(Handle handle) {
  void* file = native(handle);
  if (!file) return -EBADF;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size)) return -last_errno();
  return size.QuadPart;
}

int Win32Host::sync(Handle handle) {
  void* file = native(handle);
  if (!file) return EBADF;
  return ::FlushFileBuffers(file) ? 0 : last_errno();
}

int Win32Host::reserve(Handle handle, std::uint64_t length) {
  void* file = native(handle);
  if (!file) return EBADF;
  if (length == 0) return 0;
  // An allocation below the file's end would cut the file, and one below
  // what it already has would give blocks back: only a larger one is asked
  // for, which leaves the content and the length as they are.
  FILE_STANDARD_INFO standard{};
  if (::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) &&
      static_cast<std::uint64_t>(standard.AllocationSize.QuadPart) >= length) {
    return 0;
  }
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(length);
  if (::SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation))
    return 0;
  const int error = last_errno();
  // A file system that cannot reserve blocks (some network redirectors
  // reject the request outright, wine does not implement it) simply gets no
  // reservation.
  return (error == EOPNOTSUPP || error == ENOSYS || error == EINVAL) ? 0 : error;
}

int Win32Host::set_length(Handle handle, std::uint64_t length) {
  void* file = native(handle);
  if (!file) return EBADF;
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  return ::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) ? 0 : last_errno();
}

std::int64_t Win32Host::free_space(std::string_view dos_dir) {
  std::wstring path = win32_path_of(dos_dir);
  if (path.empty() || path.back() != L'\\') path += L'\\';
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return -last_errno();
  return static_cast<std::int64_t>(
      std::min<ULONGLONG>(available.QuadPart, static_cast<ULONGLONG>(INT64_MAX)));
}

int Win32Host::remove(std::string_view dos_path) {
  const std::wstring path = win32_path_of(dos_path);
  return ::DeleteFileW(path.c_str()) ? 0 : last_errno();
}

// Write-through: the move is on the disk when the call returns, as far as
// the file system makes a directory change durable by itself (the journal's
// MWORK is synced after it as well).
int Win32Host::rename(std::string_view from, std::string_view to) {
  const std::wstring from_path = win32_path_of(from);
  const std::wstring to_path = win32_path_of(to);
  if (::MoveFileExW(from_path.c_str(), to_path.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return 0;
  const int error = last_errno();
  // A directory in the way is refused as denied access: name it.
  const DWORD attributes = attributes_of(to_path);
  if (error == EACCES && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return EISDIR;
  return error;
}

// A path from a root (\\server\share, C:\, or \ of the current drive)
// stays as the user typed it; one relative to the working directory, or to
// a drive's own (C:DIR), is made full.
std::string Win32Host::absolute_path(std::string_view host_path) {
  const bool rooted = !host_path.empty() && is_separator(host_path.front());
  const bool from_drive =
      host_path.size() >= 3 && host_path[1] == ':' && is_separator(host_path[2]);
  if (rooted || from_drive) return std::string(host_path);
  const std::wstring wide = widen(host_path);
  if (wide.empty()) return std::string(host_path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD needed =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (needed == 0) return std::string(host_path);
    if (needed < full.size()) {
      full.resize(needed);
      break;
    }
    full.resize(needed);
  }
  return narrow(full);
}

// Whether a file could be written there, creating nothing: a file there
// must not be a directory nor read-only; a file not there needs its
// directory. (Access rights beyond the read-only attribute show only when
// the file is opened; the report's own open then says so.)
int Win32Host::check_writable(std::string_view dos_path) {
  const std::wstring path = win32_path_of(dos_path);
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EISDIR;
    // A link whose target is not there: the file would not be made
    // through it.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      HANDLE target =
          ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (target == INVALID_HANDLE_VALUE) {
        const int error = last_errno();
        return error == ENOENT ? ELOOP : error;
      }
      ::CloseHandle(target);
    }
    return (attributes & FILE_ATTRIBUTE_READONLY) ? EACCES : 0;
  }
  const int error = last_errno();
  if (error != ENOENT) return error;
  const auto separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return 0;
  const DWORD parent = ::GetFileAttributesW(path.substr(0, separator).c_str());
  if (parent == INVALID_FILE_ATTRIBUTES) return ENOENT;
  return (parent & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ENOTDIR;
}

namespace {

// The volume and the index on it of the file or directory at `path`,
// opened for no access at all (which no node's deny mode refuses) and as
// itself where it is a directory: 0, or an errno value.
int identify_at(const std::wstring& path, FileIdentity& identity) {
  HANDLE file =
      ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_errno();
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = ::GetFileInformationByHandle(file, &information);
  const int error = known ? 0 : last_errno();
  ::CloseHandle(file);
  if (!known) return error;
  identity.device = information.dwVolumeSerialNumber;
  identity.file =
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  return 0;
}

// The name in UTF-8, upper-cased as the file system compares names.
std::string folded_name(const std::wstring& name) {
  if (name.empty()) return {};
  std::wstring upper(name.size(), L'\0');
  const int size = static_cast<int>(name.size());
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.c_str(), size, upper.data(),
                      size, nullptr, nullptr, 0) != size)
    upper = name;
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, upper.c_str(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, upper.c_str(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

}  // namespace

FileIdentity Win32Host::identify(std::string_view dos_path) {
  const std::wstring path = win32_path_of(dos_path);
  FileIdentity identity;
  const int error = identify_at(path, identity);
  if (error == 0) {
    identity.exists = true;
    return identity;
  }
  if (error != ENOENT) {
    identity.error = error;
    return identity;
  }
  // Not there: the directory it would be made in, and its name. The path
  // is absolute already, its dots and trailing blanks taken away as the
  // system takes them (GetFullPathNameW), so the name is the one a create
  // would make.
  const auto separator = path.find_last_of(L'\\');
  if (separator == std::wstring::npos) {
    identity.error = ENOENT;
    return identity;
  }
  // A drive's root keeps its backslash: without it, it names the drive's
  // current directory.
  std::wstring directory = path.substr(0, separator);
  if (!directory.empty() && directory.back() == L':') directory += L'\\';
  identity.error = identify_at(directory, identity);
  if (identity.error == 0) identity.name = folded_name(path.substr(separator + 1));
  return identity;
}

// Windows makes a directory's entries durable with FlushFileBuffers on a
// handle to the directory itself, which CreateFileW opens only with
// FILE_FLAG_BACKUP_SEMANTICS and write access. Where that is not allowed
// (access denied, a file system or a Windows that rejects the flush) there
// is nothing else to ask for: NTFS journals its directory changes itself, so
// the entries are taken as durable as the system makes them and 0 is
// returned. A directory that is not there is still reported.
int Win32Host::sync_directory(std::string_view dos_dir) {
  const std::wstring path = win32_path_of(dos_dir);
  HANDLE dir = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) {
    const int error = last_errno();
    return error == ENOENT ? error : 0;
  }
  const bool flushed = ::FlushFileBuffers(dir);
  const int error = flushed ? 0 : last_errno();
  ::CloseHandle(dir);
  return (error == EACCES || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS) ? 0 : error;
}

int Win32Host::lock_region(Handle handle, std::uint64_t offset, std::uint64_t length,
                           LockKind kind) {
  void* file = native(handle);
  if (!file) return EBADF;
  if (length == 0) return EINVAL;
  // Windows would grant an exclusive lock on a read-only handle; the
  // program holds one only to write under it, so such a lock is refused as
  // on POSIX, where a file open read-only cannot hold one. A shared lock
  // still lets other readers in and keeps writers (a node too) out.
  const bool exclusive = kind == LockKind::exclusive;
  if (exclusive && files_[static_cast<std::size_t>(handle)].read_only) return EBADF;
  OVERLAPPED where = at_offset(offset);
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (::LockFileEx(file, flags, 0, low_part(length), high_part(length), &where)) return 0;
  return last_errno();
}

int Win32Host::unlock_region(Handle handle, std::uint64_t offset, std::uint64_t length) {
  void* file = native(handle);
  if (!file) return EBADF;
  if (length == 0) return EINVAL;
  OVERLAPPED where = at_offset(offset);
  return ::UnlockFileEx(file, 0, low_part(length), high_part(length), &where) ? 0 : last_errno();
}

// In slices, so that a Ctrl-C noted by the handler's thread ends the wait
// soon after it comes, as a signal ends a POSIX sleep.
void Win32Host::wait_ms(unsigned milliseconds) {
  constexpr unsigned slice_ms = 50;
  const bool already = interrupt_pending();
  while (milliseconds > 0) {
    const unsigned now = milliseconds < slice_ms ? milliseconds : slice_ms;
    ::Sleep(now);
    milliseconds -= now;
    if (!already && interrupt_pending()) return;
  }
}

std::uint64_t Win32Host::now_ms() { return ::GetTickCount64(); }

void Win32Host::catch_interrupts() { ::SetConsoleCtrlHandler(note_control_event, TRUE); }

bool Win32Host::interrupt_pending() {
  return ::InterlockedCompareExchange(&interrupt_requested, 0, 0) != 0;
}

void* Win32Host::allocate(std::size_t size) { return std::malloc(size ? size : 1); }

void* Win32Host::reallocate(void* block, std::size_t size) {
  return std::realloc(block, size ? size : 1);
}

void Win32Host::release(void* block) { std::free(block); }

}  // namespace keldramo
