#include "check/report.h"

#include <algorithm>
#include <cstdio>

#include "calvex/index.h"
#include "calvex/layout.h"

namespace keldramo::check {

namespace user = calvex::user;

namespace {

std::string format(const char* pattern, auto... values) {
  char line[512];
  std::snprintf(line, sizeof line, pattern, values...);
  return line;
}

// How a problem line names a user: the record number, and the name in
// quotes so that blanks at its ends can be seen.
std::string who(const UserTable& users, long n) {
  if (n < 1 || n > users.count) return format("record %ld", n);
  return format("record %ld \"%.*s\"", n, static_cast<int>(users.name(n).size()),
                users.name(n).data());
}

}  // namespace

std::uint32_t key_of(const UserTable& users, long n, IndexKind kind) {
  return kind == IndexKind::users ? calvex::name_key_of_user(users.record(n))
                                  : calvex::alias_key_of_user(users.record(n));
}

std::string count_of(long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

Result<std::vector<std::string>> index_problems(Host& host, const IndexSnapshot& index,
                                                const UserTable& users, IndexKind kind) {
  std::vector<std::string> problems;
  const char* keyed_by = kind == IndexKind::users ? "name" : "alias";
  if (index.trailing_bytes != 0)
    problems.push_back(count_of(index.trailing_bytes, "byte", "bytes") +
                       " after the last whole entry");
  if (index.count != users.count)
    problems.push_back(count_of(index.count, "entry", "entries") + " for " +
                       count_of(users.count, "user", "users"));

  // Per record: whether an entry names it under its own key (good), and
  // whether one names it under another (which already says it cannot be
  // found).
  Result<Block> good_block = block_of(host, static_cast<std::size_t>(users.count) + 1);
  if (!good_block) return good_block.failure();
  Result<Block> misnamed_block = block_of(host, static_cast<std::size_t>(users.count) + 1);
  if (!misnamed_block) return misnamed_block.failure();
  const Block& good = good_block.value();
  const Block& misnamed = misnamed_block.value();
  for (long i = 1; i <= index.count; ++i) {
    const long n = index.record_number(i);
    const std::uint32_t key = index.key(i);
    if (i > 1 && key < index.key(i - 1))
      problems.push_back(format("%s: entry %ld is out of order (key %08X after %08X)",
                                who(users, n).c_str(), i, key, index.key(i - 1)));
    if (n < 1 || n > users.count) {
      problems.push_back(format("%s: entry %ld names a record that USERS.DAT does not hold",
                                who(users, n).c_str(), i));
    } else if (key != key_of(users, n, kind)) {
      misnamed.data()[n] = std::byte{1};
      problems.push_back(format("%s: entry %ld has key %08X, not the key of the %s (%08X)",
                                who(users, n).c_str(), i, key, keyed_by,
                                key_of(users, n, kind)));
    } else if (good.data()[n] != std::byte{0}) {
      problems.push_back(
          format("%s: entry %ld names the record a second time", who(users, n).c_str(), i));
    } else {
      good.data()[n] = std::byte{1};
    }
  }
  for (long n = 1; n <= users.count; ++n) {
    if (good.data()[n] == std::byte{0} && misnamed.data()[n] == std::byte{0})
      problems.push_back(format("%s: no entry", who(users, n).c_str()));
  }
  return problems;
}

namespace {

Result<long> report_index(Host& host, const std::string& file_name, const IndexSnapshot& index,
                          const UserTable& users, IndexKind kind, std::FILE* out) {
  const char* name = file_name.c_str();
  if (index.present)
    std::fprintf(out, "%s: %s\n", name, count_of(index.count, "entry", "entries").c_str());
  else
    std::fprintf(out, "%s: not there\n", name);
  const Result<std::vector<std::string>> problems = index_problems(host, index, users, kind);
  if (!problems) return problems.failure();
  for (const std::string& line : problems.value()) std::fprintf(out, "%s: %s\n", name, line.c_str());
  const long count = static_cast<long>(problems.value().size());
  if (count == 0)
    std::fprintf(out, "%s: consistent\n", name);
  else
    std::fprintf(out, "%s: %s\n", name, count_of(count, "problem", "problems").c_str());
  return count;
}

}  // namespace

Result<long> check_database(const calvex::Tree& tree, std::FILE* out) {
  const Result<bool> alias_kept = alias_index_kept(tree);
  if (!alias_kept) return alias_kept.failure();
  const Result<UserTable> read_users = read_user_table(tree);
  if (!read_users) return read_users.failure();
  const UserTable& users = read_users.value();
  const Result<IndexSnapshot> names = read_index(tree.users_index_file());
  if (!names) return names.failure();
  Result<IndexSnapshot> aliases = IndexSnapshot{};
  if (alias_kept.value()) aliases = read_index(tree.alias_index_file());
  if (!aliases) return aliases.failure();

  long problems = 0;
  std::fprintf(out, "Users: %ld\n", users.count);
  if (users.trailing_bytes != 0)
    std::fprintf(out, "USERS.DAT: %s after the last user, not a user\n",
                 count_of(users.trailing_bytes, "byte", "bytes").c_str());
  if (users.count > calvex::max_record_number) {
    std::fprintf(out, "USERS.DAT: more users than the %ld an index can name\n",
                 calvex::max_record_number);
    ++problems;
  }
  Host& host = tree.host();
  const Result<long> name_problems =
      report_index(host, "USERS.IDX", names.value(), users, IndexKind::users, out);
  if (!name_problems) return name_problems.failure();
  problems += name_problems.value();
  if (alias_kept.value()) {
    const Result<long> alias_problems =
        report_index(host, "ALIAS.IDX", aliases.value(), users, IndexKind::alias, out);
    if (!alias_problems) return alias_problems.failure();
    problems += alias_problems.value();
  } else {
    std::fprintf(out, "ALIAS.IDX: not kept by this system\n");
  }
  if (problems == 0)
    std::fprintf(out, "Consistent\n");
  else
    std::fprintf(out, "Problems found: %ld\n", problems);
  return problems;
}

namespace {

struct Column {
  const char* title;
  bool right_aligned;
  std::size_t width;
};

void print_row(std::FILE* out, std::vector<Column>& columns,
               const std::vector<std::string>& cells) {
  std::string line;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const std::size_t pad = columns[c].width - cells[c].size();
    if (c != 0) line += "  ";
    if (columns[c].right_aligned) line.append(pad, ' ');
    line += cells[c];
    if (!columns[c].right_aligned && c + 1 != columns.size()) line.append(pad, ' ');
  }
  std::fprintf(out, "%s\n", line.c_str());
}

std::string text_at(ConstBytes record, std::size_t offset, std::size_t room) {
  return std::string(get_text(record.subspan(offset, room), 0));
}

}  // namespace

Status list_users(const calvex::Tree& tree, std::FILE* out) {
  const Result<calvex::SystemData> system = tree.read_system_data();
  if (!system) return system.failure();
  const Result<UserTable> read_users = read_user_table(tree);
  if (!read_users) return read_users.failure();
  const UserTable& users = read_users.value();
  std::vector<Column> columns{{"Record", true, 0},      {"Name", false, 0},
                              {"Alias", false, 0},      {"Level", true, 0},
                              {"Date 91", false, 0},    {"Date 100", false, 0},
                              {"Date-time 109", false, 0}, {"Date 124", false, 0}};
  std::vector<std::vector<std::string>> rows;
  rows.reserve(static_cast<std::size_t>(users.count) + 1);
  std::vector<std::string> titles;
  for (const Column& column : columns) titles.emplace_back(column.title);
  rows.push_back(std::move(titles));
  for (long n = 1; n <= users.count; ++n) {
    const ConstBytes record = users.record(n);
    rows.push_back({std::to_string(n), std::string(users.name(n)), std::string(users.alias(n)),
                    std::to_string(get_u16(record, user::security_level)),
                    text_at(record, user::date_91, user::date_room),
                    text_at(record, user::date_100, user::date_room),
                    text_at(record, user::date_time_109, user::date_time_109_room),
                    text_at(record, user::date_124, user::date_room)});
  }
  for (const auto& row : rows)
    for (std::size_t c = 0; c < columns.size(); ++c)
      columns[c].width = std::max(columns[c].width, row[c].size());
  for (const auto& row : rows) print_row(out, columns, row);
  return {};
}

}  // namespace keldramo::check
