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

#include "convert/command_line.h"
#include "fuzz_support.h"
#include "share/shared_file.h"
#include "target/database.h"
#include "target/fatal.h"
#include "target/indexes.h"
#include "target/layout.h"
#include "target/user_files.h"
#include "util/bytes.h"
#include "util/name_key.h"

namespace {

using namespace keldramo;
using Content = harness::MemoryHost::Content;

const std::string calvex_dir = "C:\\CALVEX\\";

enum File { sysdat, conferences, file_areas, users, users_idx, alias_idx, supplementary, files };
const std::array<const char*, files> names{
    "SYSDAT1.DAT",     "MWORK\\MCONF.DAT", "MWORK\\FAREA.DAT", "MWORK\\USERS.DAT",
    "MWORK\\USERS.IDX", "MWORK\\ALIAS.IDX", "MWORK\\USERS.SUP"};

// Everything the Calvex side keeps between calls, as at program start.
void reset_calvex_side() {
  close_target_database();
  conference_file.stream.reset();
  file_area_file.stream.reset();
  sharing_active = 0;
  system_data.fill(std::byte{0});
  alias_index_enabled = 0;
  conference_count = file_area_count = existing_user_count = 0;
  supplementary_record_size = 0;
}

// The failure the start-up owes these files, or none.
std::optional<std::string> expected_failure(const std::vector<std::optional<Content>>& in) {
  if (!in[sysdat]) return "Unable to open: SYSDAT1.DAT";
  if (in[sysdat]->size() < calvex::sysdat::record_size) return "Disk read error: SYSDAT1.DAT";
  const long count = in[users] ? static_cast<long>(in[users]->size() / calvex::user::record_size) : 0;
  if (count > calvex::max_record_number)
    return "Too many users: USERS.DAT already holds more than 32,767 records";
  if (count == 0) return std::nullopt;
  const auto too_short = [&](File file) {
    return !in[file] || in[file]->size() < static_cast<std::size_t>(count) * calvex::index_entry::size;
  };
  if (too_short(users_idx)) return "Disk read error: USERS.IDX";
  const bool alias_flag = get_u16(*in[sysdat], calvex::sysdat::alias_index_enabled) != 0;
  if (alias_flag && too_short(alias_idx)) return "Disk read error: ALIAS.IDX";
  return std::nullopt;
}

using Entry = std::array<std::byte, calvex::index_entry::size>;

std::vector<Entry> entries_of(const Content& bytes, std::size_t count) {
  std::vector<Entry> entries(count);
  for (std::size_t i = 0; i < count; ++i)
    std::copy_n(bytes.begin() + static_cast<long>(i * Entry().size()), Entry().size(),
                entries[i].begin());
  return entries;
}

std::uint32_t key_of(const Entry& entry) { return get_u32(entry, calvex::index_entry::key); }

Entry entry_for(std::string_view text, long n) {
  Entry entry{};
  put_u32(entry, calvex::index_entry::key, name_key(text));
  put_u16(entry, calvex::index_entry::record_number, static_cast<std::uint16_t>(n));
  return entry;
}

// A saved index holds exactly `total` entries in ascending unsigned key
// order; with `wanted`, exactly those entries.
void check_saved_index(const Content* saved, long total, std::vector<Entry> wanted,
                       const char* what) {
  if (!saved || saved->size() != static_cast<std::size_t>(total) * Entry().size())
    fuzzing::finding(what);
  std::vector<Entry> entries = entries_of(*saved, static_cast<std::size_t>(total));
  if (!std::is_sorted(entries.begin(), entries.end(),
                      [](const Entry& a, const Entry& b) { return key_of(a) < key_of(b); }))
    fuzzing::finding(what);
  if (wanted.empty()) return;
  std::sort(entries.begin(), entries.end());
  std::sort(wanted.begin(), wanted.end());
  if (entries != wanted) fuzzing::finding(what);
}

// Two new users after the existing ones, then the save, as the run does it.
void convert_two_users(const std::vector<std::optional<Content>>& in) {
  harness::MemoryHost& host = fuzzing::memory_host();
  const long existing = existing_user_count;
  const std::array<std::string, 2> new_names{"Ann Example", "Bob Example"};
  std::fill_n(conference_part, calvex::conference_entry_size * conference_count, std::byte{0});
  std::fill_n(file_area_part, calvex::file_area_entry_size * file_area_count, std::byte{0});
  for (long k = 1; k <= 2; ++k) {
    std::array<std::byte, calvex::user::record_size> record{};
    const std::string& name = new_names[static_cast<std::size_t>(k - 1)];
    std::copy(reinterpret_cast<const std::byte*>(name.data()),
              reinterpret_cast<const std::byte*>(name.data()) + name.size(), record.begin());
    std::copy(reinterpret_cast<const std::byte*>(name.data()),
              reinterpret_cast<const std::byte*>(name.data()) + name.size(),
              record.begin() + calvex::user::alias);
    write_user_record(existing + k, record);
    write_supplementary_record(existing + k);
    append_index_entries(existing + k, record);
  }
  const long total = existing + 2;
  save_user_indexes(total);

  const Content* users_dat = host.find(calvex_dir + names[users]);
  if (!users_dat || users_dat->size() < static_cast<std::size_t>(total) * calvex::user::record_size)
    fuzzing::finding("USERS.DAT lacks the new users");
  const Content* sup = host.find(calvex_dir + names[supplementary]);
  if (!sup || sup->size() < static_cast<std::size_t>(total) * supplementary_record_size)
    fuzzing::finding("USERS.SUP lacks the new users");

  std::vector<Entry> wanted_users;
  std::vector<Entry> wanted_aliases;
  if (existing > 0) {
    wanted_users = entries_of(*in[users_idx], static_cast<std::size_t>(existing));
    if (alias_index_enabled) wanted_aliases = entries_of(*in[alias_idx], static_cast<std::size_t>(existing));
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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The progress lines of the save would drown the fuzzer's own output.
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  fatal_error_hook = fuzzing::throw_fatal_error;
  calvex_main_directory = calvex_dir;
  retry_policy() = RetryPolicy{1, 0};
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  harness::MemoryHost& host = fuzzing::memory_host();
  host.clear();
  const auto pieces = fuzzing::split_files(data, size);
  std::vector<std::optional<Content>> in(files);
  for (std::size_t i = 0; i < files && i < pieces.size(); ++i) {
    in[i] = Content(pieces[i].begin(), pieces[i].end());
    host.put(calvex_dir + names[i], *in[i]);
  }

  std::optional<std::string> failure;
  try {
    open_target_database();
  } catch (const fuzzing::FatalError& error) {
    failure = error.message;
  }
  if (failure != expected_failure(in)) fuzzing::finding("the start-up ended otherwise than due");
  if (!failure) {
    try {
      convert_two_users(in);
    } catch (const fuzzing::FatalError& error) {
      fuzzing::finding(error.message.c_str());
    }
  }
  reset_calvex_side();
  if (host.open_handles() != 0) fuzzing::finding("a Calvex file was left open");
  return 0;
}
