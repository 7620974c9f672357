// MAKEWILD.DAT and SECLEVEL.DAT judged by their lengths: one too short to
// hold the extension count, one of more levels than a level count holds,
// are damaged; the lengths either side of each limit read as they should.
#include <gtest/gtest.h>

#include <string>

#include "fixture/fixture.h"
#include "host/memory_host.h"
#include "wildcat/config.h"

namespace keldramo::wildcat {
namespace {

const std::string dir = "C:\\WC\\";

TEST(WildcatSizes, AConfigurationTooShortToHoldTheCountIsDamaged) {
  struct Row {
    std::size_t length;
    bool damaged;
  };
  for (const Row row : {Row{0, true}, Row{10, true}, Row{803, true}, Row{804, true},
                        Row{805, false}, Row{807, false}, Row{5000, false}}) {
    SCOPED_TRACE(row.length);
    MemoryHost host;
    MemoryHost::Content config(row.length, std::byte{0});
    // The count, as far as the file holds it: 0x0102 extensions.
    if (row.length > 803) config[803] = std::byte{0x02};
    if (row.length > 804) config[804] = std::byte{0x01};
    host.put(dir + "MAKEWILD.DAT", config);
    const Result<std::uint16_t> count = read_config(host, dir);
    if (row.damaged) {
      ASSERT_FALSE(count.ok());
      EXPECT_EQ(count.failure().kind, FailureKind::wildcat_damaged);
      EXPECT_EQ(message_of(count.failure(), false), "Damaged file: " + dir + "MAKEWILD.DAT\n");
    } else {
      ASSERT_TRUE(count.ok());
      EXPECT_EQ(count.value(), 0x0102);
    }
    EXPECT_EQ(host.open_handles(), 0u);
  }
}

TEST(WildcatSizes, ALevelFileOfMoreLevelsThanACountHoldsIsDamaged) {
  const MemoryHost::Content level = fixture::encode_security_level({"MEMBER", 20});
  for (const std::size_t records : {std::size_t{32'767}, std::size_t{32'768}}) {
    SCOPED_TRACE(records);
    MemoryHost host;
    MemoryHost::Content file;
    file.reserve(records * level.size() + 10);
    for (std::size_t i = 0; i < records; ++i) file.insert(file.end(), level.begin(), level.end());
    // Bytes after the last whole record are not a level.
    file.resize(file.size() + 10);
    host.put(dir + "SECLEVEL.DAT", file);
    const Result<SecurityLevelTable> table = load_security_levels(host, dir);
    if (records > 32'767) {
      ASSERT_FALSE(table.ok());
      EXPECT_EQ(table.failure().kind, FailureKind::wildcat_damaged);
      EXPECT_EQ(table.failure().host_path, dir + "SECLEVEL.DAT");
    } else {
      ASSERT_TRUE(table.ok());
      EXPECT_EQ(table.value().size(), records);
      EXPECT_EQ(find_security_level(table.value(), "member"), 20);
    }
    EXPECT_EQ(host.open_handles(), 0u);
  }
}

}  // namespace
}  // namespace keldramo::wildcat
