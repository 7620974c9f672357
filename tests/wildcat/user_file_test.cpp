// The checksum a UserFile keeps of ALLUSERS.DAT as it read it: after a
// pass over every record, and after a second pass through the same
// UserFile, it is that of the bytes read once, for files of one block,
// of many, and of records larger than a block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "host/memory_host.h"
#include "wildcat/users.h"

namespace keldramo::wildcat {
namespace {

const std::string dir = "C:\\WC\\";

TEST(UserFileChecksum, ASecondPassGivesTheChecksumOfOneRead) {
  struct Case {
    const char* what;
    std::uint16_t extensions;  // 4 bytes each after the fixed part
    int records;
    bool whole_records;  // the checksum covers whole records, not fixed parts
  };
  const Case cases[] = {
      {"a file of one block", 0, 5, true},
      {"a file of three blocks", 0, 700, true},
      {"records larger than a block", 65535, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixture::Bytes file;
    std::string read_once;  // the bytes the checksum covers
    for (int i = 0; i < c.records; ++i) {
      fixture::WildcatUser u;
      u.name = "USER " + std::to_string(i);
      u.free_slot = i % 4 == 3;
      fixture::Bytes record = fixture::encode_wildcat_user(u, c.extensions);
      for (std::size_t at = user::fixed_size; at < record.size(); ++at)
        record[at] = static_cast<std::byte>(at * 7 + static_cast<std::size_t>(i));
      const std::size_t covered = c.whole_records ? record.size() : user::fixed_size;
      read_once.append(reinterpret_cast<const char*>(record.data()), covered);
      file.insert(file.end(), record.begin(), record.end());
    }
    MemoryHost host;
    host.put(dir + "DATA\\ALLUSERS.DAT", file);
    const std::uint32_t expected = fixture::crc32(read_once);

    auto opened = UserFile::open(host, dir, user::fixed_size + 4u * c.extensions);
    ASSERT_TRUE(opened.ok());
    UserFile& users = *opened.value();
    ASSERT_EQ(users.record_count(), c.records);
    EXPECT_FALSE(users.checksum().has_value());
    const Result<long> live = users.count_live();
    ASSERT_TRUE(live.ok());
    EXPECT_EQ(live.value(), c.records - c.records / 4);
    EXPECT_EQ(users.checksum(), std::optional<std::uint32_t>(expected));

    // The second pass, record by record as the run's later passes read.
    for (long i = 0; i < users.record_count(); ++i) ASSERT_TRUE(users.read(i).ok());
    EXPECT_EQ(users.checksum(), std::optional<std::uint32_t>(expected));
    // And a third, as a run that checks names twice makes.
    ASSERT_TRUE(users.count_live().ok());
    EXPECT_EQ(users.checksum(), std::optional<std::uint32_t>(expected));
  }
}

}  // namespace
}  // namespace keldramo::wildcat
