// What the fuzz targets share: the framing of one input into several files,
// the in-memory host they run on, and a fatal-error hook that returns
// control to the target instead of ending the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/memory_host.h"
#include "util/bytes.h"

namespace fuzzing {

// One input holds several files, in a fixed order per target, separated by
// this line. Inputs with fewer pieces leave the later files missing.
inline constexpr std::string_view file_separator = "\n--next file--\n";

std::vector<keldramo::ConstBytes> split_files(const std::uint8_t* data, std::size_t size);
std::vector<std::byte> join_files(const std::vector<std::vector<std::byte>>& files);

// Put in place of the program's host on first use; empty between inputs is
// the target's business.
harness::MemoryHost& memory_host();

// A Calvex-side failure. The hook throws it where the program would print
// the message and exit.
struct FatalError {
  std::string message;
};
void throw_fatal_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A broken promise of the code under test: reported, then abort, so the
// fuzzer records the input.
[[noreturn]] void finding(const char* what);

// Every text field of a UserRecord is NUL-terminated inside its room, and
// every date field holds a whole MM/DD/YY text (with HH:MM where it has a
// time); finding() otherwise.
void check_user_record(keldramo::ConstBytes record);

}  // namespace fuzzing
