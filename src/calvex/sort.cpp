#include "calvex/sort.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <optional>

#include "calvex/index.h"
#include "calvex/layout.h"
#include "host/block.h"
#include "util/bytes.h"

namespace keldramo::calvex {

namespace {

void swap_entries(std::byte* a, std::byte* b) {
  std::array<std::byte, index_entry::size> held;
  std::memcpy(held.data(), a, index_entry::size);
  std::memcpy(a, b, index_entry::size);
  std::memcpy(b, held.data(), index_entry::size);
}

std::uint32_t key_at(const std::byte* entries, long i) {
  return decode_index_entry(
             {entries + static_cast<std::size_t>(i) * index_entry::size, index_entry::size})
      .key;
}

// Shell's method with halving gaps, exactly as written, in place on the
// entries: the definition the fast form below must match, and its stand-in
// when the fast form cannot have its working block.
void shell_sort_in_place(std::byte* entries, long count) {
  for (long gap = count / 2; gap != 0; gap /= 2) {
    for (long i = 0; i + gap <= count - 1; ++i) {
      for (long j = i; j >= 0 && key_at(entries, j + gap) < key_at(entries, j); j -= gap) {
        swap_entries(entries + static_cast<std::size_t>(j) * index_entry::size,
                     entries + static_cast<std::size_t>(j + gap) * index_entry::size);
      }
    }
  }
}

// The fast form works on entries packed into 64-bit words: key in the top
// 32 bits, a tie-break in the next 16, the record number in the low 16.
constexpr int key_shift = 32;
constexpr int tie_shift = 16;
constexpr std::uint64_t tie_mask = 0xFFFFull << tie_shift;
constexpr long largest_packed_count = 0xFFFF;

std::uint32_t packed_key(std::uint64_t word) { return static_cast<std::uint32_t>(word >> key_shift); }

// A random-access iterator over every gap-th word from a start.
class Strided {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = std::uint64_t;
  using difference_type = std::ptrdiff_t;
  using pointer = std::uint64_t*;
  using reference = std::uint64_t&;

  Strided() = default;
  Strided(std::uint64_t* at, difference_type gap) : at_(at), gap_(gap) {}
  reference operator*() const { return *at_; }
  reference operator[](difference_type n) const { return at_[n * gap_]; }
  Strided& operator++() { at_ += gap_; return *this; }
  Strided operator++(int) { Strided old = *this; at_ += gap_; return old; }
  Strided& operator--() { at_ -= gap_; return *this; }
  Strided operator--(int) { Strided old = *this; at_ -= gap_; return old; }
  Strided& operator+=(difference_type n) { at_ += n * gap_; return *this; }
  Strided& operator-=(difference_type n) { at_ -= n * gap_; return *this; }
  friend Strided operator+(Strided it, difference_type n) { return it += n; }
  friend Strided operator+(difference_type n, Strided it) { return it += n; }
  friend Strided operator-(Strided it, difference_type n) { return it -= n; }
  friend difference_type operator-(const Strided& a, const Strided& b) {
    return (a.at_ - b.at_) / a.gap_;
  }
  friend auto operator<=>(const Strided& a, const Strided& b) { return a.at_ <=> b.at_; }
  friend bool operator==(const Strided& a, const Strided& b) { return a.at_ == b.at_; }

 private:
  std::uint64_t* at_ = nullptr;
  difference_type gap_ = 1;
};

// Moves Shell's insertion may make in a chain of `length` words before the
// chain is handed to a sort whose cost does not depend on the input order.
long insertion_budget(long length) {
  long log2 = 1;
  while ((1L << log2) < length) ++log2;
  return 2 * length * log2;
}

// One chain (every gap-th word from `first`, `length` of them) sorted by
// key the way Shell's pass sorts it. The pass is an insertion sort of the
// chain that never moves a word past an equal key: a stable sort by key.
// Any stable sort gives the same words in the same order, so when the
// insertion grows costly the chain is finished by a sort on (key, place in
// the chain); the insertion done so far kept equal keys in their order, so
// finishing from there changes nothing.
void sort_chain(std::uint64_t* first, long gap, long length) {
  long budget = insertion_budget(length);
  for (long i = 1; i < length; ++i) {
    const std::uint64_t moving = first[i * gap];
    long j = i;
    for (; j > 0 && packed_key(moving) < packed_key(first[(j - 1) * gap]); --j) {
      first[j * gap] = first[(j - 1) * gap];
      --budget;
    }
    first[j * gap] = moving;
    if (budget < 0) {
      for (long k = 0; k < length; ++k)
        first[k * gap] = (first[k * gap] & ~tie_mask) | (static_cast<std::uint64_t>(k) << tie_shift);
      std::sort(Strided(first, gap), Strided(first, gap) + length);
      return;
    }
  }
}

}  // namespace

// Every pass of Shell's method sorts each of its chains stably by key, and
// the chains of one pass are independent, so the passes are done chain by
// chain with a stable sort that cannot go quadratic. The entries come out
// exactly as Shell's method leaves them, equal keys included, in any order.
void sort_index(Host& host, std::byte* entries, long count) {
  if (count < 2) return;
  std::optional<Block> block;
  if (count <= largest_packed_count)
    block = Block::allocate(host, static_cast<std::size_t>(count) * sizeof(std::uint64_t));
  if (!block) {
    shell_sort_in_place(entries, count);
    return;
  }
  auto* words = reinterpret_cast<std::uint64_t*>(block->data());
  const auto entry_bytes = [&](long i) {
    return Bytes{entries + static_cast<std::size_t>(i) * index_entry::size, index_entry::size};
  };
  for (long i = 0; i < count; ++i) {
    const IndexEntry entry = decode_index_entry(entry_bytes(i));
    words[i] = (static_cast<std::uint64_t>(entry.key) << key_shift) | entry.record_number;
  }
  for (long gap = count / 2; gap != 0; gap /= 2) {
    for (long start = 0; start < gap; ++start) {
      sort_chain(words + start, gap, (count - start + gap - 1) / gap);
    }
  }
  for (long i = 0; i < count; ++i)
    encode_index_entry(entry_bytes(i),
                       {packed_key(words[i]), static_cast<std::uint16_t>(words[i] & 0xFFFF)});
}

}  // namespace keldramo::calvex
