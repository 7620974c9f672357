// The converter as the tests run it: the very same run, with what a test of
// a shared database needs around it, all taken from the environment:
//
//   KELDRAMO_TEST_ATTEMPTS, KELDRAMO_TEST_WAIT_MS
//       the retry policy, so that a test of a held lock need not wait a
//       minute a cycle.
//   KELDRAMO_TEST_TRACE=PATH
//       every file operation the run asks of the machine, one line each, to
//       PATH (see TracingHost below for the lines).
//   KELDRAMO_TEST_PAUSE_IN_LOCK=NAME:OFFSET
//       the first time the run has taken a lock at OFFSET of the file NAME
//       (USERS.DAT), it prints "paused NAME OFFSET LENGTH" and reads one line
//       from its standard input before it goes on, so that a test can act
//       while the lock is held.
//   KELDRAMO_TEST_FREE_SPACE=BYTES
//       the free space the machine reports for every directory, so that a
//       test can give the run exactly the room it asks for, or a byte less.
//
// Standard output is line-buffered here, so a test can follow the run line
// by line while it goes.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "convert/program.h"
#include "convert/run.h"
#include "host/host.h"
#include "host/terminal.h"
#include "support/bare_name.h"

// mingw's C runtime is told to format like the GNU one (%zu and the like),
// which its compiler checks only under this name.
#ifdef __MINGW32__
#define trace_printf gnu_printf
#else
#define trace_printf printf
#endif

namespace {

using harness::bare_name;
using keldramo::Handle;

struct PausePoint {
  std::string name;
  std::uint64_t offset = 0;
};

std::optional<PausePoint> pause_point_from(const char* text) {
  if (!text) return std::nullopt;
  const char* colon = std::strrchr(text, ':');
  if (!colon) return std::nullopt;
  return PausePoint{std::string(text, colon), std::strtoull(colon + 1, nullptr, 0)};
}

// Lines of the trace, one a call, the file by its bare name:
//   open NAME ok|error ERRNO     share NAME ok|denied    close NAME
//   lock NAME OFFSET LENGTH [shared] ok|refused          unlock NAME OFFSET LENGTH
//   read NAME OFFSET LENGTH      write NAME OFFSET LENGTH    length NAME
//   sync NAME   reserve NAME LENGTH   set_length NAME LENGTH   wait MS
//   remove NAME ok|error   rename NAME NAME ok|error   sync_directory
class TracingHost : public keldramo::ForwardingHost {
 public:
  TracingHost(keldramo::Host& inner, std::FILE* trace, std::optional<PausePoint> pause,
              std::optional<std::int64_t> free_space)
      : ForwardingHost(inner), trace_(trace), pause_(std::move(pause)), free_space_(free_space) {}

