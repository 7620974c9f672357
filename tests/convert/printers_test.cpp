// The real run's printer flushes its "Converted: " lines now and then, by
// the host's clock, so that a pipe or a log follows a long run without a
// write per user; a wait flushes at once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "convert/printers.h"
#include "host/memory_host.h"
#include "util/shown.h"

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

PrinterOptions into(std::FILE* file) {
  PrinterOptions options;
  options.out = file;
  return options;
}

// A run's printer into a buffered temporary file, on a clock of its own
// whose time moves only by its waits.
struct Printing {
  Printing() : printer(clock, into(out.file)) {}
  Buffered out;
  MemoryHost clock;
  RunPrinter printer;
};

TEST(RunPrinter, FlushesTheConvertedLinesOnlyWhenTheLastFlushIsAQuarterSecondBack) {
  Printing printing;
  ASSERT_NE(printing.out.file, nullptr);
  auto& [out, clock, printer] = printing;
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

// The whole of what a stream held, from its start.
std::string contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string all;
  for (int ch; (ch = std::fgetc(file)) != EOF;) all.push_back(static_cast<char>(ch));
  return all;
}

// A name of printable ASCII goes out as it is; one with any other byte, in
// any of the eight-byte words the check reads, as names are shown. Names one
// after the other, so that a long name's bytes left in the line do not reach
// a shorter one's.
TEST(RunPrinter, ShowsANameAsItIsOnlyWhenEveryByteIsPrintableAscii) {
  const std::string longest(31, 'W');
  const std::vector<std::string> names = {
      "Ann Beta",
      longest,
      "",
      " ~ Edge ~ ",
      std::string("\x1F") + "irst",
      "Seven..\x7F",
      "Eight...\x01",
      "Fifteen........\x80",
      std::string(30, 'Z') + "\xFF",
      "Zo\xEB Cafe",
      "Ann",
      std::string("Tab\tbed"),
  };
  Printing printing;
  ASSERT_NE(printing.out.file, nullptr);
  auto& [out, clock, printer] = printing;
  std::string expected;
  for (const std::string& name : names) {
    printer.converted(name);
    bool plain = true;
    for (const char ch : name)
      plain =
          plain && static_cast<unsigned char>(ch) >= 0x20 && static_cast<unsigned char>(ch) < 0x7F;
    expected +=
        "Converted: " + (plain ? name : keldramo::shown(name, keldramo::Origin::stored, false)) +
        "\n";
  }
  EXPECT_EQ(contents(out.file), expected);
  // The shown form of each of the others differs from its bytes.
  EXPECT_NE(keldramo::shown("Eight...\x01", keldramo::Origin::stored, false), "Eight...\x01");
  EXPECT_NE(keldramo::shown("Fifteen........\x80", keldramo::Origin::stored, false),
            "Fifteen........\x80");
}

// The lines of its own that the run's figures lengthen break past 80
// columns, between words.
TEST(RunPrinter, ItsOwnLinesBreakAtEightyColumnsHoweverLargeTheFigures) {
  Printing printing;
  ASSERT_NE(printing.out.file, nullptr);
  auto& [out, clock, printer] = printing;
  keldramo::Outcome outcome;
  outcome.converted = 27'000;
  outcome.free_slots = 1'000;
  outcome.users_now = 32'000;
  printer.done(outcome);
  printer.resuming(12'345, 27'000, 14'655);
  printer.trailing_bytes(1'000'000);
  EXPECT_EQ(contents(out.file),
            "Done: 27000 users converted, 1000 free slots skipped; USERS.DAT now holds 32000\n"
            "users\n"
            // Eighty columns still fit.
            "Resuming: 12345 of 27000 users were converted before; converting the other 14655\n"
            "Warning: ALLUSERS.DAT ends in 1000000 bytes that are not a whole record; they\n"
            "are left unconverted\n");
}

TEST(DryRunPrinter, TellsTheSpaceInBytesKibMibOrGib) {
  struct Row {
    std::uint64_t needed;
    std::int64_t free;
    std::string line;
  };
  const Row rows[] = {
      {1, -1, "Space the conversion needs in MWORK: 1 byte\n"},
      {1023, 1024, "Space the conversion needs in MWORK: 1023 bytes (1.0 KiB free)\n"},
      {4297, 80'666'128'384, "Space the conversion needs in MWORK: 4.2 KiB (75.1 GiB free)\n"},
      {3 * 1024 * 1024 + 512 * 1024, 5'000'000'000'000,
       "Space the conversion needs in MWORK: 3.5 MiB (4656.6 GiB free)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    Buffered out;
    ASSERT_NE(out.file, nullptr);
    MemoryHost clock;
    PrinterOptions options;
    options.out = out.file;
    keldramo::DryRunPrinter printer(clock, options);
    keldramo::Plan plan;
    plan.space_needed = row.needed;
    plan.free_space = row.free;
    printer.planned(plan);
    const std::string text = contents(out.file);
    EXPECT_NE(text.find(row.line), std::string::npos) << text;
  }
}

}  // namespace
