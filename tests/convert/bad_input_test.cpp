// Hostile and damaged input against the built program: each case ends with
// status 1 and its own message, and leaves every Calvex file as it was.
#include <gtest/gtest.h>

#include <functional>

#include "fixture/fixture.h"
#include "support/harness.h"
#include "support/mount.h"
#include "support/trees.h"

namespace {

using fixture::Bytes;
using fixture::WildcatTree;
using fixture::WildcatUser;
namespace fs = std::filesystem;

// Good trees, which each case then damages.
struct Trees {
  // Must stay the first member: the paths below are initialised from it in the order of
  // declaration.
  harness::ScratchDir dir;
  fs::path wildcat = dir / "wildcat";
  fs::path calvex = dir / "calvex";
  fs::path mwork = calvex / "MWORK";

  Trees() {
    WildcatTree w;
    w.levels = {{"MEMBER", 20}};
    WildcatUser user;
    user.name = "JOHN SMITH";
    user.security = "MEMBER";
    // The same name twice does for cases that are refused anyway. A test whose run must convert
    // writes its own tree with two names, as the last one here does.
    w.users = {user, user};
    fixture::write_wildcat_tree(wildcat, w);
    // Two users, so USERS.DAT starts with 2 records of 256 bytes and each index needs at least two
    // entries.
    const std::vector<fixture::CalvexUser> there{trees::existing("Zed Alpha", "Zed Alpha"),
                                                 trees::existing("Ann Beta", "Ann Beta")};
    fixture::write_calvex_tree(calvex, trees::calvex_tree(there, 1, 2, 1));
  }
};

// One row of the table. `make` runs first and `message` afterwards on the same trees, because the
// scratch paths that many messages quote are known only at run time.
struct BadInput {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // Damages the trees; returns the two arguments of the run.
  std::function<std::vector<std::string>(Trees&)> make;
  // The message after the banner.
  std::function<std::string(const Trees&)> message;
  // GoogleTest finds this by argument-dependent lookup and prints the name; without it a failure
  // would show the object's raw bytes.
  friend void PrintTo(const BadInput& b, std::ostream* os) { *os << b.name; }
};

std::vector<std::string> both(const Trees& t) { return {t.wildcat.string(), t.calvex.string()}; }

// A fixed message, on a line of its own.
std::function<std::string(const Trees&)> fixed(const std::string& text) {
  // Captures by copy: the table is built from temporary strings, which are gone by the time a test
  // calls the function.
  return [text](const Trees&) { return text + "\n"; };
}

std::function<std::string(const Trees&)> wildcat_line(const std::string& what,
                                                      const std::string& file) {
  return [what, file](const Trees& t) { return what + (t.wildcat / file).string() + "\n"; };
}

// A main directory that is not there or is a file, named before any file
// in it, with the step that mends it.
std::string calvex_directory_message(const fs::path& dir, const std::string& reason) {
  return "Unable to open the Calvex main directory: " + dir.string() + " (" + reason +
         ")\nGive the Calvex BBS's main directory, the one that holds SYSDAT1.DAT and MWORK.\n";
}

// Takes the directory as the argument spelt it, since the message repeats that spelling, a
// trailing slash included. The overload for paths only hands on its string.
std::string wildcat_directory_message(const std::string& dir, const std::string& reason) {
  return "Unable to open the WildCat main directory: " + dir + " (" + reason +
         ")\nGive the WildCat BBS's main directory, the one that holds MAKEWILD.DAT and\n"
         "DATA\\ALLUSERS.DAT.\n";
}
std::string wildcat_directory_message(const fs::path& dir, const std::string& reason) {
  return wildcat_directory_message(dir.string(), reason);
}

// MAKEWILD.DAT with its extension count (offset 803) set to `count`.
std::vector<std::string> with_extension_count(Trees& t, unsigned count) {
  Bytes makewild = fixture::read_file(t.wildcat / "MAKEWILD.DAT");
  // Low byte first: 65,535 becomes FF FF, and 20,000 (0x4E20) would become 20 4E. The count must
  // fit in 16 bits. ALLUSERS.DAT is left alone, so its length no longer suits the record size of
  // 870 + 4 x count bytes.
  makewild[803] = static_cast<std::byte>(count & 0xFF);
  makewild[804] = static_cast<std::byte>(count >> 8);
  fixture::write_file(t.wildcat / "MAKEWILD.DAT", makewild);
  return both(t);
}

// Each row gets fresh trees, so a case may damage them freely and no row depends on another.
const BadInput bad_inputs[] = {
    {"EmptyCalvexDirectory",
     [](Trees& t) {
       return std::vector<std::string>{t.wildcat.string(), ""};
     },
     // An empty directory is the root, as on DOS.
     [](const Trees&) { return harness::unable_to_open("", "SYSDAT1.DAT", "not there") + "\n"; }},
    {"EmptyWildcatDirectory",
     [](Trees& t) {
       return std::vector<std::string>{"", t.calvex.string()};
     },
     [](const Trees&) { return std::string("Unable to open: /MAKEWILD.DAT (not there)\n"); }},
    {"CalvexDirectoryMissing",
     [](Trees& t) {
       return std::vector<std::string>{t.wildcat.string(), (t.dir / "nowhere").string()};
     },
     [](const Trees& t) { return calvex_directory_message(t.dir / "nowhere", "not there"); }},
    {"CalvexDirectoryBelowAFile",
     [](Trees& t) {
       // With a plain file in the middle of the path, the system reports "not a directory" rather
       // than "no such file"; the message must still say that the directory is not there.
       fixture::write_file(t.dir / "plain", Bytes(3));
       return std::vector<std::string>{t.wildcat.string(), (t.dir / "plain" / "calvex").string()};
     },
     [](const Trees& t) {
       return calvex_directory_message(t.dir / "plain" / "calvex", "not there");
     }},
    {"CalvexDirectoryIsAFile",
     [](Trees& t) {
       fixture::write_file(t.dir / "plain", Bytes(3));
       return std::vector<std::string>{t.wildcat.string(), (t.dir / "plain").string()};
     },
     [](const Trees& t) {
       return calvex_directory_message(t.dir / "plain", "a file, not a directory");
     }},
    {"WildcatDirectoryMissing",
     [](Trees& t) {
       return std::vector<std::string>{(t.dir / "nowhere").string(), t.calvex.string()};
     },
     [](const Trees& t) { return wildcat_directory_message(t.dir / "nowhere", "not there"); }},
    {"WildcatDirectoryIsAFile",
     [](Trees& t) {
       fixture::write_file(t.dir / "plain", Bytes(3));
       // With the slash, the system refuses even to look up a plain file, yet the reason must
       // still be that it is a file.
       return std::vector<std::string>{(t.dir / "plain").string() + "/", t.calvex.string()};
     },
     [](const Trees& t) {
       return wildcat_directory_message((t.dir / "plain").string() + "/",
                                        "a file, not a directory");
     }},
    {"FileWhereMworkShouldBe",
     [](Trees& t) {
       // The directory has to go before a file can take its name. The message then names
       // MCONF.DAT, the first file the run misses in MWORK.
       fs::remove_all(t.mwork);
       fixture::write_file(t.mwork, Bytes(10, std::byte{1}));
       return both(t);
     },
     [](const Trees& t) {
       return harness::unable_to_open(t.calvex, "MWORK\\MCONF.DAT",
                                      "a directory on the path is not there") +
              "\n";
     }},
    {"UserFileIsADirectory",
     [](Trees& t) {
       // The file is removed first, as create_directory cannot replace it.
       fs::remove(t.mwork / "USERS.DAT");
       fs::create_directory(t.mwork / "USERS.DAT");
       return both(t);
     },
     [](const Trees& t) {
       return harness::unable_to_open(t.calvex, "MWORK\\USERS.DAT",
                                      "a directory stands where the file should be") +
              "\n";
     }},
    {"SystemFileShorterThanOneRecord",
     [](Trees& t) {
       // One byte short of the single record of 256.
       fixture::write_file(t.calvex / "SYSDAT1.DAT", Bytes(255));
       return both(t);
     },
     fixed("Disk read error: SYSDAT1.DAT (shorter than its one record of 256 bytes)")},
    // Records of 263,010 bytes: the user file holds not one of them.
    {"ExtensionCountOf65535", [](Trees& t) { return with_extension_count(t, 65'535); },
     wildcat_line("Damaged file: ", "DATA/ALLUSERS.DAT")},
    {"UserFileOfOneByte",
     [](Trees& t) {
       fixture::write_file(t.wildcat / "DATA" / "ALLUSERS.DAT", Bytes(1));
       return both(t);
     },
     wildcat_line("Damaged file: ", "DATA/ALLUSERS.DAT")},
    {"CalvexUserFileAlreadyFull",
     [](Trees& t) {
       // Growing the file fills it with zeros, and the message shows that these blank records
       // count as users. At 6 bytes an entry, both indexes are made to match, so that the case
       // does not turn into that of an index with too few entries.
       fs::resize_file(t.mwork / "USERS.DAT", 32'767ULL * 256);
       fixture::write_file(t.mwork / "USERS.IDX", Bytes(32'767 * 6));
       fixture::write_file(t.mwork / "ALIAS.IDX", Bytes(32'767 * 6));
       return both(t);
     },
     fixed("Too many users: USERS.DAT would pass its 32,767 records, so nothing was changed:\n"
           "  USERS.DAT holds 32,767 users, room for 0 more\n"
           "  ALLUSERS.DAT has at least 1 user to convert")},
    {"CalvexUserFilePastTheLastRecordNumber",
     [](Trees& t) {
       // One record past the limit and 100 bytes of another; the message counts whole records
       // only. The indexes are left short, so this also shows that the limit is reported ahead of
       // them.
       fs::resize_file(t.mwork / "USERS.DAT", 32'768ULL * 256 + 100);
       return both(t);
     },
     fixed("Too many users: USERS.DAT is past its 32,767 records, so nothing was changed:\n"
           "  USERS.DAT holds 32,768 records")},
    {"UserIndexShorterThanTheUserFile",
     [](Trees& t) {
       // One entry of 6 bytes for two users.
       fixture::write_file(t.mwork / "USERS.IDX", Bytes(6));
       return both(t);
     },
     [](const Trees& t) {
       // The command quotes this run's own directory, so the text cannot come from fixed().
       return "Disk read error: USERS.IDX (fewer entries than USERS.DAT has users)\n"
              "To rebuild it from USERS.DAT:\n    keldramo-check --repair " +
              t.calvex.string() + "\n";
     }},
    {"AliasIndexMissing",
     [](Trees& t) {
       // A missing index is not quietly made new: the run stops and points to the repair.
       fs::remove(t.mwork / "ALIAS.IDX");
       return both(t);
     },
     [](const Trees& t) {
       return "Disk read error: ALIAS.IDX (not there)\n"
              "To rebuild it from USERS.DAT:\n    keldramo-check --repair " +
              t.calvex.string() + "\n";
     }},
};

// The table's cases run under the suite name Cases/BadInputs, which keeps them apart from the
// plain tests below that also use BadInputs.
class BadInputs : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputs, EndWithTheirMessageAndChangeNothing) {
  const BadInput& bad = GetParam();
  // An empty directory leads to the root, so a real file there would be opened and the expected
  // message would not come. Checked before any tree is made.
  if (std::string(bad.name) == "EmptyCalvexDirectory" && fs::exists("/SYSDAT1.DAT"))
    GTEST_SKIP() << "this machine has a SYSDAT1.DAT at its root, where an empty Calvex "
                    "directory points";
  Trees t;
  const std::vector<std::string> args = bad.make(t);
  // Read after the damage, so that the comparison below shows only what the run changed.
  const auto before = harness::read_tree(t.calvex);
  const auto result = harness::run_keldramo(args);
  EXPECT_EQ(result.status, 1);
  // The whole output is compared, so an extra line fails the case too.
  EXPECT_EQ(result.output, harness::banner() + harness::as_printed(bad.message(t)));
  EXPECT_EQ(harness::read_tree(t.calvex), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInputs, ::testing::ValuesIn(bad_inputs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BadInputs, CalvexTreeOnAReadOnlyFileSystem) {
  Trees t;
  const fs::path disk = t.dir / "disk";
  // Declared after the trees and so destroyed before them, as its mount point lies inside their
  // scratch directory. The file system is given 1 MiB.
  harness::TmpfsMount mount(disk, 1 << 20);
  if (!mount.mounted()) GTEST_SKIP() << mount.why_not();
  // The copy has to be made while the file system can still be written.
  fs::copy(t.calvex, disk / "calvex", fs::copy_options::recursive);
  if (!mount.make_read_only()) GTEST_SKIP() << "the tmpfs could not be made read-only";
  const auto before = harness::read_tree(disk / "calvex");
  const auto result = harness::run_keldramo({t.wildcat.string(), (disk / "calvex").string()});
  EXPECT_EQ(result.status, 1);
  // SYSDAT1.DAT could still be read there; it is the opening for writing that fails, so the run
  // stops at its first Calvex file.
  EXPECT_EQ(result.output,
            harness::banner() +
                harness::as_printed(harness::unable_to_open(
                    disk / "calvex", "SYSDAT1.DAT", "writing refused: read-only file system")) +
                "\n");
  EXPECT_EQ(harness::read_tree(disk / "calvex"), before);
}

// The largest extension count still makes a record of 32,766 bytes, which
// converts as any other.
TEST(BadInputs, ExtensionCountsPastTheOldRecordLimitWidenTheRecord) {
  // 870 + 4 x 7,975 bytes pass 32,767; a user file written with such
  // records still converts.
  for (const std::uint16_t count :
       {std::uint16_t{7'974}, std::uint16_t{7'975}, std::uint16_t{20'000}}) {
    // The record sizes are 32,766, 32,770 and 80,870 bytes: the last that fits in the old limit,
    // the first past it, and one far beyond.
    SCOPED_TRACE(count);
    Trees t;
    WildcatTree w;
    w.user_extension_count = count;
    WildcatUser user;
    user.name = "JOHN SMITH";
    WildcatUser other = user;
    other.name = "JANE SMITH";
    w.users = {user, other};
    // Replaces the WildCat tree that Trees made; the Calvex tree keeps its two users.
    fixture::write_wildcat_tree(t.wildcat, w);
    const auto result = harness::run_keldramo(both(t));
    EXPECT_EQ(result.status, 0) << result.output;
    // The two users already there and the two converted, at 256 bytes each.
    EXPECT_EQ(fixture::read_file(t.mwork / "USERS.DAT").size(), 4u * 256);
  }
}

}  // namespace
