// What the fuzz targets share: the framing of one input into several files
// and the checks of what the code under test promises. Each input runs on
// an in-memory host of its own, so nothing carries over between inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/bytes.h"

namespace fuzzing {

// One input holds several files, in a fixed order per target, separated by
// this line. Inputs with fewer pieces leave the later files missing.
inline constexpr std::string_view file_separator = "\n--next file--\n";

std::vector<keldramo::ConstBytes> split_files(const std::uint8_t* data, std::size_t size);
std::vector<std::byte> join_files(const std::vector<std::vector<std::byte>>& files);

// A broken promise of the code under test: reported, then abort, so the
// fuzzer records the input.
[[noreturn]] void finding(const char* what);

// Every text field of a UserRecord is NUL-terminated inside its room, and
// every date field holds a whole MM/DD/YY text (with HH:MM where it has a
// time); finding() otherwise.
void check_user_record(keldramo::ConstBytes record);

}  // namespace fuzzing
