/*
 * Flushes a program's output and turns a failure into a message on the error stream and a false
 * result.
 */
#include "util/output.h"

#include <cerrno>
#include <string>

#include "util/failure.h"

namespace keldramo {

void print_out_of_memory(std::FILE* out) {
  std::fputs(fixed_text(FailureKind::memory), out);
  std::fputs("\n", out);
}

bool output_reached(std::FILE* out, std::FILE* err, std::string_view program, bool reader_may_leave,
                    bool out_is_pipe) {
  // Cleared first, since ferror may report an earlier write's failure while this flush sets no
  // errno; a stale value would then be printed as the reason.
  errno = 0;
  if (std::fflush(out) == 0 && !std::ferror(out)) return true;
  const int error = errno;
  if (reader_may_leave && (error == EPIPE || out_is_pipe)) return true;
  const std::string name(program);
  std::fprintf(err, "%s: the output could not be written%s%s\n", name.c_str(),
               error != 0 ? ": " : "", error != 0 ? reason_of(error).c_str() : "");
  std::fflush(err);
  return false;
}

}  // namespace keldramo
