// keldramo-microbench: the in-process parts of a conversion, timed with
// Google Benchmark: the index sort on a full index, of real keys (alone and
// after an existing index) and of an order made to defeat halving gaps, the
// conversion of one user, and the checksums (a read block of ALLUSERS.DAT,
// one name's key).
#include <benchmark/benchmark.h>

#include <cstring>
#include <optional>

#include "bench/workload.h"
#include "calvex/sort.h"
#include "convert/convert_user.h"
#include "fixture/fixture.h"
#include "host/host.h"
#include "util/name_key.h"
#include "wildcat/config.h"

namespace {

// Each sort input holds this many entries, so the times compare: the into-existing one has 10,000
// existing users and 32,767 - 10,000 = 22,767 new ones.
constexpr long full_index = 32'767;
constexpr long existing_users = 10'000;  // as keldramo-bench's into-existing case

const std::vector<std::byte>& real_keys() {
  // Built on the first call and kept, since the library may enter a benchmark function several
  // times while it looks for an iteration count. The benchmarks share these entries, so
  // sort_benchmark sorts a copy.
  static const std::vector<std::byte> entries =
      bench::unsorted_index({"into-empty", full_index, 0}, false);
  return entries;
}

// The existing users' entries in their sorted order, the new ones after.
const std::vector<std::byte>& real_keys_after_existing() {
  static const std::vector<std::byte> entries =
      bench::unsorted_index({"into-existing", full_index - existing_users, existing_users}, false);
  return entries;
}

const std::vector<std::byte>& adversarial_keys() {
  // Finding this order takes a whole trial sort per candidate, done once and before the timed loop
  // starts.
  static const std::vector<std::byte> entries = bench::adversarial_index(full_index);
  return entries;
}

template <class Sort>
void sort_benchmark(benchmark::State& state, const std::vector<std::byte>& unsorted, Sort sort) {
  std::vector<std::byte> work(unsorted.size());
  for (auto _ : state) {
    // Sorting happens in place, so without this copy each iteration after the first would time an
    // index already in order. The pause keeps the copy out of the figure.
    state.PauseTiming();
    std::memcpy(work.data(), unsorted.data(), unsorted.size());
    state.ResumeTiming();
    sort(work.data(), static_cast<long>(work.size() / 6));
    benchmark::DoNotOptimize(work.data());
  }
  // Counts entries of 6 bytes, not sorts, so the rate reads as entries per second.
  state.SetItemsProcessed(state.iterations() * static_cast<long>(unsorted.size() / 6));
}

void as_written(std::byte* entries, long count) { bench::shell_sort_as_written(entries, count); }

void sort_index(std::byte* entries, long count) {
  keldramo::calvex::sort_index(keldramo::default_host(), entries, count);
}

void BM_SortIndex_RealKeys(benchmark::State& state) {
  sort_benchmark(state, real_keys(), sort_index);
}
void BM_SortIndex_RealKeysAfterExisting(benchmark::State& state) {
  sort_benchmark(state, real_keys_after_existing(), sort_index);
}
void BM_SortIndex_Adversarial(benchmark::State& state) {
  sort_benchmark(state, adversarial_keys(), sort_index);
}
void BM_ShellAsWritten_RealKeys(benchmark::State& state) {
  sort_benchmark(state, real_keys(), as_written);
}
void BM_ShellAsWritten_Adversarial(benchmark::State& state) {
  sort_benchmark(state, adversarial_keys(), as_written);
}

void BM_ConvertUser(benchmark::State& state) {
  const fixture::WildcatTree tree = bench::make_wildcat_tree({"one", 1, 0});
  const fixture::Bytes record = fixture::encode_wildcat_user(tree.users.front(), 2);
  keldramo::wildcat::SecurityLevelTable levels;
  // A failed allocation ends the benchmark with an error before its loop, since the code below
  // writes into the table.
  if (!levels.allocate(keldramo::default_host(), tree.levels.size())) {
    state.SkipWithError("no memory for the level table");
    return;
  }
  for (std::size_t i = 0; i < tree.levels.size(); ++i) {
    // Cleared first, because strncpy copies at most security_name_room characters and adds no
    // terminator to a name that long.
    std::memset(levels[i].name, 0, sizeof levels[i].name);
    std::strncpy(levels[i].name, tree.levels[i].name.c_str(),
                 keldramo::wildcat::security_name_room);
    levels[i].level = tree.levels[i].level;
  }
  const std::int32_t base_day = 693'961;
  keldramo::UserRecord user_record{};
  for (auto _ : state) {
    keldramo::convert_user({record.data(), record.size()}, levels, base_day, user_record);
    benchmark::DoNotOptimize(user_record.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// The checksum of ALLUSERS.DAT, a read block (256 KiB) at a time; and the
// key of one name.
const std::vector<std::byte>& block_bytes() {
  static const std::vector<std::byte> block = [] {
    std::vector<std::byte> bytes(256 * 1024);
    // 131 is odd, so each aligned run of 256 bytes holds every value once, and the shifted part
    // changes the pattern every 512 bytes: byte 1 is 131, byte 2 is 262 - 256 = 6, and byte 512 is
    // 1 where byte 0 is 0.
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<std::byte>((i * 131 + (i >> 9)) & 0xFF);
    return bytes;
  }();
  return block;
}

void BM_Crc32_Block(benchmark::State& state) {
  const std::vector<std::byte>& block = block_bytes();
  std::uint32_t crc = 0;
  for (auto _ : state) {
    // The result seeds the next round, as with successive blocks of one file, so each iteration
    // depends on the one before.
    crc = keldramo::crc32_update(crc, block);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(block.size()));
}

const std::string name_for_key = "Kimberly Q Rodriguez";

void BM_NameKey(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(keldramo::name_key(name_for_key));
}

BENCHMARK(BM_SortIndex_RealKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortIndex_RealKeysAfterExisting)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortIndex_Adversarial)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShellAsWritten_RealKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShellAsWritten_Adversarial)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertUser);
BENCHMARK(BM_Crc32_Block);
BENCHMARK(BM_NameKey);

}  // namespace

// Defines main, so it stands outside the unnamed namespace. The registrations above are static
// initialisers and have run before main starts.
BENCHMARK_MAIN();
