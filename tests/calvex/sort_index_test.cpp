// sort_index against Shell's method with halving gaps as it is written: the
// index files' bytes depend on where the sort leaves entries with equal
// keys, so the two must agree entry for entry on every input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "calvex/sort.h"
#include "host/host.h"

namespace {

struct Entry {
  std::uint32_t key;
  std::uint16_t record_number;
  bool operator==(const Entry&) const = default;
};

// The method itself: gap = count / 2, halved to 1; in each pass every entry
// is carried back while the key gap places before it is strictly greater.
void reference_shell_sort(std::vector<Entry>& e) {
  const long count = static_cast<long>(e.size());
  for (long gap = count / 2; gap != 0; gap /= 2)
    for (long i = 0; i + gap <= count - 1; ++i)
      for (long j = i; j >= 0 && e[j + gap].key < e[j].key; j -= gap) std::swap(e[j], e[j + gap]);
}

std::vector<std::byte> encode(const std::vector<Entry>& entries) {
  std::vector<std::byte> bytes(entries.size() * 6);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (int b = 0; b < 4; ++b) bytes[i * 6 + b] = std::byte(entries[i].key >> (8 * b));
    bytes[i * 6 + 4] = std::byte(entries[i].record_number & 0xFF);
    bytes[i * 6 + 5] = std::byte(entries[i].record_number >> 8);
  }
  return bytes;
}

// Record numbers 1..n in input order, as the run builds the indexes, so
// every entry can be told apart from its equal-keyed neighbours.
std::vector<Entry> with_record_numbers(const std::vector<std::uint32_t>& keys) {
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < keys.size(); ++i)
    entries.push_back({keys[i], static_cast<std::uint16_t>(i + 1)});
  return entries;
}

void expect_same_as_reference(const std::vector<std::uint32_t>& keys, const char* what,
                              keldramo::Host& host = keldramo::default_host()) {
  std::vector<Entry> expected = with_record_numbers(keys);
  std::vector<std::byte> bytes = encode(expected);
  reference_shell_sort(expected);
  keldramo::calvex::sort_index(host, bytes.data(), static_cast<long>(keys.size()));
  ASSERT_EQ(bytes, encode(expected)) << what << ", " << keys.size() << " entries";
}

// Orders that make the halving-gap method do much more than its usual work.
std::vector<std::uint32_t> interleaved_halves(long count) {
  // The larger half on the even places: with a power-of-two count no pass
  // before the last compares an even place with an odd one.
  std::vector<std::uint32_t> keys(count);
  for (long i = 0; i < count; ++i) keys[i] = static_cast<std::uint32_t>(i % 2 == 0 ? count + i : i);
  return keys;
}

std::vector<std::uint32_t> descending_in_chains(long count, long chain, std::uint32_t step) {
  // Falling along every chain of `chain`, rising across chains.
  std::vector<std::uint32_t> keys(count);
  for (long i = 0; i < count; ++i)
    keys[i] = static_cast<std::uint32_t>(1'000'000'000L - i / chain + step * (i % chain));
  return keys;
}

// Keys folded onto a few values keep the order's shape and add many ties.
std::vector<std::uint32_t> folded(std::vector<std::uint32_t> keys, std::uint32_t values) {
  for (auto& k : keys) k %= values;
  return keys;
}

TEST(SortIndex, MatchesShellsMethodOnRandomInputsFullOfEqualKeys) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 400; ++round) {
    const long count = std::uniform_int_distribution<long>(0, round < 300 ? 300 : 5000)(random);
    const std::uint32_t values =
        std::vector<std::uint32_t>{1, 2, 3, 7, 50, 1000, 0xFFFFFFFF}[round % 7];
    std::vector<std::uint32_t> keys(count);
    for (auto& k : keys) k = values == 0xFFFFFFFF ? random() : random() % values;
    expect_same_as_reference(keys, "random");
  }
}

TEST(SortIndex, MatchesShellsMethodOnAdversarialOrders) {
  for (long count : {64L, 1000L, 1024L, 4096L, 5000L, 8191L, 32767L}) {
    const auto interleaved = interleaved_halves(count);
    expect_same_as_reference(interleaved, "interleaved halves");
    expect_same_as_reference(folded(interleaved, 5), "interleaved halves, 5 values");
    for (long chain : {7L, 63L, 511L}) {
      const auto chained = descending_in_chains(count, chain, 2);
      expect_same_as_reference(chained, "descending in chains");
      expect_same_as_reference(folded(chained, 97), "descending in chains, 97 values");
    }
    std::vector<std::uint32_t> descending(count);
    for (long i = 0; i < count; ++i) descending[i] = static_cast<std::uint32_t>((count - i) / 3);
    expect_same_as_reference(descending, "descending with ties");
  }
}

