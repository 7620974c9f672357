// The checksum of ALLUSERS.DAT that the journal keeps: the CRC-32 of the
// bytes the first whole pass in order read, taken on that pass alone.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "fixture/fixture.h"
#include "host/memory_host.h"
#include "wildcat/layout.h"
#include "wildcat/users.h"

namespace keldramo::wildcat {
namespace {

const std::string dir = "C:\\WC\\";
const std::string users_path = dir + "DATA\\ALLUSERS.DAT";

// `count` records, one in seven a free slot, each with `extensions` user
// extensions and bytes that differ from record to record.
fixture::Bytes user_file_of(long count, std::uint16_t extensions) {
  fixture::Bytes file;
  for (long i = 0; i < count; ++i) {
    fixture::WildcatUser user;
    user.free_slot = i % 7 == 3;
    user.name = "USER " + std::to_string(i);
    user.date_time_day_count = static_cast<std::uint16_t>(i * 31);
    fixture::Bytes record = fixture::encode_wildcat_user(user, extensions);
    // Extension bytes too, which only the checksum reads.
    for (std::size_t at = user::fixed_size; at < record.size(); ++at)
      record[at] = static_cast<std::byte>((at * 7 + static_cast<std::size_t>(i)) & 0xFF);
    file.insert(file.end(), record.begin(), record.end());
  }
  return file;
}

std::uint32_t crc_of(const fixture::Bytes& bytes) {
  return fixture::crc32({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

std::size_t record_size_of(std::uint16_t extensions) {
  return user::fixed_size + user::bytes_per_extension * extensions;
}

// Reads every record from the first on, as each pass of the run does.
void read_in_order(UserFile& file) {
  for (long i = 0; i < file.record_count(); ++i) ASSERT_TRUE(file.read(i).ok()) << i;
}

struct Shape {
  const char* what;
  long records;
  std::uint16_t extensions;
  bool whole_records;  // else a pass reads only each record's fixed part
};

// Files of one block, of several blocks with a short last one, of records
// that each outgrow a block, and of one record (its block holds the fixed
// part alone).
TEST(UserFileChecksum, IsTheCrcOfTheBytesReadOnceAPassIsThrough) {
  const Shape shapes[] = {
      {"one block", 9, 3, true},
      {"several blocks", 700, 3, true},
      {"records larger than a block", 3, 65535, false},
      {"one record", 1, 3, false},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    const fixture::Bytes bytes = user_file_of(shape.records, shape.extensions);
    const std::size_t record_size = record_size_of(shape.extensions);
    fixture::Bytes read;  // what a pass reads of each record
    for (long i = 0; i < shape.records; ++i) {
      const auto start = bytes.begin() + static_cast<long>(record_size) * i;
      read.insert(read.end(), start,
                  start + static_cast<long>(shape.whole_records ? record_size : user::fixed_size));
    }
    MemoryHost host;
    host.put(users_path, bytes);
    auto opened = UserFile::open(host, dir, record_size);
    ASSERT_TRUE(opened.ok());
    UserFile& file = *opened.value();
    ASSERT_EQ(file.record_count(), shape.records);
    EXPECT_FALSE(file.checksum().has_value());
    // A look at a later record first counts for nothing.
    if (shape.records > 1) {
      ASSERT_TRUE(file.read(shape.records - 1).ok());
      EXPECT_FALSE(file.checksum().has_value());
    }
    const Result<long> live = file.count_live();
    ASSERT_TRUE(live.ok());
    ASSERT_TRUE(file.checksum().has_value());
    EXPECT_EQ(*file.checksum(), crc_of(read));
    // A second and a third pass through the same reader, as a run that
    // looks at names twice before it converts makes, leave it so.
    read_in_order(file);
    EXPECT_EQ(file.checksum(), std::optional<std::uint32_t>(crc_of(read)));
    ASSERT_TRUE(file.count_live().ok());
    EXPECT_EQ(file.checksum(), std::optional<std::uint32_t>(crc_of(read)));
  }
}

// The run makes several passes; the checksum stays the one its first pass
// took, even where the file changed under a later pass.
TEST(UserFileChecksum, IsTakenOnTheFirstWholePassAlone) {
  const std::uint16_t extensions = 3;
  const fixture::Bytes before = user_file_of(700, extensions);
  MemoryHost host;
  host.put(users_path, before);
  auto opened = UserFile::open(host, dir, record_size_of(extensions));
  ASSERT_TRUE(opened.ok());
  UserFile& file = *opened.value();
  // A pass cut short, then a whole one from the start.
  for (long i = 0; i < 400; ++i) ASSERT_TRUE(file.read(i).ok());
  EXPECT_FALSE(file.checksum().has_value());
  read_in_order(file);
  ASSERT_EQ(file.checksum(), crc_of(before));

  // A byte of an early record changes; the next pass reads the new bytes.
  const OpenResult writer = host.open(users_path, OpenKind::read_write);
  ASSERT_NE(writer.handle, no_handle);
  const std::byte changed[] = {std::byte{0x5A}};
  ASSERT_EQ(host.write_at(writer.handle, changed, 10).bytes, 1u);
  host.close(writer.handle);
  read_in_order(file);
  EXPECT_EQ(file.read(0).value()[10], std::byte{0x5A});
  EXPECT_EQ(file.checksum(), crc_of(before));
}

// The second pass against the first: every record as the first judged it,
// live with the same bytes or free where a free slot was. A user moved
// into a free slot before its old place (a file packed meanwhile) is not
// what was judged there, though its bytes match the live record after it.
TEST(JudgedRecords, TellEachRecordFromWhatTheFirstPassJudgedThere) {
  const auto record = [](const char* name, bool free) {
    fixture::WildcatUser user;
    user.free_slot = free;
    user.name = name;
    return fixture::encode_wildcat_user(user, 0);
  };
  const fixture::Bytes free_slot = record("", true);
  const fixture::Bytes ann = record("ANN", false);
  const fixture::Bytes bob = record("BOB", false);
  struct Row {
    const char* what;
    std::vector<fixture::Bytes> now;
    std::vector<bool> same;  // what each record read now is told
  };
  // The first pass: a free slot, Ann, Bob.
  const Row rows[] = {
      {"as judged", {free_slot, ann, bob}, {true, true, true}},
      {"Ann moved into the free slot", {ann, free_slot, bob}, {false}},
      {"the free slot filled", {bob, ann, bob}, {false}},
      {"Ann gone", {free_slot, free_slot, bob}, {true, false}},
      {"Ann renamed", {free_slot, record("ANNE", false), bob}, {true, false}},
      {"a user past the last", {free_slot, ann, bob, ann}, {true, true, true, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    JudgedRecords judged;
    judged.reserve(2);
    judged.note_live(1, ann);
    judged.note_live(2, bob);
    // Asked in order until the first record that is not the same, as the
    // run asks.
    for (std::size_t i = 0; i < row.same.size(); ++i)
      EXPECT_EQ(judged.same(static_cast<long>(i), row.now[i]), row.same[i]) << "record " << i;
  }
}

}  // namespace
}  // namespace keldramo::wildcat
