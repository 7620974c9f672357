// A journal whose checksum matches but whose field lengths do not add up to
// its bytes (a byte more or less before the checksum) is damaged: its
// fields cannot be told apart, so an undo must not act on them.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "calvex/journal.h"
#include "util/bytes.h"
#include "util/name_key.h"

namespace {

namespace calvex = keldramo::calvex;
using Bytes = std::vector<std::byte>;

// The head (bytes 10 to 29) changes in place and is left out of the
// checksum at the end, which covers every other byte before it.
constexpr std::size_t head_from = 10;
constexpr std::size_t head_to = 30;
constexpr std::size_t checksum_size = 4;

void seal(Bytes& journal) {
  const std::span<const std::byte> all(journal);
  const std::size_t body = journal.size() - checksum_size;
  std::uint32_t crc = keldramo::crc32_update(0, all.first(head_from));
  crc = keldramo::crc32_update(crc, all.subspan(head_to, body - head_to));
  keldramo::put_u32(journal, body, crc);
}

calvex::JournalRecord record() {
  calvex::JournalRecord r;
  r.created = calvex::created_alias_index;
  r.users_length = 3 * 256;
  r.supplementary_length = 3 * 56;
  r.wildcat_checksum = 0x1234'5678;
  r.wildcat_length = 4 * 1024;
  r.wildcat_path = "/srv/wildcat/DATA/ALLUSERS.DAT";
  r.name_keys = {7, 8};
  r.users_tail = Bytes(5, std::byte{0x5A});
  r.supplementary_tail = Bytes(3, std::byte{0xA5});
  r.users_index = Bytes(18, std::byte{1});
  return r;
}

struct FrameCase {
  std::string name;
  std::function<void(Bytes&)> change;
  bool damaged;
};

TEST(JournalFrame, LengthsThatDoNotAddUpToTheBytesAreDamagedWhateverTheChecksum) {
  const std::vector<FrameCase> cases = {
      {"as written, sealed again", [](Bytes&) {}, false},
      {"a byte more before the checksum",
       [](Bytes& j) { j.insert(j.end() - checksum_size, std::byte{0}); }, true},
      {"a byte less before the checksum", [](Bytes& j) { j.erase(j.end() - checksum_size - 1); },
       true},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes journal = calvex::encode_journal(record(), calvex::JournalState::running);
    c.change(journal);
    seal(journal);
    const keldramo::Result<calvex::JournalContent> decoded = calvex::decode_journal(journal);
    if (c.damaged) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.failure().kind, keldramo::FailureKind::journal_damaged);
      continue;
    }
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded.value().state, calvex::JournalState::running);
    EXPECT_EQ(calvex::encode_journal(decoded.value().record, calvex::JournalState::running),
              journal);
  }
}

}  // namespace
