// The real run's printer flushes its "Converted: " lines now and then, by
// the host's clock, so that a pipe or a log follows a long run without a
// write per user; a wait flushes at once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "convert/printers.h"
#include "host/memory_host.h"

namespace {

using keldramo::MemoryHost;
using keldramo::PrinterOptions;
using keldramo::RunPrinter;

// The bytes that have left the stream's buffer for its file.
long long written(std::FILE* file) {
  struct stat st {};
  if (fstat(fileno(file), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

struct Buffered {
  Buffered() : file(std::tmpfile()) {
    if (file) std::setvbuf(file, buffer, _IOFBF, sizeof buffer);
  }
  ~Buffered() {
    if (file) std::fclose(file);
  }
  std::FILE* file;
  char buffer[1 << 16];
};

TEST(RunPrinter, FlushesTheConvertedLinesOnlyWhenTheLastFlushIsAQuarterSecondBack) {
  Buffered out;
  ASSERT_NE(out.file, nullptr);
  MemoryHost clock;  // its time moves only by its waits
  PrinterOptions options;
  options.out = out.file;
  RunPrinter printer(clock, options);
  const std::string line = "Converted: Ann Beta\n";
  const auto size = static_cast<long long>(line.size());

  printer.converted("Ann Beta");
  EXPECT_EQ(written(out.file), 0);
  clock.wait_ms(249);
  printer.converted("Ann Beta");
  EXPECT_EQ(written(out.file), 0);
  clock.wait_ms(1);
  printer.converted("Ann Beta");
  EXPECT_EQ(written(out.file), 3 * size);
  // The next flush is a quarter second after this one.
  clock.wait_ms(200);
  printer.converted("Ann Beta");
  EXPECT_EQ(written(out.file), 3 * size);
  clock.wait_ms(50);
  printer.converted("Ann Beta");
  EXPECT_EQ(written(out.file), 5 * size);
  // A wait flushes whatever the clock says.
  printer.converted("Ann Beta");
  printer.flush();
  EXPECT_EQ(written(out.file), 6 * size);
}

}  // namespace
