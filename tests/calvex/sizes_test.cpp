// Lengths judged before a file is read whole, on a host that can claim any
// length: a file longer than its part of the format can hold is damaged,
// and nothing of it is read into memory.
#include <gtest/gtest.h>

#include <string>

#include "calvex/journal.h"
#include "calvex/record_file.h"
#include "calvex/tree.h"
#include "host/memory_host.h"

namespace keldramo::calvex {
namespace {

// Claims `claimed` bytes for the file at `path`, whatever it holds: a
// sparse file of that length, as far as a reader of its length can tell.
class ClaimingHost : public ForwardingHost {
 public:
  ClaimingHost(Host& inner, std::string path, std::int64_t claimed)
      : ForwardingHost(inner), path_(MemoryHost::key_of(path)), claimed_(claimed) {}
  OpenResult open(std::string_view dos_path, OpenKind kind) override {
    OpenResult opened = inner().open(dos_path, kind);
    if (opened.handle != no_handle && MemoryHost::key_of(dos_path) == path_)
      claiming_ = opened.handle;
    return opened;
  }
  std::int64_t file_length(Handle handle) override {
    return handle == claiming_ ? claimed_ : inner().file_length(handle);
  }

 private:
  std::string path_;
  std::int64_t claimed_;
  Handle claiming_ = no_handle;
};

const std::string file = "C:\\CX\\MWORK\\DATA.DAT";

TEST(Sizes, AReadFromAnOffsetTakesAtMostTheBytesThatPartCanHold) {
  MemoryHost memory;
  memory.put(file, MemoryHost::Content(100, std::byte{3}));
  const SharedAccess access(memory, RetryPolicy{});
  struct Row {
    std::uint64_t offset;
    std::uint64_t largest;
    bool damaged;
    std::size_t bytes;
  };
  for (const Row row : {Row{0, 100, false, 100}, Row{0, 99, true, 0}, Row{50, 50, false, 50},
                        Row{50, 49, true, 0}, Row{100, 0, false, 0}, Row{200, 0, false, 0}}) {
    SCOPED_TRACE(std::to_string(row.offset) + " " + std::to_string(row.largest));
    RecordFile records(access, file, "DATA.DAT", 1);
    ASSERT_TRUE(records.open().ok());
    const Result<std::vector<std::byte>> read = records.read_from(row.offset, row.largest);
    if (row.damaged) {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.failure().kind, FailureKind::damaged);
      EXPECT_EQ(read.failure().host_path, file);
    } else {
      ASSERT_TRUE(read.ok());
      EXPECT_EQ(read.value().size(), row.bytes);
    }
  }
}

// A journal 100 GiB long: were it read whole, its buffer could not be had.
TEST(Sizes, AJournalLongerThanTheLargestJournalIsDamagedUnread) {
  MemoryHost memory;
  const std::string journal = "C:\\CX\\MWORK\\KELDRAMO.JNL";
  memory.put(journal, MemoryHost::Content(64, std::byte{0}));
  for (const std::int64_t claimed : {std::int64_t{100} << 30, std::int64_t{3} << 30}) {
    SCOPED_TRACE(claimed);
    ClaimingHost host(memory, journal, claimed);
    const Tree tree(host, "C:\\CX", RetryPolicy{});
    for (const bool for_reading : {true, false}) {
      Result<std::unique_ptr<Journal>> opened =
          for_reading ? Journal::open_for_reading(tree) : Journal::open(tree, false);
      ASSERT_TRUE(opened.ok());
      const Result<JournalContent> content = opened.value()->read();
      ASSERT_FALSE(content.ok());
      EXPECT_EQ(content.failure().kind, FailureKind::journal_damaged);
    }
  }
}

}  // namespace
}  // namespace keldramo::calvex
