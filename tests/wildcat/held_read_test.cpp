// The WildCat readers under a host with mandatory region locks (a fault host
// that refuses the first reads): a read that a node's lock refuses is waited
// for a second at a time, like a refused lock on the Calvex side, and only a
// lock held past every attempt fails it.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "host/memory_host.h"
#include "support/fault_host.h"
#include "wildcat/config.h"
#include "wildcat/read.h"
#include "wildcat/users.h"

namespace keldramo::wildcat {
namespace {

const std::string dir = "C:\\WC\\";

using harness::FaultHost;
using harness::Operation;

class HeldReads : public ::testing::Test {
 protected:
  void SetUp() override {
    files.put(dir + "MAKEWILD.DAT", fixture::Bytes(config::read_size, std::byte{0}));
    files.put(dir + "SECLEVEL.DAT", fixture::encode_security_level({"NORMAL", 10}));
    fixture::WildcatUser user;
    user.name = "ADA LOVELACE";
    files.put(dir + "DATA\\ALLUSERS.DAT", fixture::encode_wildcat_user(user, 0));
  }
  MemoryHost files;
  FaultHost host{{}, files};
};

// Each reader of the WildCat files, true when it read what it wanted.
struct Reader {
  const char* name;
  std::function<bool(Host&)> read;
};

const std::vector<Reader>& readers() {
  static const std::vector<Reader> all{
      {"MAKEWILD.DAT", [](Host& host) { return read_config(host, dir).ok(); }},
      {"SECLEVEL.DAT",
       [](Host& host) {
         const Result<SecurityLevelTable> table = load_security_levels(host, dir);
         return table.ok() && table.value().size() == 1 && table.value()[0].level == 10;
       }},
      {"the live-user count",
       [](Host& host) {
         auto file = UserFile::open(host, dir, user::fixed_size);
         if (!file.ok()) return false;
         const Result<long> live = file.value()->count_live();
         return live.ok() && live.value() == 1;
       }},
      {"a user record",
       [](Host& host) {
         auto file = UserFile::open(host, dir, user::fixed_size);
         return file.ok() && file.value()->read(0).ok();
       }},
  };
  return all;
}

TEST_F(HeldReads, EachReaderWaitsASecondPerRefusalAndGetsItsBytes) {
  for (const int refusals : {0, 1, held_read_attempts - 1}) {
    for (const Reader& reader : readers()) {
      SCOPED_TRACE(std::string(reader.name) + ", refused " + std::to_string(refusals));
      host.reset({.operation = Operation::read,
                  .first = static_cast<std::size_t>(refusals),
                  .error = EAGAIN});
      EXPECT_TRUE(reader.read(host));
      EXPECT_EQ(host.waits(), std::vector<unsigned>(refusals, held_read_wait_ms));
    }
  }
}

TEST_F(HeldReads, ALockHeldPastEveryAttemptOrAnotherErrorFailsTheRead) {
  struct Case {
    int refusals;
    int error;
    std::size_t waits;
  };
  for (const Case c : {Case{held_read_attempts, EAGAIN, held_read_attempts},
                       Case{1, EIO, 0}}) {  // no wait clears a failing disk
    for (const Reader& reader : readers()) {
      SCOPED_TRACE(std::string(reader.name) + ", error " + std::to_string(c.error));
      host.reset({.operation = Operation::read,
                  .first = static_cast<std::size_t>(c.refusals),
                  .error = c.error});
      EXPECT_FALSE(reader.read(host));
      EXPECT_EQ(host.waits().size(), c.waits);
    }
  }
}

}  // namespace
}  // namespace keldramo::wildcat
