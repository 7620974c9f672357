// The check of a Calvex user database.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "calvex/tree.h"
#include "check/snapshot.h"
#include "util/failure.h"

namespace keldramo::check {

// "1 entry", "7 entries".
std::string count_of(long n, const char* one, const char* many);

enum class IndexKind { users, alias };  // keyed by name, or by alias

// The key record n is indexed under in an index of this kind.
std::uint32_t key_of(const UserTable& users, long n, IndexKind kind);

// The problems of one index against the users, one line each (without the
// index file's name or a line break), in the order found: the file's size,
// then its entries in file order, then the users it does not name.
Result<std::vector<std::string>> index_problems(Host& host, const IndexSnapshot& index,
                                                const UserTable& users, IndexKind kind,
                                                bool utf8);

// One line per user whose name another user before it already has (ASCII
// letters compared without regard to case), naming both, in record order.
Result<std::vector<std::string>> duplicate_names(Host& host, const UserTable& users, bool utf8);

// "7 records of 22 bytes": what USERS.SUP must hold.
std::string records_due(const SupplementarySnapshot& supplementary);

// The problem of USERS.SUP's length; empty when it has none.
std::string supplementary_problem(const SupplementarySnapshot& supplementary);

// No more problem lines than this are printed per file; a line with the
// count of the rest follows them.
inline constexpr std::size_t problem_lines_shown = 20;

struct ReportOptions {
  bool utf8 = false;
  // The directory as typed, for the command that repairs what is found.
  std::string_view directory;
  // False while a conversion is running on the tree: what it has not
  // written yet is no problem to repair.
  bool repair_hint = true;
};

// Reads SYSDAT1.DAT, USERS.DAT, the indexes, MCONF.DAT, FAREA.DAT and
// USERS.SUP, prints the report and returns the number of problems found.
Result<long> check_database(const calvex::Tree& tree, const ReportOptions& options,
                            std::FILE* out);

}  // namespace keldramo::check
