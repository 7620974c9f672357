#include "util/name_key.h"

#include <array>
#include <cstring>

#include <zlib.h>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KELDRAMO_CRC_FOLDING 1
#else
#define KELDRAMO_CRC_FOLDING 0
#endif

namespace keldramo {

namespace {

// Short pieces (a name's key is taken three times a user) are done eight
// bytes at a step from eight tables, which breaks the chain of dependent
// look-ups that costs a byte-at-a-time loop: measured (keldramo-microbench,
// a 20-character name, the search for its NUL included) 11-14 ns against
// 25-39 ns for zlib's alone, whose set-up costs more than such a piece.
// table[0] is the usual table of the reflected polynomial 0xEDB88320;
// table[k][b] carries table[k-1][b] one byte on.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr CrcTables make_crc_tables() {
  CrcTables tables{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t reg = b;
    for (int bit = 0; bit < 8; ++bit) reg = (reg >> 1) ^ ((reg & 1) ? 0xEDB88320u : 0);
    tables[0][b] = reg;
  }
  for (std::size_t k = 1; k < tables.size(); ++k)
    for (std::size_t b = 0; b < 256; ++b)
      tables[k][b] = (tables[k - 1][b] >> 8) ^ tables[0][tables[k - 1][b] & 0xFF];
  return tables;
}

constexpr CrcTables crc_tables = make_crc_tables();

std::uint32_t le32(const std::byte* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// The CRC register (not inverted) carried over the eight bytes at `at`.
inline std::uint32_t crc_of_eight(std::uint32_t reg, const std::byte* at) {
  const CrcTables& t = crc_tables;
  const std::uint32_t one = reg ^ le32(at);
  const std::uint32_t two = le32(at + 4);
  return t[7][one & 0xFF] ^ t[6][(one >> 8) & 0xFF] ^ t[5][(one >> 16) & 0xFF] ^ t[4][one >> 24] ^
         t[3][two & 0xFF] ^ t[2][(two >> 8) & 0xFF] ^ t[1][(two >> 16) & 0xFF] ^ t[0][two >> 24];
}

// The same over one byte.
inline std::uint32_t crc_of_one(std::uint32_t reg, std::byte b) {
  return (reg >> 8) ^ crc_tables[0][(reg ^ static_cast<std::uint32_t>(b)) & 0xFF];
}

// The CRC register (not inverted) carried over the bytes.
std::uint32_t sliced_crc(std::uint32_t reg, const std::byte* at, std::size_t length) {
  for (; length >= 8; at += 8, length -= 8) reg = crc_of_eight(reg, at);
  for (; length != 0; ++at, --length) reg = crc_of_one(reg, *at);
  return reg;
}

// Whether any of the eight bytes at `at` is a NUL. Subtracting 1 from each
// byte borrows into the top bit of a NUL, whose own top bit is clear; a
// borrow out of one byte only ever follows a NUL, so the answer is exact.
inline bool holds_a_nul(const std::byte* at) {
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t tops = 0x8080808080808080;
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return ((word - ones) & ~word & tops) != 0;
}

// Pieces this long or longer go to zlib (or the folding below), which is
// faster over many bytes.
constexpr std::size_t least_for_zlib = 64;

#if KELDRAMO_CRC_FOLDING
// Long runs of bytes (the whole of ALLUSERS.DAT goes through here) are
// folded sixteen bytes at a step with carry-less multiplication, where the
// processor has it: measured (keldramo-microbench) on a 256 KiB read block,
// 13 GB/s against zlib's 5.4 GB/s. The constants are the usual ones of such
// folding for this polynomial: powers of x modulo it, bit-reflected as the
// checksum is, that carry four blocks 64 bytes on, one block 16 bytes on,
// the last 64 bits on, and then the Barrett reduction (mu and the
// polynomial) down to 32 bits. zlib takes the bytes left over, and all of
// them on processors without these instructions.
constexpr long long fold_64_low = 0x154442bd4;
constexpr long long fold_64_high = 0x1c6e41596;
constexpr long long fold_16_low = 0x1751997d0;
constexpr long long fold_16_high = 0x0ccaa009e;
constexpr long long fold_32 = 0x163cd6124;
constexpr long long barrett_polynomial = 0x1db710641;
constexpr long long barrett_mu = 0x1f7011641;
constexpr std::size_t least_folded = 64;

#define KELDRAMO_FOLDING_TARGET __attribute__((target("pclmul,sse4.1")))

KELDRAMO_FOLDING_TARGET inline __m128i load(const std::byte* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// `x` carried sixteen (or, with the 64-byte constants, 64) bytes on, and
// the next bytes added.
KELDRAMO_FOLDING_TARGET inline __m128i fold(__m128i x, __m128i constants, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, constants, 0x00),
                                     _mm_clmulepi64_si128(x, constants, 0x11)),
                       next);
}

