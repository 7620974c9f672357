// The check of a Calvex user database and the list of its users.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "check/snapshot.h"

namespace keldramo::check {

// "1 entry", "7 entries".
std::string count_of(long n, const char* one, const char* many);

enum class IndexKind { users, alias };  // keyed by name, or by alias

// The key record n is indexed under in an index of this kind.
std::uint32_t key_of(const UserTable& users, long n, IndexKind kind);

// The problems of one index against the users, one line each (without the
// index file's name or a line break), in the order found: the file's size,
// then its entries in file order, then the users it does not name.
std::vector<std::string> index_problems(const IndexSnapshot& index, const UserTable& users,
                                        IndexKind kind);

// Reads SYSDAT1.DAT, USERS.DAT and the indexes, prints the report and
// returns the number of problems found.
long check_database();

// Reads USERS.DAT and prints one line per user in aligned columns.
void list_users();

}  // namespace keldramo::check
