// The Calvex start-up readers over arbitrary SYSDAT1.DAT, MCONF.DAT,
// FAREA.DAT, USERS.DAT, USERS.IDX, ALIAS.IDX and USERS.SUP bytes (one input:
// the seven files in that order, split at the file separator; files after
// the last piece are missing), followed, when the start-up succeeds, by two
// new users and the save of both indexes.
//
// The start-up must end with exactly the failure the files call for, or
// none; the saved indexes must hold the loaded entries and the new ones,
// sorted, and nothing more.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "calvex/database.h"
#include "calvex/index.h"
#include "calvex/layout.h"
#include "fuzz_support.h"
#include "host/memory_host.h"
#include "util/bytes.h"
#include "util/failure.h"
#include "util/name_key.h"

namespace {

using namespace keldramo;
using Content = MemoryHost::Content;

const std::string calvex_dir = "C:\\CALVEX\\";

enum File { sysdat, conferences, file_areas, users, users_idx, alias_idx, supplementary, files };
const std::array<const char*, files> names{
    "SYSDAT1.DAT",      "MWORK\\MCONF.DAT", "MWORK\\FAREA.DAT", "MWORK\\USERS.DAT",
    "MWORK\\USERS.IDX", "MWORK\\ALIAS.IDX", "MWORK\\USERS.SUP"};

// The failure the start-up owes these files, or none.
std::optional<std::string> expected_failure(const std::vector<std::optional<Content>>& in) {
  if (!in[sysdat]) return "Unable to open: SYSDAT1.DAT";
  if (in[sysdat]->size() < calvex::sysdat::record_size) return "Disk read error: SYSDAT1.DAT";
  const long count =
      in[users] ? static_cast<long>(in[users]->size() / calvex::user::record_size) : 0;
  if (count > calvex::max_record_number)
    return "Too many users: USERS.DAT already holds more than 32,767 records";
  if (count == 0) return std::nullopt;
  const auto too_short = [&](File file) {
    return !in[file] ||
           in[file]->size() < static_cast<std::size_t>(count) * calvex::index_entry::size;
  };
  if (too_short(users_idx)) return "Disk read error: USERS.IDX";
  const bool alias_flag = get_u16(*in[sysdat], calvex::sysdat::alias_index_enabled) != 0;
  if (alias_flag && too_short(alias_idx)) return "Disk read error: ALIAS.IDX";
  return std::nullopt;
}

using calvex::IndexEntry;

// Ordered by key, then record number, so that two lists of entries can be
// compared as sets.
bool before(const IndexEntry& a, const IndexEntry& b) {
  return a.key != b.key ? a.key < b.key : a.record_number < b.record_number;
}

std::vector<IndexEntry> entries_of(const Content& bytes, std::size_t count) {
  std::vector<IndexEntry> entries;
  for (std::size_t i = 1; i <= count; ++i)
    entries.push_back(calvex::index_entry_at(bytes, static_cast<long>(i)));
  return entries;
}

IndexEntry entry_for(std::string_view text, long n) {
  return {name_key(text), static_cast<std::uint16_t>(n)};
}

// A saved index holds exactly `total` entries in ascending unsigned key
// order; with `wanted`, exactly those entries.
void check_saved_index(const Content* saved, long total, std::vector<IndexEntry> wanted,
                       const char* what) {
  if (!saved || saved->size() != static_cast<std::size_t>(total) * calvex::index_entry::size)
    fuzzing::finding(what);
  std::vector<IndexEntry> entries = entries_of(*saved, static_cast<std::size_t>(total));
  if (!std::is_sorted(entries.begin(), entries.end(),
                      [](const IndexEntry& a, const IndexEntry& b) { return a.key < b.key; }))
    fuzzing::finding(what);
  if (wanted.empty()) return;
  std::sort(entries.begin(), entries.end(), before);
  std::sort(wanted.begin(), wanted.end(), before);
  if (entries != wanted) fuzzing::finding(what);
}

void must(const Status& status) {
  if (!status) fuzzing::finding(message_of(status.failure(), false).c_str());
}

// Two new users after the existing ones, then the save, as the run does it.
void convert_two_users(MemoryHost& host, calvex::Database& database,
                       const std::vector<std::optional<Content>>& in) {
  const long existing = database.existing_user_count();
  const std::array<std::string, 2> new_names{"Ann Example", "Bob Example"};
  must(database.reserve_index_entries(existing + 2));
  for (long k = 1; k <= 2; ++k) {
    std::array<std::byte, calvex::user::record_size> record{};
    const std::string& name = new_names[static_cast<std::size_t>(k - 1)];
    std::copy(reinterpret_cast<const std::byte*>(name.data()),
              reinterpret_cast<const std::byte*>(name.data()) + name.size(), record.begin());
    std::copy(reinterpret_cast<const std::byte*>(name.data()),
              reinterpret_cast<const std::byte*>(name.data()) + name.size(),
              record.begin() + calvex::user::alias);
    must(database.write_user_record(existing + k, record));
    must(database.write_supplementary_record(existing + k));
    must(database.append_index_entries(existing + k, record));
  }
  const long total = existing + 2;
  must(database.check_no_users_added());
  database.sort_users_index();
  must(database.save_users_index());
  database.sort_alias_index();
  must(database.save_alias_index());

  const Content* users_dat = host.find(calvex_dir + names[users]);
  if (!users_dat || users_dat->size() < static_cast<std::size_t>(total) * calvex::user::record_size)
    fuzzing::finding("USERS.DAT lacks the new users");
  const Content* sup = host.find(calvex_dir + names[supplementary]);
  if (!sup || sup->size() < static_cast<std::size_t>(total) * database.supplementary_record_size())
    fuzzing::finding("USERS.SUP lacks the new users");

  const bool alias_index_enabled = database.alias_index_enabled();
  std::vector<IndexEntry> wanted_users;
  std::vector<IndexEntry> wanted_aliases;
  if (existing > 0) {
    wanted_users = entries_of(*in[users_idx], static_cast<std::size_t>(existing));
    if (alias_index_enabled)
      wanted_aliases = entries_of(*in[alias_idx], static_cast<std::size_t>(existing));
  }
  for (long k = 1; k <= 2; ++k) {
    wanted_users.push_back(entry_for(new_names[static_cast<std::size_t>(k - 1)], existing + k));
    wanted_aliases.push_back(entry_for(new_names[static_cast<std::size_t>(k - 1)], existing + k));
  }
  // Without the system's own alias index the existing entries come from the
  // records' alias fields; only their number and order are checked then.
  if (existing > 0 && !alias_index_enabled) wanted_aliases.clear();
  check_saved_index(host.find(calvex_dir + names[users_idx]), total, wanted_users,
                    "saved USERS.IDX");
  check_saved_index(host.find(calvex_dir + names[alias_idx]), total, wanted_aliases,
                    "saved ALIAS.IDX");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryHost host;
  const auto pieces = fuzzing::split_files(data, size);
  std::vector<std::optional<Content>> in(files);
  for (std::size_t i = 0; i < files && i < pieces.size(); ++i) {
    in[i] = Content(pieces[i].begin(), pieces[i].end());
    host.put(calvex_dir + names[i], *in[i]);
  }

  {
    Result<std::unique_ptr<calvex::Database>> database =
        calvex::Database::open(host, calvex_dir, {calvex::RetryPolicy{1, 0}});
    const std::optional<std::string> failure =
        database ? std::nullopt : std::optional(message_of(database.failure(), false));
    if (failure != expected_failure(in)) fuzzing::finding("the start-up ended otherwise than due");
    if (database) convert_two_users(host, *database.value(), in);
  }
  if (host.open_handles() != 0) fuzzing::finding("a Calvex file was left open");
  return 0;
}
