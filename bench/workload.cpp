/*
 * Makes the repeatable input of the benchmarks: the two user trees, the index a conversion hands
 * to its sort, and an entry order that is hard for a halving-gap Shell sort, which is kept here as
 * the yardstick. Names and varying fields come from generators with fixed seeds, so the same
 * workload gives the same trees on each call. unsorted_index depends on that: it builds both trees
 * again and derives the keys from them, existing users first. An index entry takes 6 bytes, its
 * key in the first four, low byte first.
 */
#include "bench/workload.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <random>

namespace bench {
namespace {

constexpr std::array<const char*, 48> first_names = {
    "JOHN",    "MARY",    "ROBERT", "PATRICIA", "MICHAEL", "LINDA",    "WILLIAM", "BARBARA",
    "DAVID",   "SUSAN",   "JAMES",  "KAREN",    "RICHARD", "NANCY",    "THOMAS",  "LISA",
    "CHARLES", "BETTY",   "DANIEL", "HELEN",    "MATTHEW", "SANDRA",   "ANTHONY", "DONNA",
    "MARK",    "CAROL",   "PAUL",   "RUTH",     "STEVEN",  "SHARON",   "KENNETH", "MICHELLE",
    "GEORGE",  "LAURA",   "EDWARD", "SARAH",    "BRIAN",   "KIMBERLY", "RONALD",  "DEBORAH",
    "KEVIN",   "JESSICA", "JASON",  "SHIRLEY",  "GARY",    "CYNTHIA",  "FRANK",   "ANGELA"};
constexpr std::array<const char*, 64> last_names = {
    "SMITH",    "JOHNSON",   "WILLIAMS", "BROWN",     "JONES",    "GARCIA",   "MILLER",
    "DAVIS",    "RODRIGUEZ", "MARTINEZ", "HERNANDEZ", "LOPEZ",    "GONZALEZ", "WILSON",
    "ANDERSON", "THOMAS",    "TAYLOR",   "MOORE",     "JACKSON",  "MARTIN",   "LEE",
    "PEREZ",    "THOMPSON",  "WHITE",    "HARRIS",    "SANCHEZ",  "CLARK",    "RAMIREZ",
    "LEWIS",    "ROBINSON",  "WALKER",   "YOUNG",     "ALLEN",    "KING",     "WRIGHT",
    "SCOTT",    "TORRES",    "NGUYEN",   "HILL",      "FLORES",   "GREEN",    "ADAMS",
    "NELSON",   "BAKER",     "HALL",     "RIVERA",    "CAMPBELL", "MITCHELL", "CARTER",
    "ROBERTS",  "GOMEZ",     "PHILLIPS", "EVANS",     "TURNER",   "DIAZ",     "PARKER",
    "CRUZ",     "EDWARDS",   "COLLINS",  "REYES",     "STEWART",  "MORRIS",   "MORALES",
    "MURPHY"};
constexpr std::array<const char*, 16> syllables = {"ka", "zu",  "mo",  "ri", "tan", "vek",
                                                   "lo", "shi", "dra", "qu", "nix", "bo",
                                                   "el", "far", "gon", "py"};
// GUEST is not in the level table of make_wildcat_tree, and member and Vip differ from its entries
// in case.
constexpr std::array<const char*, 5> level_names = {"NEW", "member", "Vip", "SYSOP", "GUEST"};

// Distinct names drawn without repeats from first x initial x last (78,000
// of them), with one user in fifty sharing an earlier user's name, as
// real user files do.
std::vector<std::string> user_names(long count, unsigned seed) {
  const long space = static_cast<long>(first_names.size() * 26 * last_names.size());
  std::vector<long> picks(static_cast<std::size_t>(space));
  for (long i = 0; i < space; ++i) picks[static_cast<std::size_t>(i)] = i;
  std::mt19937 random(seed);
  std::shuffle(picks.begin(), picks.end(), random);
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(count));
  for (long i = 0; i < count; ++i) {
    // Indexes 49, 99 and so on copy a random earlier name, which may itself be a copy, so a name
    // can occur more than twice.
    if (i > 0 && i % 50 == 49) {
      names.push_back(names[random() % names.size()]);
      continue;
    }
    // A pick is a number in mixed base: last name lowest, then initial, then first name. For 5064,
    // 5064 % 64 = 8 gives RODRIGUEZ, 5064 / 64 = 79, 79 % 26 = 1 gives B and 79 / 26 = 3 gives
    // PATRICIA. Picks repeat only past 48 x 26 x 64 = 79,872 users.
    long pick = picks[static_cast<std::size_t>(i % space)];
    const char* last =
        last_names[static_cast<std::size_t>(pick % static_cast<long>(last_names.size()))];
    pick /= static_cast<long>(last_names.size());
    const char initial = static_cast<char>('A' + pick % 26);
    const char* first = first_names[static_cast<std::size_t>(pick / 26)];
    names.push_back(std::string(first) + ' ' + initial + ' ' + last);
  }
  return names;
}

// The number of draws varies and the generator is the caller's, so a change here also changes the
// random fields of later users.
std::string alias_for(std::mt19937& random) {
  if (random() % 5 < 2) return "";  // no alias: the name serves
  std::string alias;
  const int parts = 2 + static_cast<int>(random() % 2);
  for (int p = 0; p < parts; ++p) alias += syllables[random() % syllables.size()];
  alias[0] = static_cast<char>(alias[0] - 'a' + 'A');
  return alias + std::to_string(random() % 1000);
}

// Keeps the first letter of each word, so JOHN A SMITH becomes John A Smith. Only a space starts a
// new word.
std::string lower_words(const std::string& upper) {
  std::string text = upper;
  bool start = true;
  for (char& c : text) {
    if (!start && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    start = c == ' ';
  }
  return text;
}

}  // namespace

// Must agree with the slots make_wildcat_tree adds, one after each full group of live_per_free
// users: 25 users in groups of 10 make 27 records. live_per_free must not be 0.
long wildcat_record_count(const Workload& workload) {
  return workload.wildcat_users + workload.wildcat_users / workload.live_per_free;
}

fixture::WildcatTree make_wildcat_tree(const Workload& workload) {
  fixture::WildcatTree tree;
  tree.user_extension_count = workload.user_extension_count;
  tree.levels = {{"NEW", 10}, {"MEMBER", 20}, {"VIP", 50}, {"SYSOP", 100}};
  const std::vector<std::string> names = user_names(workload.wildcat_users, 1989);
  std::mt19937 random(1995);
  long live = 0;
  while (live < workload.wildcat_users) {
    fixture::WildcatUser user;
    user.name = names[static_cast<std::size_t>(live)];
    user.phone = "555-" + std::to_string(100 + random() % 9900) + " MAIN";
    user.city = "SPRINGFIELD";
    // Longer than the password's room: every user's is cut, the most a
    // run has to tell.
    user.password = "SECRET-" + std::to_string(1000 + random() % 9000) + "-00";
    user.security = level_names[random() % 100 == 0 ? 4 : random() % 4];
    user.alias = alias_for(random);
    user.date_time_day_count = static_cast<std::uint16_t>(30'000 + random() % 15'000);
    user.date_time_seconds = static_cast<std::int32_t>(random() % 86'400);
    user.date_3_day_count = static_cast<std::uint16_t>(30'000 + random() % 15'000);
    user.date_2_day_count = static_cast<std::uint16_t>(30'000 + random() % 15'000);
    user.date_1_day_count = static_cast<std::uint16_t>(25'000 + random() % 15'000);
    user.widened_3 = static_cast<std::uint16_t>(random());
    user.widened_1 = static_cast<std::uint16_t>(random());
    user.widened_2 = static_cast<std::uint16_t>(random());
    user.copied_16_1 = static_cast<std::uint16_t>(random());
    user.copied_16_2 = static_cast<std::uint16_t>(random());
    user.copied_32_1 = random();
    user.copied_32_2 = random();
    tree.users.push_back(user);
    ++live;
    // A free slot uses no random draw, so live_per_free does not change the live users.
    if (live % workload.live_per_free == 0) {
      fixture::WildcatUser free_slot;
      free_slot.free_slot = true;
      tree.users.push_back(free_slot);
    }
  }
  return tree;
}

fixture::CalvexTree make_calvex_tree(const Workload& workload) {
  fixture::CalvexTree tree;
  tree.alias_index_enabled = 1;
  tree.conferences = workload.conferences;
  tree.file_areas = workload.file_areas;
  tree.write_indexes = true;
  // The seeds differ from the WildCat tree's but the pool of names is the same, so an existing
  // user and a converted one can share a name.
  const std::vector<std::string> names = user_names(workload.existing_users, 2001);
  std::mt19937 random(2003);
  for (const std::string& name : names) {
    fixture::CalvexUser user;
    user.name = lower_words(name);
    user.city = "Shelbyville";
    user.date_1 = "04/17/89";
    user.date_2 = "11/02/95";
    user.date_time = "11/02/95 21:14";
    user.date_3 = "10/30/95";
    user.security_level = 20;
    const std::string alias = alias_for(random);
    user.alias = alias.empty() ? user.name : alias;
    tree.users.push_back(user);
  }
  return tree;
}

std::vector<std::byte> unsorted_index(const Workload& workload, bool alias) {
  // The converter capitalises word by word; the keys come from the texts
  // as it writes them.
  std::vector<std::byte> out =
      fixture::encode_index(fixture::index_of(make_calvex_tree(workload).users, alias));
  const fixture::WildcatTree wildcat = make_wildcat_tree(workload);
  std::vector<fixture::IndexEntry> added;
  // Converted users are numbered on from the existing ones, 10,001 first after 10,000, and free
  // slots take no number. The number is stored in 16 bits, so the total must not pass 65,535.
  long n = workload.existing_users;
  for (const fixture::WildcatUser& user : wildcat.users) {
    if (user.free_slot) continue;
    const std::string name = lower_words(user.name);
    added.push_back({fixture::crc32(alias && !user.alias.empty() ? user.alias : name),
                     static_cast<std::uint16_t>(++n)});
  }
  const fixture::Bytes tail = fixture::encode_index(added);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

namespace {

// Joins the bytes one at a time, because entries 6 bytes apart are not all aligned for a 32-bit
// read: 78 56 34 12 gives 0x12345678.
std::uint32_t key_at(const std::byte* entries, long i) {
  std::uint32_t key = 0;
  for (int b = 3; b >= 0; --b)
    key = (key << 8) | static_cast<std::uint32_t>(
                           entries[static_cast<std::size_t>(i) * 6 + static_cast<std::size_t>(b)]);
  return key;
}

std::vector<std::byte> entries_of(const std::vector<std::uint32_t>& keys) {
  std::vector<fixture::IndexEntry> entries;
  for (std::size_t i = 0; i < keys.size(); ++i)
    entries.push_back({keys[i], static_cast<std::uint16_t>(i + 1)});
  return fixture::encode_index(entries);
}

}  // namespace

// Returns the number of swaps, the cost by which adversarial_index ranks its candidates. Keys 4 3
// 2 1 become 2 1 4 3 with gap 2 and 1 2 3 4 with gap 1, four moves in all. With a count of 0 or 1
// the first gap is 0 and nothing is touched.
long long shell_sort_as_written(std::byte* entries, long count) {
  long long moves = 0;
  for (long gap = count / 2; gap != 0; gap /= 2) {
    for (long i = 0; i + gap <= count - 1; ++i) {
      for (long j = i; j >= 0 && key_at(entries, j + gap) < key_at(entries, j); j -= gap) {
        std::byte held[6];
        std::memcpy(held, entries + j * 6, 6);
        std::memcpy(entries + j * 6, entries + (j + gap) * 6, 6);
        std::memcpy(entries + (j + gap) * 6, held, 6);
        ++moves;
      }
    }
  }
  return moves;
}

std::vector<std::byte> adversarial_index(long count) {
  // Candidates: the larger half on the even places (quadratic when the
  // count is a power of two), and keys falling along every chain of some
  // width while rising across chains, which piles the work onto the passes
  // whose gap is near that width.
  std::vector<std::vector<std::uint32_t>> candidates;
  std::vector<std::uint32_t> keys(static_cast<std::size_t>(count));
  // Eight entries get the keys 8 1 10 3 12 5 14 7. An even gap compares within one half, which
  // already rises, so all 10 moves are left to gap 1.
  for (long i = 0; i < count; ++i)
    keys[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(i % 2 == 0 ? count + i : i);
  candidates.push_back(keys);
  // For 32,767 entries the widths 3, 7, 15 and on to 16,383 are exactly the gaps above 1 that the
  // sort uses.
  for (long chain = 3; chain < count; chain = chain * 2 + 1) {
    for (std::uint32_t step : {2u, 3u, 10u}) {
      // The large base keeps the keys positive. With chain 3 and step 2 the offsets from it run 0
      // 2 4 -1 1 3: falling by 1 along a chain, rising by 2 across them.
      for (long i = 0; i < count; ++i)
        keys[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(
            1'000'000'000L - i / chain + static_cast<long>(step) * (i % chain));
      candidates.push_back(keys);
    }
  }
  std::vector<std::byte> worst;
  long long worst_moves = -1;
  for (const auto& candidate : candidates) {
    std::vector<std::byte> entries = entries_of(candidate);
    // The trial sort runs on a copy, since the caller needs the entries still unsorted.
    std::vector<std::byte> trial = entries;
    const long long moves = shell_sort_as_written(trial.data(), count);
    if (moves > worst_moves) {
      worst_moves = moves;
      worst = std::move(entries);
    }
  }
  return worst;
}

}  // namespace bench