// The CRC register (not inverted) carried over `length` bytes, a multiple
// of sixteen and at least 64.
KELDRAMO_FOLDING_TARGET std::uint32_t folded_crc(std::uint32_t reg, const std::byte* at,
                                                 std::size_t length) {
  __m128i x1 = _mm_xor_si128(load(at), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x2 = load(at + 16);
  __m128i x3 = load(at + 32);
  __m128i x4 = load(at + 48);
  at += 64;
  length -= 64;
  const __m128i by_64 = _mm_set_epi64x(fold_64_high, fold_64_low);
  for (; length >= 64; at += 64, length -= 64) {
    x1 = fold(x1, by_64, load(at));
    x2 = fold(x2, by_64, load(at + 16));
    x3 = fold(x3, by_64, load(at + 32));
    x4 = fold(x4, by_64, load(at + 48));
  }
  const __m128i by_16 = _mm_set_epi64x(fold_16_high, fold_16_low);
  x1 = fold(x1, by_16, x2);
  x1 = fold(x1, by_16, x3);
  x1 = fold(x1, by_16, x4);
  for (; length >= 16; at += 16, length -= 16) x1 = fold(x1, by_16, load(at));
  // 128 bits to 64, 64 to 32 and the reduction.
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, by_16, 0x10));
  const __m128i low_32 = _mm_setr_epi32(-1, 0, 0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 4),
                     _mm_clmulepi64_si128(_mm_and_si128(x1, low_32), _mm_set_epi64x(0, fold_32), 0x00));
  const __m128i barrett = _mm_set_epi64x(barrett_mu, barrett_polynomial);
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low_32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low_32), barrett, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

bool can_fold() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}
#endif

}  // namespace

// zlib's CRC-32 is the same checksum (the reflected polynomial 0xEDB88320,
// starting from all ones and inverted at the end).
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::byte> bytes) {
#if KELDRAMO_CRC_FOLDING
  if (bytes.size() >= least_folded && can_fold()) {
    const std::size_t folded = bytes.size() & ~std::size_t{15};
    crc = ~folded_crc(~crc, bytes.data(), folded);
    bytes = bytes.subspan(folded);
  }
#endif
  if (bytes.size() < least_for_zlib) return ~sliced_crc(~crc, bytes.data(), bytes.size());
  return static_cast<std::uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

std::uint32_t name_key(std::string_view text) {
  // The name ends at its first NUL: the end of a name in a fixed field. It
  // is gone through once, eight bytes at a step while no NUL is among them
  // (a name's key is taken several times a user, and a search for the NUL
  // first cost as much again), then byte by byte up to the NUL or the end.
  const auto* at = reinterpret_cast<const std::byte*>(text.data());
  std::size_t left = text.size();
  std::uint32_t reg = 0xFFFFFFFFu;
  for (; left >= 8 && !holds_a_nul(at); at += 8, left -= 8) reg = crc_of_eight(reg, at);
  for (; left != 0 && *at != std::byte{0}; ++at, --left) reg = crc_of_one(reg, *at);
  return ~reg;
}

}  // namespace keldramo
