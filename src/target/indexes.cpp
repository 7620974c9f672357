#include "target/indexes.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "share/host.h"
#include "share/shared_file.h"
#include "target/fatal.h"
#include "target/layout.h"
#include "target/user_files.h"
#include "util/name_key.h"

namespace keldramo {

namespace entry = calvex::index_entry;

UserIndex users_index;
UserIndex alias_index;

RecordFile users_index_file() {
  return {"MWORK\\USERS.IDX", entry::size, "Unable to open: USERS.IDX",
          "Disk write error: USERS.IDX", "Disk read error: USERS.IDX", nullptr};
}

RecordFile alias_index_file() {
  return {"MWORK\\ALIAS.IDX", entry::size, "Unable to open: ALIAS.IDX",
          "Disk write error: ALIAS.IDX", "Disk read error: ALIAS.IDX", nullptr};
}

namespace {

// Makes room for at least `entries` entries, keeping those there.
bool grow(UserIndex& index, std::size_t entries) {
  if (entries <= index.capacity) return true;
  const std::size_t capacity = std::max(entries, index.capacity + index.capacity / 2);
  void* block = host().reallocate(index.entries, capacity * entry::size);
  if (!block) return false;
  index.entries = static_cast<std::byte*>(block);
  index.capacity = capacity;
  return true;
}

std::uint32_t key_of_text(ConstBytes user_record, std::size_t offset, std::size_t room) {
  return name_key(get_text(user_record.subspan(offset, room), 0));
}

}  // namespace

std::uint32_t name_key_of_user(ConstBytes user_record) {
  return key_of_text(user_record, calvex::user::name, calvex::user::name_room);
}

std::uint32_t alias_key_of_user(ConstBytes user_record) {
  return key_of_text(user_record, calvex::user::alias, calvex::user::alias_room);
}

void set_index_entry(UserIndex& index, long n, std::uint32_t key) {
  const Bytes at{index.entries + static_cast<std::size_t>(n - 1) * entry::size, entry::size};
  put_u32(at, entry::key, key);
  put_u16(at, entry::record_number, static_cast<std::uint16_t>(n));
}

void load_index_file(RecordFile file, UserIndex& index, long count) {
  open_record_file(file);
  file.stream->position = 0;
  const std::size_t got =
      locked_read(index.entries, entry::size, static_cast<std::size_t>(count), *file.stream);
  if (got != static_cast<std::size_t>(count)) fail(file.read_message);
}

namespace {

// Without an alias index file of the system's own, the existing users'
// alias entries come from their records, so the saved ALIAS.IDX names every
// user correctly.
void key_aliases_from_user_records(long count) {
  read_user_records(*user_file.stream, count, [](long first, ConstBytes records) {
    for (std::size_t r = 0; r * calvex::user::record_size < records.size(); ++r) {
      set_index_entry(alias_index, first + static_cast<long>(r),
                      alias_key_of_user(records.subspan(r * calvex::user::record_size,
                                                        calvex::user::record_size)));
    }
  });
}

}  // namespace

void save_index_file(RecordFile file, const UserIndex& index, long total) {
  const std::uint64_t length = static_cast<std::uint64_t>(total) * entry::size;
  open_record_file(file);
  // Room first: a full disk shows up here, while the old index is whole.
  if (host().reserve(file.stream->handle(), length) != 0) fail(file.write_message);
  const std::array<RecordPart, 1> parts{{{index.entries, entry::size, static_cast<std::size_t>(total)}}};
  file.record_size = static_cast<std::size_t>(length);
  write_record(file, 1, parts);
  if (host().sync(file.stream->handle()) != 0) fail(file.write_message);
  if (host().set_length(file.stream->handle(), length) != 0) fail(file.write_message);
  if (file.stream->close() != 0) fail(file.write_message);
}

namespace {

void swap_entries(std::byte* a, std::byte* b) {
  std::array<std::byte, entry::size> held;
  std::memcpy(held.data(), a, entry::size);
  std::memcpy(a, b, entry::size);
  std::memcpy(b, held.data(), entry::size);
}

std::uint32_t key_at(const std::byte* entries, long i) {
  return get_u32({entries + static_cast<std::size_t>(i) * entry::size, entry::size}, entry::key);
}

}  // namespace

void load_user_indexes(long count, std::uint16_t alias_index_enabled) {
  if (!grow(users_index, static_cast<std::size_t>(count))) fail("Not enough memory!");
  if (!grow(alias_index, static_cast<std::size_t>(count))) fail("Not enough memory!");
  load_index_file(users_index_file(), users_index, count);
  if (alias_index_enabled != 0) {
    load_index_file(alias_index_file(), alias_index, count);
  } else {
    key_aliases_from_user_records(count);
  }
}

void reserve_index_entries(long total) {
  if (!grow(users_index, static_cast<std::size_t>(total))) fail("Not enough memory!");
  if (!grow(alias_index, static_cast<std::size_t>(total))) fail("Not Enough memory!");
}

void append_index_entries(long n, ConstBytes user_record) {
  reserve_index_entries(n);
  set_index_entry(users_index, n, name_key_of_user(user_record));
  set_index_entry(alias_index, n, alias_key_of_user(user_record));
}

namespace {

// Shell's method with halving gaps, exactly as written, in place on the
// entries: the definition the fast form below must match, and its stand-in
// when the fast form cannot have its working block.
void shell_sort_in_place(std::byte* entries, long count) {
  for (long gap = count / 2; gap != 0; gap /= 2) {
    for (long i = 0; i + gap <= count - 1; ++i) {
      for (long j = i; j >= 0 && key_at(entries, j + gap) < key_at(entries, j); j -= gap) {
        swap_entries(entries + static_cast<std::size_t>(j) * entry::size,
                     entries + static_cast<std::size_t>(j + gap) * entry::size);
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
void sort_index(std::byte* entries, long count) {
  if (count < 2) return;
  void* block = count <= largest_packed_count
                    ? host().allocate(static_cast<std::size_t>(count) * sizeof(std::uint64_t))
                    : nullptr;
  if (!block) {
    shell_sort_in_place(entries, count);
    return;
  }
  auto* words = static_cast<std::uint64_t*>(block);
  for (long i = 0; i < count; ++i) {
    const ConstBytes at{entries + static_cast<std::size_t>(i) * entry::size, entry::size};
    words[i] = (static_cast<std::uint64_t>(get_u32(at, entry::key)) << key_shift) |
               get_u16(at, entry::record_number);
  }
  for (long gap = count / 2; gap != 0; gap /= 2) {
    for (long start = 0; start < gap; ++start) {
      sort_chain(words + start, gap, (count - start + gap - 1) / gap);
    }
  }
  for (long i = 0; i < count; ++i) {
    const Bytes at{entries + static_cast<std::size_t>(i) * entry::size, entry::size};
    put_u32(at, entry::key, packed_key(words[i]));
    put_u16(at, entry::record_number, static_cast<std::uint16_t>(words[i] & 0xFFFF));
  }
  host().release(block);
}

void save_user_indexes(long total) {
  std::fputs("Sorting New User Index File\n", stdout);
  sort_index(users_index.entries, total);
  std::fputs("Saving New User Index File\n", stdout);
  save_index_file(users_index_file(), users_index, total);
  std::fputs("Sorting New Alias Index Files\n", stdout);
  sort_index(alias_index.entries, total);
  std::fputs("Saving New Alias Index File\n", stdout);
  save_index_file(alias_index_file(), alias_index, total);
}

void release_user_indexes() {
  host().release(users_index.entries);
  host().release(alias_index.entries);
  users_index = {};
  alias_index = {};
}

}  // namespace keldramo
