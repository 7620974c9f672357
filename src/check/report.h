// The check of a Calvex user database and the list of its users.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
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
                                                const UserTable& users, IndexKind kind);

// Reads SYSDAT1.DAT, USERS.DAT and the indexes, prints the report and
// returns the number of problems found.
Result<long> check_database(const calvex::Tree& tree, std::FILE* out);

// Reads USERS.DAT and prints one line per user in aligned columns.
Status list_users(const calvex::Tree& tree, std::FILE* out);

}  // namespace keldramo::check
