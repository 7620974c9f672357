// The benchmark's workloads: WildCat and Calvex trees of a chosen size made
// with the fixture builder, and index orders for the sort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fixture/fixture.h"

namespace bench {

// One conversion case: `wildcat_users` live users (with a free slot after
// every `live_per_free` of them) into a Calvex tree already holding
// `existing_users` users and their indexes.
struct Workload {
  std::string name;
  long wildcat_users = 0;
  long existing_users = 0;
  std::uint16_t user_extension_count = 2;
  long live_per_free = 9;  // one record in ten is a free slot
  int conferences = 20;
  int file_areas = 10;
};

// Records in ALLUSERS.DAT, free slots included.
long wildcat_record_count(const Workload& workload);

fixture::WildcatTree make_wildcat_tree(const Workload& workload);
fixture::CalvexTree make_calvex_tree(const Workload& workload);

// The name keys of USERS.IDX (alias false) or ALIAS.IDX in the order the
// run hands them to the sort: the existing users' entries as the index file
// holds them, then one per converted user in record order.
std::vector<std::byte> unsorted_index(const Workload& workload, bool alias);

// `count` entries (record numbers 1..count) in the order, among a family of
// orders made to defeat halving gaps, that costs Shell's method as written
// the most moves.
std::vector<std::byte> adversarial_index(long count);

// Shell's method with halving gaps exactly as written, on 6-byte entries;
// returns the number of moves it made.
long long shell_sort_as_written(std::byte* entries, long count);

}  // namespace bench
