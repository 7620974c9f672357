// Writes the seed corpus of the fuzz targets: a few WildCat and Calvex trees
// made by the fixture builder, each packed into one input.
//
//   keldramo-fuzz-corpus DIR    writes DIR/wildcat/*, DIR/calvex/* and DIR/journal/*
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

// Builds a user from the three texts that vary between seeds and fixes the rest, so seeds differ
// only where a caller means them to. The day count 65'535 is the largest a 16-bit field can hold.
// Callers may still overwrite fields afterwards, as the extended seed does.
fixture::WildcatUser wildcat_user(std::string name, std::string alias, std::string security) {
  fixture::WildcatUser user;
  user.name = std::move(name);
  user.alias = std::move(alias);
  user.security = std::move(security);
  user.city = "SOMEWHERE";
  user.phone = "555-000-1234";
  user.password = "OPEN-SESAME-99";  // longer than its field
  user.date_time_day_count = 30'000;
  user.date_time_seconds = 45'000;
  user.date_2_day_count = 65'535;
  user.copied_32_1 = 0x89ABCDEF;
  return user;
}

// The three dates share one value, so a seed's users differ only in name and alias.
fixture::CalvexUser calvex_user(std::string name, std::string alias) {
  fixture::CalvexUser user;
  user.name = std::move(name);
  user.alias = std::move(alias);
  user.date_1 = user.date_2 = user.date_3 = "12/25/95";
  user.date_time = "12/25/95 18:00";
  user.security_level = 10;
  return user;
}

// The order of `pieces` is the contract with the target, which splits the input again and knows
// each file only by its position.
void save(const fs::path& file, const std::vector<Bytes>& pieces) {
  const Bytes joined = fuzzing::join_files(pieces);
  fixture::write_file(file, joined);
}

// Writes a whole tree to scratch and reads back the three files the target takes. `name` is both
// the scratch directory's suffix and the seed's file name, so it must be unique among the WildCat
// seeds.
void wildcat_seed(const fs::path& scratch, const fs::path& out, const std::string& name,
                  const fixture::WildcatTree& tree, std::size_t makewild_size = 0) {
  const fs::path dir = scratch / ("wildcat-" + name);
  fixture::write_wildcat_tree(dir, tree);
  Bytes makewild = fixture::read_file(dir / "MAKEWILD.DAT");
  // Zero means keep the size as written. Another size cuts the file, or pads it with zero bytes
  // when it is larger.
  if (makewild_size != 0) makewild.resize(makewild_size);
  save(out / "wildcat" / name, {makewild, fixture::read_file(dir / "SECLEVEL.DAT"),
                                fixture::read_file(dir / "DATA" / "ALLUSERS.DAT")});
}

// Here SIZE_MAX, not zero, means the whole index, so that zero entries remains a size a caller can
// ask for.
void calvex_seed(const fs::path& scratch, const fs::path& out, const std::string& name,
                 const fixture::CalvexTree& tree, std::size_t users_idx_entries = SIZE_MAX) {
  const fs::path dir = scratch / ("calvex-" + name);
  fixture::write_calvex_tree(dir, tree);
  const fs::path mwork = dir / "MWORK";
  Bytes users_idx = fixture::read_file(mwork / "USERS.IDX");
  // An entry takes 6 bytes: the short-users-index seed asks for 2 entries and gets 12 bytes for
  // its three users.
  if (users_idx_entries != SIZE_MAX) users_idx.resize(users_idx_entries * 6);
  save(out / "calvex" / name,
       {fixture::read_file(dir / "SYSDAT1.DAT"), fixture::read_file(mwork / "MCONF.DAT"),
        fixture::read_file(mwork / "FAREA.DAT"), fixture::read_file(mwork / "USERS.DAT"), users_idx,
        fixture::read_file(mwork / "ALIAS.IDX"), fixture::read_file(mwork / "USERS.SUP")});
}

