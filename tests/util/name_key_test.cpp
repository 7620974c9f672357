#include "util/name_key.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace keldramo {
namespace {

// A bit-at-a-time CRC-32, written independently of the checksum the
// program takes, to check it over every byte value and length.
std::uint32_t bitwise_crc32(std::string_view text) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : text) {
    crc ^= static_cast<unsigned char>(ch);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
  }
  return ~crc;
}

struct KeyCase {
  std::string text;
  std::uint32_t key;
};

TEST(NameKey, KnownKeys) {
  const std::vector<KeyCase> cases = {
      {"", 0x00000000u},
      {"abc", 0x352441C2u},
      {"ABC", 0xA3830348u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      // A one-byte text b gives table[b ^ 0xFF] ^ 0xFF000000: byte 0xFF
      // shows entry 0 and 0xFE entry 1.
      {"\xFF", 0xFF000000u},
      {"\xFE", 0x77073096u ^ 0xFF000000u},
      // After "a" the register's low byte is 0xBC, so "C" selects entry 255.
      {"aC", 0xD2EA5833u},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    EXPECT_EQ(name_key(c.text), c.key);
  }
}

TEST(NameKey, LetterCaseIsNotFolded) {
  EXPECT_NE(name_key("abc"), name_key("ABC"));
  EXPECT_NE(name_key("John Smith"), name_key("JOHN SMITH"));
}

TEST(NameKey, EveryByteValueMatchesTheBitwiseCrc) {
  // Single bytes reach every table entry but 255; the longer texts carry bytes
  // 0x80-0xFF through a running CRC, where sign extension would show.
  for (int v = 1; v < 256; ++v) {
    const std::string one(1, static_cast<char>(v));
    ASSERT_EQ(name_key(one), bitwise_crc32(one)) << v;
    const std::string three = "a" + one + "\xC9";
    ASSERT_EQ(name_key(three), bitwise_crc32(three)) << v;
  }
  std::string high;
  for (int v = 0x80; v <= 0xFF; ++v) {
    high.push_back(static_cast<char>(v));
  }
  EXPECT_EQ(name_key(high), bitwise_crc32(high));
  EXPECT_EQ(name_key("Ren\xE9 M\xFCller"), bitwise_crc32("Ren\xE9 M\xFCller"));
}

TEST(NameKey, OnlyTheTextBeforeTheNulOfAFieldCounts) {
  // Views over whole fixed fields: the name, its NUL, leftover bytes.
  const std::string field_a("Joe Bloggs\0xyz\0", 15);
  const std::string field_b("Joe Bloggs\0\0\0\0\0", 15);
  EXPECT_EQ(name_key(field_a), name_key("Joe Bloggs"));
  EXPECT_EQ(name_key(field_b), name_key("Joe Bloggs"));
  EXPECT_EQ(name_key(std::string("\0abc", 4)), 0u);
}

// A NUL in any place of a field, and fields with none, of every length a
// name or an alias field has and past it: the key is always that of the
// bytes before the NUL.
TEST(NameKey, EndsAtTheFirstNulWhereverItIsAndAtTheEndWithoutOne) {
  std::string bytes;
  for (int i = 0; i < 80; ++i) bytes.push_back(static_cast<char>(0x41 + (i * 37) % 190));
  for (std::size_t length = 0; length <= bytes.size(); ++length) {
    const std::string field = bytes.substr(0, length);
    ASSERT_EQ(name_key(field), bitwise_crc32(field)) << length;
    for (std::size_t nul = 0; nul < length; ++nul) {
      std::string with_nul = field;
      with_nul[nul] = '\0';
      ASSERT_EQ(name_key(with_nul), bitwise_crc32(field.substr(0, nul))) << length << " " << nul;
    }
  }
}

// The checksum over bytes against the bit-at-a-time one: every length
// from none to 300, bytes of every value (NULs among them), and a checksum
// carried on over pieces.
TEST(Crc32, AgreesWithTheBitwiseCrcAtEveryLengthAndOverPieces) {
  std::string text;
  for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
  const auto bytes_of = [](std::string_view t) {
    return std::span<const std::byte>(reinterpret_cast<const std::byte*>(t.data()), t.size());
  };
  for (std::size_t length = 0; length <= text.size(); ++length) {
    const std::string_view piece(text.data(), length);
    ASSERT_EQ(crc32_update(0, bytes_of(piece)), bitwise_crc32(piece)) << length;
  }
  for (const std::size_t cut :
       {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{13}, std::size_t{299}}) {
    const std::string_view all(text);
    const std::uint32_t first = crc32_update(0, bytes_of(all.substr(0, cut)));
    EXPECT_EQ(crc32_update(first, bytes_of(all.substr(cut))), bitwise_crc32(all)) << cut;
  }
}

// Long runs, as a whole ALLUSERS.DAT gives: lengths up to 1,200 bytes at
// every start within 16 bytes of an aligned one, continued from a checksum
// already taken.
TEST(Crc32, LongRunsAtAnyStartAgreeWithTheBitwiseCrc) {
  std::string text;
  for (int i = 0; i < 1200; ++i) text.push_back(static_cast<char>((i * 131 + (i >> 3)) & 0xFF));
  const auto bytes_of = [](std::string_view t) {
    return std::span<const std::byte>(reinterpret_cast<const std::byte*>(t.data()), t.size());
  };
  for (std::size_t start = 0; start < 16; ++start) {
    for (std::size_t length = 60; length + start <= text.size(); length += 13) {
      const std::string_view piece(text.data() + start, length);
      ASSERT_EQ(crc32_update(0, bytes_of(piece)), bitwise_crc32(piece)) << start << " " << length;
    }
    const std::string_view head(text.data(), start + 5);
    const std::string_view rest(text.data() + start + 5, 1000);
    ASSERT_EQ(crc32_update(crc32_update(0, bytes_of(head)), bytes_of(rest)),
              bitwise_crc32(text.substr(0, start + 1005)))
        << start;
  }
}

// A piece of no bytes carries the checksum on unchanged, whether its view
// points somewhere or nowhere (a null pointer is zlib's way of asking for
// the starting value, which must not wipe what came before).
TEST(Crc32, APieceOfNoBytesLeavesTheChecksumAsItWas) {
  const std::string text = "ALLUSERS";
  const auto whole = std::as_bytes(std::span(text.data(), text.size()));
  const std::uint32_t so_far = crc32_update(0, whole);
  EXPECT_EQ(crc32_update(so_far, {}), so_far);
  EXPECT_EQ(crc32_update(so_far, whole.subspan(whole.size())), so_far);
  EXPECT_EQ(crc32_update(0, {}), 0u);
}

}  // namespace
}  // namespace keldramo