TEST(SortIndex, KeysCompareUnsignedAndTheBoundsStay) {
  expect_same_as_reference({0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0u, 0x80000000u}, "unsigned");
  expect_same_as_reference({}, "empty");
  expect_same_as_reference({5}, "one");
  // Nothing past the count is touched.
  std::vector<Entry> entries = with_record_numbers({3, 2, 1, 0});
  std::vector<std::byte> bytes = encode(entries);
  keldramo::calvex::sort_index(keldramo::default_host(), bytes.data(), 3);
  std::vector<Entry> expected = {{1, 3}, {2, 2}, {3, 1}, {0, 4}};
  EXPECT_EQ(bytes, encode(expected));
}

// Every order of every key sequence over three values, at the counts where
// a pass has chains of one, two and three entries.
TEST(SortIndex, MatchesShellsMethodOnEverySmallInput) {
  for (long count = 2; count <= 8; ++count) {
    long sequences = 1;
    for (long i = 0; i < count; ++i) sequences *= 3;
    for (long n = 0; n < sequences; ++n) {
      std::vector<std::uint32_t> keys;
      for (long rest = n, i = 0; i < count; ++i, rest /= 3)
        keys.push_back(static_cast<std::uint32_t>(rest % 3) * 0x7FFFFFFFu);
      expect_same_as_reference(keys, "small");
    }
  }
}

TEST(SortIndex, AllKeysEqualKeepTheirOrder) {
  for (long count : {2L, 3L, 4096L, 32767L}) {
    std::vector<Entry> entries =
        with_record_numbers(std::vector<std::uint32_t>(count, 0xFFFFFFFFu));
    std::vector<std::byte> bytes = encode(entries);
    const std::vector<std::byte> before = bytes;
    keldramo::calvex::sort_index(keldramo::default_host(), bytes.data(), count);
    EXPECT_EQ(bytes, before) << count << " entries";
  }
}

// Counts up to 0xFFFF are sorted packed, whose last pass may be finished
// with places in a chain near that bound; past it in place.
TEST(SortIndex, MatchesShellsMethodAtTheLimitOfThePackedForm) {
  expect_same_as_reference(folded(interleaved_halves(32768), 9), "interleaved halves, 9 values");
  for (long count : {0xFFFEL, 0xFFFFL}) {
    expect_same_as_reference(folded(descending_in_chains(count, 1023, 2), 501),
                             "descending in chains");
    expect_same_as_reference(folded(interleaved_halves(count), 3), "interleaved halves, 3 values");
  }
  std::mt19937 random(65536);
  std::vector<std::uint32_t> keys(0x10000);
  for (auto& k : keys) k = random() % 3000;
  expect_same_as_reference(keys, "random, past the packed form");
}

// Without memory for its working block the sort still comes out the same.
class NoMemoryHost : public keldramo::ForwardingHost {
 public:
  NoMemoryHost() : ForwardingHost(keldramo::default_host()) {}
  void* allocate(std::size_t) override { return nullptr; }
};

TEST(SortIndex, WithoutMemorySortsTheSameInPlace) {
  NoMemoryHost no_memory;
  std::mt19937 random(7);
  for (long count : {2L, 17L, 1024L, 3000L}) {
    std::vector<std::uint32_t> keys(count);
    for (auto& k : keys) k = random() % 40;
    expect_same_as_reference(keys, "no memory", no_memory);
    expect_same_as_reference(interleaved_halves(count), "no memory, interleaved", no_memory);
  }
}

// With its working block but no spare one for finishing a costly pass, the
// insertion runs to the end of that pass and the result is the same.
class OneBlockHost : public keldramo::ForwardingHost {
 public:
  OneBlockHost() : ForwardingHost(keldramo::default_host()) {}
  void* allocate(std::size_t size) override {
    return allocations_++ == 0 ? ForwardingHost::allocate(size) : nullptr;
  }
  void reset() { allocations_ = 0; }

 private:
  int allocations_ = 0;
};

TEST(SortIndex, WithoutRoomToFinishAPassSortsTheSame) {
  OneBlockHost one_block;
  for (long count : {1024L, 4096L, 8191L}) {
    one_block.reset();
    expect_same_as_reference(folded(interleaved_halves(count), 5), "interleaved, one block",
                             one_block);
    one_block.reset();
    expect_same_as_reference(folded(descending_in_chains(count, 63, 2), 97), "chains, one block",
                             one_block);
  }
}

}  // namespace
