#include "check/repair.h"

#include <cstdio>
#include <utility>

#include "check/report.h"
#include "check/snapshot.h"
#include "target/indexes.h"
#include "target/layout.h"

namespace keldramo::check {

bool saving = false;

namespace {

void rebuild(RecordFile file, const IndexSnapshot& index, const UserTable& users,
             IndexKind kind) {
  const std::string name = bare_name(file);
  const std::size_t problems = index_problems(index, users, kind).size();
  if (problems == 0) {
    std::printf("%s: consistent, left as it is\n", name.c_str());
    return;
  }
  HostBlock block(static_cast<std::size_t>(users.count) * calvex::index_entry::size);
  UserIndex rebuilt{block.data(), static_cast<std::size_t>(users.count)};
  for (long n = 1; n <= users.count; ++n) set_index_entry(rebuilt, n, key_of(users, n, kind));
  sort_index(rebuilt.entries, users.count);
  saving = true;
  save_index_file(std::move(file), rebuilt, users.count);
  saving = false;
  std::printf("%s: %s, rebuilt from USERS.DAT with %s (it held %ld)\n", name.c_str(),
              count_of(static_cast<long>(problems), "problem", "problems").c_str(),
              count_of(users.count, "entry", "entries").c_str(), index.count);
}

}  // namespace

void repair_indexes() {
  const bool alias_kept = alias_index_kept();
  const UserTable users = read_user_table();
  if (users.count > calvex::max_record_number) {
    std::printf("USERS.DAT: more users than the %ld an index can name; nothing repaired\n",
                calvex::max_record_number);
    return;
  }
  // Everything is read before anything is written: a database that cannot
  // be read whole is not half repaired.
  const IndexSnapshot names = read_index(users_index_file());
  const IndexSnapshot aliases = alias_kept ? read_index(alias_index_file()) : IndexSnapshot{};
  rebuild(users_index_file(), names, users, IndexKind::users);
  if (alias_kept) rebuild(alias_index_file(), aliases, users, IndexKind::alias);
}

}  // namespace keldramo::check
