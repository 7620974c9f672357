// A stand-in for a running BBS node on Windows, where the DOS sharing model
// is native: it takes LockFileEx region locks and deny-mode opens, and tells
// the test through its standard output when it holds them.
//
//   keldramo-win-peer lock PATH OFFSET LENGTH UNTIL
//       opens PATH deny-none, locks the region exclusively, prints "locked",
//       holds it until the file UNTIL is there, unlocks, prints "released".
//   keldramo-win-peer deny-write PATH UNTIL
//       opens PATH allowing others only to read (a node's deny-write open),
//       prints "opened", keeps it open until the file UNTIL is there, closes
//       it, prints "closed".
// The test makes UNTIL once it has seen what it waits for: it reads the
// peer through a one-way pipe and cannot write to it. At most 20 seconds,
// so that a test that never makes it fails instead of hanging.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void say(const char* word) {
  std::printf("%s\n", word);
  std::fflush(stdout);
}

int failed(const char* what) {
  std::fprintf(stderr, "keldramo-win-peer: %s: error %lu\n", what, ::GetLastError());
  return 1;
}

unsigned long long number(const char* text) { return std::strtoull(text, nullptr, 0); }

// Keeps what is held until the file `until` is there (above).
void hold(const char* until) {
  for (int waited_ms = 0;
       waited_ms < 20'000 && ::GetFileAttributesA(until) == INVALID_FILE_ATTRIBUTES;
       waited_ms += 2)
    ::Sleep(2);
}

HANDLE open_shared(const char* path, DWORD share) {
  return ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

int lock(const char* path, unsigned long long offset, unsigned long long length,
         const char* until) {
  HANDLE file = open_shared(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (file == INVALID_HANDLE_VALUE) return failed("open");
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, static_cast<DWORD>(length),
                    static_cast<DWORD>(length >> 32), &where))
    return failed("lock");
  say("locked");
  hold(until);
  ::UnlockFileEx(file, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &where);
  say("released");
  ::CloseHandle(file);
  return 0;
}

int deny_write(const char* path, const char* until) {
  HANDLE file = open_shared(path, FILE_SHARE_READ);
  if (file == INVALID_HANDLE_VALUE) return failed("open");
  say("opened");
  hold(until);
  ::CloseHandle(file);
  say("closed");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "lock") == 0)
    return lock(argv[2], number(argv[3]), number(argv[4]), argv[5]);
  if (argc == 4 && std::strcmp(argv[1], "deny-write") == 0)
    return deny_write(argv[2], argv[3]);
  std::fputs(
      "usage: keldramo-win-peer lock PATH OFFSET LENGTH UNTIL\n"
      "       keldramo-win-peer deny-write PATH UNTIL\n",
      stderr);
  return 2;
}
