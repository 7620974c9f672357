#include "check/repair.h"

#include <utility>

#include "calvex/index.h"
#include "calvex/index_file.h"
#include "calvex/layout.h"
#include "calvex/sort.h"
#include "check/report.h"

namespace keldramo::check {

namespace {

Status rebuild(calvex::RecordFile file, const IndexSnapshot& index, const UserTable& users,
               IndexKind kind, std::FILE* out) {
  Host& host = file.access().host();
  const std::string& name = file.name();
  const Result<std::vector<std::string>> problems = index_problems(host, index, users, kind);
  if (!problems) return problems.failure();
  if (problems.value().empty()) {
    std::fprintf(out, "%s: consistent, left as it is\n", name.c_str());
    return {};
  }
  calvex::UserIndex rebuilt;
  if (!rebuilt.grow(host, static_cast<std::size_t>(users.count)))
    return Failure{FailureKind::memory};
  for (long n = 1; n <= users.count; ++n) rebuilt.set(n, key_of(users, n, kind));
  calvex::sort_index(host, rebuilt.data(), users.count);
  KELDRAMO_TRY(calvex::save_index_file(file, rebuilt.entries(users.count)));
  std::fprintf(out, "%s: %s, rebuilt from USERS.DAT with %s (it held %ld)\n", name.c_str(),
               count_of(static_cast<long>(problems.value().size()), "problem", "problems").c_str(),
               count_of(users.count, "entry", "entries").c_str(), index.count);
  return {};
}

}  // namespace

Result<RepairInput> read_for_repair(const calvex::Tree& tree) {
  RepairInput input;
  const Result<bool> alias_kept = alias_index_kept(tree);
  if (!alias_kept) return alias_kept.failure();
  input.alias_kept = alias_kept.value();
  Result<UserTable> users = read_user_table(tree);
  if (!users) return users.failure();
  input.users = std::move(users.value());
  if (input.users.count > calvex::max_record_number) return input;
  Result<IndexSnapshot> names = read_index(tree.users_index_file());
  if (!names) return names.failure();
  input.names = std::move(names.value());
  if (input.alias_kept) {
    Result<IndexSnapshot> aliases = read_index(tree.alias_index_file());
    if (!aliases) return aliases.failure();
    input.aliases = std::move(aliases.value());
  }
  return input;
}

Status repair_indexes(const calvex::Tree& tree, const RepairInput& input, std::FILE* out) {
  if (input.users.count > calvex::max_record_number) {
    std::fprintf(out, "USERS.DAT: more users than the %ld an index can name; nothing repaired\n",
                 calvex::max_record_number);
    return {};
  }
  KELDRAMO_TRY(rebuild(tree.users_index_file(), input.names, input.users, IndexKind::users, out));
  if (input.alias_kept)
    return rebuild(tree.alias_index_file(), input.aliases, input.users, IndexKind::alias, out);
  return {};
}

}  // namespace keldramo::check