// A tree after a run that added `converted` users to `tree`'s, as the undo
// target takes it: the control piece (state complete; USERS.DAT's former
// length, the name keys and USERS.SUP's former length made to fit), the six
// files, and the journal's kept bytes of both indexes.
void journal_seed(const fs::path& scratch, const fs::path& out, const std::string& name,
                  const fixture::CalvexTree& tree,
                  const std::vector<fixture::CalvexUser>& converted,
                  std::size_t supplementary_kept = SIZE_MAX) {
  const fs::path dir = scratch / ("journal-" + name);
  fixture::write_calvex_tree(dir, tree);
  const fs::path mwork = dir / "MWORK";
  Bytes users = fixture::read_file(mwork / "USERS.DAT");
  Bytes sup = fixture::read_file(mwork / "USERS.SUP");
  // The cut must come before the growth below. With 6 bytes kept, everything from offset 6 on is
  // then filled with zeros, while the final length is the same as without a cut.
  if (supplementary_kept != SIZE_MAX) sup.resize(supplementary_kept);
  // With 2 conferences and 1 file area a record is 10 * 2 + 2 * 1 = 22 bytes.
  const std::size_t sup_record = 10 * static_cast<std::size_t>(tree.conferences) +
                                 2 * static_cast<std::size_t>(tree.file_areas);
  // Only USERS.DAT gains the converted users' records; both indexes stay as the tree before the
  // run had them.
  for (const fixture::CalvexUser& user : converted) {
    const Bytes record = fixture::encode_calvex_user(user);
    users.insert(users.end(), record.begin(), record.end());
  }
  // One record per user, old and new, the added ones all zero: three users plus two converted give
  // 5 * 22 = 110 bytes.
  sup.resize((tree.users.size() + converted.size()) * sup_record);
  const auto byte = [](unsigned value) { return static_cast<std::byte>(value); };
  // Each count takes a single byte, so a seed can describe at most 255 users of either kind. Two
  // users converted into a tree of three give the bytes 1, 11, 3, 2, 1, 1.
  Bytes control{byte(1), byte(1 | 2 | 8), byte(static_cast<unsigned>(tree.users.size())),
                byte(static_cast<unsigned>(converted.size()))};
  for (std::size_t k = 0; k < converted.size(); ++k) control.push_back(byte(1));
  // The two empty pieces hold the eighth and ninth places, so that the kept indexes come tenth and
  // eleventh.
  save(out / "journal" / name, {control,
                                fixture::read_file(mwork / "MCONF.DAT"),
                                fixture::read_file(mwork / "FAREA.DAT"),
                                users,
                                sup,
                                fixture::read_file(mwork / "USERS.IDX"),
                                fixture::read_file(mwork / "ALIAS.IDX"),
                                {},
                                {},
                                fixture::read_file(mwork / "USERS.IDX"),
                                fixture::read_file(mwork / "ALIAS.IDX")});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: keldramo-fuzz-corpus DIR\n", stderr);
    return 2;
  }
  const fs::path out = argv[1];
  // Lies inside DIR, beside the seed directories, so it has to be removed again at the end.
  const fs::path scratch = out / "scratch";
  fs::create_directories(out / "wildcat");
  fs::create_directories(out / "calvex");
  fs::create_directories(out / "journal");

  fixture::WildcatTree plain;
  plain.levels = {{"NOVICE", 10}, {"MEMBER", 20}, {"sysop", 100}};
  fixture::WildcatUser free_slot;
  free_slot.free_slot = true;
  // The free slot stands between two live users, so record numbers and the count of live users
  // differ. "member" matches its level only when case is ignored.
  plain.users = {wildcat_user("JOHN SMITH", "", "member"), free_slot,
                 wildcat_user("mary-JANE o'BRIEN", "dancer", "NOVICE")};
  wildcat_seed(scratch, out, "plain", plain);

  fixture::WildcatTree extended = plain;
  extended.user_extension_count = 2;
  // Texts of 25, 100 and 30 characters, the last naming no level of the table. With -1 seconds, a
  // time of day out of range, this one record reaches several of the conversion's special cases.
  fixture::WildcatUser long_texts =
      wildcat_user(std::string(25, 'N'), std::string(100, 'a'), std::string(30, 'S'));
  long_texts.date_time_seconds = -1;
  long_texts.password = std::string(47, '7');
  extended.users.push_back(long_texts);
  wildcat_seed(scratch, out, "extended", extended);

  // Two free slots and no levels: there is no user to convert, and MAKEWILD.DAT is set to 100
  // bytes.
  fixture::WildcatTree free_only;
  free_only.users = {free_slot, free_slot};
  wildcat_seed(scratch, out, "free-slots-no-levels", free_only, 100);

  fixture::CalvexTree empty;
  empty.conferences = 2;
  empty.file_areas = 1;
  calvex_seed(scratch, out, "no-users", empty);

  fixture::CalvexTree three = empty;
  // The names are not in alphabetical order, so index order and record order differ. The aliases
  // cover a part of the name, a different word and the full name.
  three.users = {calvex_user("Zed Alpha", "Zed"), calvex_user("Ann Beta", "annie"),
                 calvex_user("Lou Gamma", "Lou Gamma")};
  calvex_seed(scratch, out, "three-users", three);

  fixture::CalvexTree no_alias_index = three;
  no_alias_index.alias_index_enabled = 0;
  calvex_seed(scratch, out, "three-users-no-alias-index", no_alias_index);

  calvex_seed(scratch, out, "short-users-index", three, 2);

  const std::vector<fixture::CalvexUser> converted{calvex_user("New One", "one"),
                                                   calvex_user("New Two", "two")};
  journal_seed(scratch, out, "two-converted", three, converted);
  // The former user count is 0 here, so USERS.DAT holds nothing but the two converted records.
  journal_seed(scratch, out, "into-an-empty-tree", empty, converted);
  journal_seed(scratch, out, "short-users-sup", three, converted, 6);

  fs::remove_all(scratch);
  return 0;
}
