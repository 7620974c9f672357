// Whether a program's output reached its reader, on streams whose writes
// fail when a test says: a write that failed once loses its bytes even where
// every later write, and the last flush, succeed, and only the stream's
// error flag still tells of it.
#include "util/output.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace keldramo {
namespace {

// A stream whose n-th write to the file below it (counted from 1) fails
// with `error` and every other one passes, keeping what passed.
struct Sink {
  int failing_write = 0;
  int error = ENOSPC;
  int writes = 0;
  std::string received;
  // The stream's buffer: the C library takes a size only with a buffer.
  char buffer[64];
};

ssize_t write_to_sink(void* cookie, const char* data, size_t size) {
  auto& sink = *static_cast<Sink*>(cookie);
  if (++sink.writes == sink.failing_write) {
    errno = sink.error;
    return -1;
  }
  sink.received.append(data, size);
  return static_cast<ssize_t>(size);
}

// A stream of a buffer of 64 bytes over the sink, as a file or a pipe's
// output is buffered: each 64 bytes written make one write below.
std::FILE* stream_over(Sink& sink) {
  cookie_io_functions_t functions{};
  functions.write = write_to_sink;
  std::FILE* stream = ::fopencookie(&sink, "w", functions);
  if (stream) std::setvbuf(stream, sink.buffer, _IOFBF, sizeof sink.buffer);
  return stream;
}

// Standard error as a string.
struct Captured {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* stream = ::open_memstream(&text, &size);
  ~Captured() {
    if (stream) std::fclose(stream);
    std::free(text);
  }
  std::string read() {
    std::fflush(stream);
    return std::string(text, size);
  }
};

TEST(OutputReached, AWriteThatFailedOnceIsToldThoughTheLastFlushSucceeds) {
  const std::string lost = "prog: the output could not be written";
  struct Row {
    const char* what;
    int failing_write;  // 0: none fails
    bool reader_may_leave;
    std::string told;  // on standard error
  };
  // The C library keeps no error value of a write that failed before the
  // last flush: the reason is told only where the last flush fails.
  const Row rows[] = {
      {"every write passes", 0, false, ""},
      {"the first write fails", 1, false, lost + "\n"},
      {"a write in the middle fails", 5, false, lost + "\n"},
      {"the first fails where a reader may leave", 1, true, lost + "\n"},
      {"the last flush fails", 30, false, lost + ": disk full\n"},
  };
  // 1,000 bytes in lines of 10, in some 30 writes through the buffer.
  std::string written;
  for (int i = 0; i < 100; ++i) written += "012345678\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Sink sink;
    sink.failing_write = row.failing_write;
    std::FILE* out = stream_over(sink);
    ASSERT_NE(out, nullptr);
    Captured err;
    ASSERT_NE(err.stream, nullptr);
    for (std::size_t at = 0; at < written.size(); at += 10)
      std::fputs(written.substr(at, 10).c_str(), out);
    const bool reached = output_reached(out, err.stream, "prog", row.reader_may_leave);
    std::fclose(out);
    ASSERT_GE(sink.writes, row.failing_write);
    EXPECT_EQ(reached, row.failing_write == 0);
    EXPECT_EQ(sink.received == written, row.failing_write == 0);
    EXPECT_EQ(err.read(), row.told);
  }
}

}  // namespace
}  // namespace keldramo
