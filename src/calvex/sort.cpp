#include "calvex/sort.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "calvex/layout.h"
#include "host/block.h"
#include "util/bytes.h"

namespace keldramo::calvex {

namespace {

Bytes entry_bytes(std::byte* entries, long i) {
  return {entries + static_cast<std::size_t>(i) * index_entry::size, index_entry::size};
}

std::uint32_t key_at(std::byte* entries, long i) {
  return get_u32(entry_bytes(entries, i), index_entry::key);
}

void swap_entries(std::byte* a, std::byte* b) {
  std::array<std::byte, index_entry::size> held;
  std::memcpy(held.data(), a, index_entry::size);
  std::memcpy(a, b, index_entry::size);
  std::memcpy(b, held.data(), index_entry::size);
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

// The fast form sorts 64-bit words, one an entry: the key in the top 32
// bits, the record number in the low 16, bits 16-31 clear. A pass compares
// keys alone, the top halves of two words, which the compiler reads as
// 32-bit halves straight from memory. A word of 0 has a key no entry's is
// below, and a word of all ones a key below none: the passes use them as
// stops at the two ends.
constexpr int key_shift = 32;
constexpr std::uint64_t record_mask = 0xFFFF;
constexpr long largest_packed_count = 0xFFFF;

std::uint64_t packed(std::uint32_t key, std::uint16_t record_number) {
  return std::uint64_t{key} << key_shift | record_number;
}
// The key of a word in place, read as the half of it that holds the key:
// one 32-bit load, where a shift of the whole word would lead the compiler
// to load all of it.
constexpr std::size_t key_half = std::endian::native == std::endian::little ? 4 : 0;
std::uint32_t key_in(const std::uint64_t* word) {
  std::uint32_t key;
  std::memcpy(&key, reinterpret_cast<const std::byte*>(word) + key_half, sizeof key);
  return key;
}
std::uint16_t record_of(std::uint64_t word) {
  return static_cast<std::uint16_t>(word & record_mask);
}

// A chain being finished is sorted apart, its words tagged with their
// place in the chain in the clear bits above the record number, so that a
// plain sort of whole words orders by (key, place in the chain). A chain
// has at most largest_packed_count words, so its places fit those 16 bits.
constexpr int place_shift = 16;
constexpr std::uint64_t place_mask = 0xFFFFull << place_shift;

std::uint64_t tagged(std::uint64_t word, long place) {
  return word | static_cast<std::uint64_t>(place) << place_shift;
}
std::uint64_t untagged(std::uint64_t tagged_word) { return tagged_word & ~place_mask; }

// The moves a pass may make before its chains are finished by a sort whose
// cost does not depend on the order: half the entries times the bits of a
// chain's length. The random keys of a full index use at most about half
// of it in any pass; orders made to defeat halving gaps run through it in
// some, and the less of it they spend the sooner the finish takes over.
long pass_budget(long count, long gap) {
  const long length = (count + gap - 1) / gap;
  long bits = 1;
  while ((1L << bits) < length) ++bits;
  return count * bits / 2;
}

// Sorts the words of every chain of one pass by (key, place in the chain),
// through `spare`, room for the longest chain.
void finish_pass(std::uint64_t* words, long count, long gap, std::uint64_t* spare) {
  for (long start = 0; start < gap; ++start) {
    const long length = (count - start + gap - 1) / gap;
    for (long k = 0; k < length; ++k) spare[k] = tagged(words[start + k * gap], k);
    std::sort(spare, spare + length);
    for (long k = 0; k < length; ++k) words[start + k * gap] = untagged(spare[k]);
  }
}

// One pass of Shell's method over `count` words at `words`, with a word of
// 0 at each of the `gap` places before the first and words of all ones at
// the `unroll` - 1 places after the last. Visits each place from `gap` up,
// in order, and carries its word back through its chain past every
// strictly greater key: the pass exactly as written. The 0 before each
// chain stops the carry without a test of the place; the words past the
// end let the visits go `unroll` at a time with one test of the end.
//
// When the moves pass the budget and a spare block of a chain's length can
// be had, the rest of the pass is left to finish_pass. That changes
// nothing: at any place p of the pass the words of each chain before p
// have been sorted stably among themselves and those from p on are as they
// were. So two words of one chain with equal keys stand in their order of
// the start of the pass: both before p by the stability, both from p on
// untouched, and one of each in the order they always had. Sorting the
// chain by (key, place now) is therefore sorting it by (key, place at the
// start), which is the one order the finished insertion leaves.
//
// The budget is looked at once a turn of `unroll` visits, so a pass goes
// past it by at most that many insertions, and the first move of each
// word is not counted, at most one a place: neither lets a pass go
// quadratic.
constexpr long unroll = 8;
constexpr std::uint64_t never_moves = ~std::uint64_t{0};

// A place as a number, for counting the bytes moved over: an address fits
// 63 bits on every machine the program runs on.
std::int64_t address(const std::uint64_t* place) {
  return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(place));
}

void shell_pass(Host& host, std::uint64_t* words, long count, long gap) {
  std::uint64_t* const end = words + count;
  // In bytes of the places moved over: gap words for each move.
  std::int64_t budget_left = std::int64_t{pass_budget(count, gap)} * gap *
                             static_cast<std::int64_t>(sizeof(std::uint64_t));
  const auto visit = [&](std::uint64_t* place) {
    const std::uint32_t key = key_in(place);
    if (key >= key_in(place - gap)) return;
    const std::uint64_t moving = *place;
    // Most words that move move once: that move is made before any count.
    place[0] = place[-gap];
    std::uint64_t* hole = place - gap;
    if (key < key_in(hole - gap)) {
      budget_left -= address(hole);
      do {
        hole[0] = hole[-gap];
        hole -= gap;
      } while (key < key_in(hole - gap));
      budget_left += address(hole);
    }
    *hole = moving;
  };
  for (std::uint64_t* place = words + gap; place < end; place += unroll) {
    visit(place);
    visit(place + 1);
    visit(place + 2);
    visit(place + 3);
    visit(place + 4);
    visit(place + 5);
    visit(place + 6);
    visit(place + 7);
    if (budget_left < 0) {
      std::optional<Block> spare = Block::allocate(
          host, static_cast<std::size_t>((count + gap - 1) / gap) * sizeof(std::uint64_t));
      if (spare) {
        finish_pass(words, count, gap, reinterpret_cast<std::uint64_t*>(spare->data()));
        return;
      }
      // No room for a chain: the insertion goes on to the end.
      budget_left = std::numeric_limits<std::int64_t>::max();
    }
  }
}

}  // namespace

// Every pass of Shell's method is done as written, on packed words that
// make each visit a few instructions; a pass whose moves grow past its
// budget is finished by a stable sort of each of its chains, which cannot
// go quadratic and leaves the same entries in the same places. The entries
// come out exactly as Shell's method leaves them, equal keys included.
void sort_index(Host& host, std::byte* entries, long count) {
  if (count < 2) return;
  const long lead = count / 2;  // the largest gap: the 0 words before the first
  std::optional<Block> block;
  if (count <= largest_packed_count)
    block = Block::allocate(
        host, static_cast<std::size_t>(lead + count + unroll - 1) * sizeof(std::uint64_t));
  if (!block) {
    shell_sort_in_place(entries, count);
    return;
  }
  // A block comes all zero: the `lead` words before the first are the 0s.
  std::uint64_t* const words = reinterpret_cast<std::uint64_t*>(block->data()) + lead;
  std::fill(words + count, words + count + unroll - 1, never_moves);
  for (long i = 0; i < count; ++i) {
    const Bytes entry = entry_bytes(entries, i);
    words[i] = packed(get_u32(entry, index_entry::key), get_u16(entry, index_entry::record_number));
  }
  for (long gap = count / 2; gap != 0; gap /= 2) shell_pass(host, words, count, gap);
  for (long i = 0; i < count; ++i) {
    const Bytes entry = entry_bytes(entries, i);
    put_u32(entry, index_entry::key, key_in(words + i));
    put_u16(entry, index_entry::record_number, record_of(words[i]));
  }
}

}  // namespace keldramo::calvex
