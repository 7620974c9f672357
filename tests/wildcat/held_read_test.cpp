// The WildCat readers under a host with mandatory region locks: a read that
// a node's lock refuses is waited for a second at a time, like a refused
// lock on the Calvex side, and only a lock held past every attempt fails it.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "support/memory_host.h"
#include "wildcat/config.h"
#include "wildcat/read.h"
#include "wildcat/users.h"

namespace keldramo {
namespace {

const std::string dir = "C:\\WC\\";

// Refuses the first `refusals` reads with `error` and counts the waits.
class LockedReadsHost : public ForwardingHost {
 public:
  explicit LockedReadsHost(Host& inner) : ForwardingHost(inner) {}
  int refusals = 0;
  int error = EAGAIN;
  std::vector<unsigned> waits;
  IoResult read_at(Handle h, std::span<std::byte> into, std::uint64_t offset) override {
    if (refusals > 0) {
      --refusals;
      return {0, error};
    }
    return inner().read_at(h, into, offset);
  }
  void wait_ms(unsigned ms) override { waits.push_back(ms); }
};

class HeldReads : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::Bytes makewild(wildcat::config::read_size, std::byte{0});
    files.put(dir + "MAKEWILD.DAT", makewild);
    files.put(dir + "SECLEVEL.DAT", fixture::encode_security_level({"NORMAL", 10}));
    fixture::WildcatUser user;
    user.name = "ADA LOVELACE";
    files.put(dir + "DATA\\ALLUSERS.DAT", fixture::encode_wildcat_user(user, 0));
    use_host(host);
  }
  void TearDown() override {
    close_wildcat_users();
    use_host(real_host());
  }
  harness::MemoryHost files;
  LockedReadsHost host{files};
};

// Each reader of the WildCat files, true when it read what it wanted.
struct Reader {
  const char* name;
  std::function<bool()> read;
};

bool no_failure(const std::optional<WildcatFailure>& failure) { return !failure.has_value(); }

const std::vector<Reader>& readers() {
  static const std::vector<Reader> all{
      {"MAKEWILD.DAT", [] {
         std::optional<WildcatFailure> failure;
         read_wildcat_config(dir, failure);
         return no_failure(failure);
       }},
      {"SECLEVEL.DAT", [] {
         std::optional<WildcatFailure> failure;
         const SecurityLevelTable table = load_security_levels(dir, failure);
         return no_failure(failure) && table.size() == 1 && table[0].level == 10;
       }},
      {"the live-user count", [] {
         std::optional<WildcatFailure> failure;
         open_wildcat_users(dir, wildcat::user::fixed_size, failure);
         return count_live_wildcat_users(failure) == 1 && no_failure(failure);
       }},
      {"a user record", [] {
         std::optional<WildcatFailure> failure;
         open_wildcat_users(dir, wildcat::user::fixed_size, failure);
         return no_failure(failure) && read_wildcat_user(0);
       }},
  };
  return all;
}

TEST_F(HeldReads, EachReaderWaitsASecondPerRefusalAndGetsItsBytes) {
  for (const int refusals : {0, 1, held_read_attempts - 1}) {
    for (const Reader& reader : readers()) {
      SCOPED_TRACE(std::string(reader.name) + ", refused " + std::to_string(refusals));
      host.refusals = refusals;
      host.waits.clear();
      EXPECT_TRUE(reader.read());
      EXPECT_EQ(host.waits, std::vector<unsigned>(refusals, held_read_wait_ms));
      close_wildcat_users();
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
      host.refusals = c.refusals;
      host.error = c.error;
      host.waits.clear();
      EXPECT_FALSE(reader.read());
      EXPECT_EQ(host.waits.size(), c.waits);
      close_wildcat_users();
    }
  }
}

}  // namespace
}  // namespace keldramo