  keldramo::OpenResult open(std::string_view dos_path, keldramo::OpenKind kind) override {
    keldramo::OpenResult opened = inner().open(dos_path, kind);
    const std::string name = bare_name(opened.host_path);
    if (opened.handle != keldramo::no_handle) {
      names_[opened.handle] = name;
      line("open %s ok", name.c_str());
    } else {
      line("open %s error %d", name.c_str(), opened.error);
    }
    return opened;
  }
  int check_share(Handle h) override {
    const int error = inner().check_share(h);
    line("share %s %s", name_of(h), error == 0 ? "ok" : "denied");
    return error;
  }
  int close(Handle h) override {
    line("close %s", name_of(h));
    names_.erase(h);
    return inner().close(h);
  }
  keldramo::IoResult read_at(Handle h, std::span<std::byte> into, std::uint64_t offset) override {
    line("read %s %llu %zu", name_of(h), ull(offset), into.size());
    return inner().read_at(h, into, offset);
  }
  keldramo::IoResult write_at(Handle h, std::span<const std::byte> from,
                              std::uint64_t offset) override {
    line("write %s %llu %zu", name_of(h), ull(offset), from.size());
    return inner().write_at(h, from, offset);
  }
  std::int64_t file_length(Handle h) override {
    line("length %s", name_of(h));
    return inner().file_length(h);
  }
  int sync(Handle h) override {
    line("sync %s", name_of(h));
    return inner().sync(h);
  }
  int reserve(Handle h, std::uint64_t length) override {
    line("reserve %s %llu", name_of(h), ull(length));
    return inner().reserve(h, length);
  }
  int set_length(Handle h, std::uint64_t length) override {
    line("set_length %s %llu", name_of(h), ull(length));
    return inner().set_length(h, length);
  }
  int remove(std::string_view dos_path) override {
    const int error = inner().remove(dos_path);
    line("remove %s %s", bare_name(dos_path).c_str(), error == 0 ? "ok" : "error");
    return error;
  }
  int rename(std::string_view from, std::string_view to) override {
    const int error = inner().rename(from, to);
    line("rename %s %s %s", bare_name(from).c_str(), bare_name(to).c_str(),
         error == 0 ? "ok" : "error");
    return error;
  }
  int sync_directory(std::string_view dos_dir) override {
    line("sync_directory");
    return inner().sync_directory(dos_dir);
  }
  std::int64_t free_space(std::string_view dos_dir) override {
    return free_space_ ? *free_space_ : inner().free_space(dos_dir);
  }
  int lock_region(Handle h, std::uint64_t offset, std::uint64_t length,
                  keldramo::LockKind kind) override {
    const int error = inner().lock_region(h, offset, length, kind);
    line("lock %s %llu %llu%s %s", name_of(h), ull(offset), ull(length),
         kind == keldramo::LockKind::shared ? " shared" : "", error == 0 ? "ok" : "refused");
    if (error == 0 && pause_ && pause_->name == name_of(h) && pause_->offset == offset) {
      pause_.reset();
      std::printf("paused %s %llu %llu\n", name_of(h), ull(offset), ull(length));
      std::fflush(stdout);
      char resume[64];
      if (!std::fgets(resume, sizeof resume, stdin)) {
        // No test to wait for: go on at once.
      }
    }
    return error;
  }
  int unlock_region(Handle h, std::uint64_t offset, std::uint64_t length) override {
    line("unlock %s %llu %llu", name_of(h), ull(offset), ull(length));
    return inner().unlock_region(h, offset, length);
  }
  void wait_ms(unsigned milliseconds) override {
    line("wait %u", milliseconds);
    inner().wait_ms(milliseconds);
  }

 private:
  static unsigned long long ull(std::uint64_t v) { return v; }
  const char* name_of(Handle h) const {
    const auto found = names_.find(h);
    return found == names_.end() ? "?" : found->second.c_str();
  }
  void line(const char* format, ...) __attribute__((format(trace_printf, 2, 3))) {
    if (!trace_) return;
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(trace_, format, arguments);
    va_end(arguments);
    std::fputc('\n', trace_);
    std::fflush(trace_);
  }

  std::FILE* trace_;
  std::optional<PausePoint> pause_;
  std::optional<std::int64_t> free_space_;
  std::map<Handle, std::string> names_;
};

}  // namespace

int main(int argc, char** argv) {
  keldramo::default_host();  // sets up standard output before anything is printed
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  keldramo::RunOptions options;
  options.utf8 = keldramo::terminal_takes_utf8();
  if (const char* attempts = std::getenv("KELDRAMO_TEST_ATTEMPTS"))
    options.retry.attempts = std::atoi(attempts);
  if (const char* wait = std::getenv("KELDRAMO_TEST_WAIT_MS"))
    options.retry.wait_ms = static_cast<unsigned>(std::atoi(wait));

  std::FILE* trace = nullptr;
  if (const char* path = std::getenv("KELDRAMO_TEST_TRACE")) {
    trace = std::fopen(path, "wb");  // the same bytes on every host
    if (!trace) {
      std::perror(path);
      return 2;
    }
  }
  std::optional<PausePoint> pause = pause_point_from(std::getenv("KELDRAMO_TEST_PAUSE_IN_LOCK"));
  std::optional<std::int64_t> free_space;
  if (const char* bytes = std::getenv("KELDRAMO_TEST_FREE_SPACE"))
    free_space = std::strtoll(bytes, nullptr, 10);
  TracingHost tracing(keldramo::default_host(), trace, std::move(pause), free_space);
  keldramo::Host& host = trace || pause || free_space ? static_cast<keldramo::Host&>(tracing)
                                                      : keldramo::default_host();
  return keldramo::run_program(host, argc, argv, options);
}
