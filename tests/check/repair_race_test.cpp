// A node that adds a user while --repair runs: USERS.SUP is then not cut or
// padded to the count read before. In the test's own process, with a host
// that appends the node's user at the moment the repair saves an index.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "check/check_trees.h"
#include "check/program.h"
#include "fixture/fixture.h"
#include "host/host.h"

namespace {

using namespace check_trees;

class NodeAddsAUserOnTheIndexSave : public keldramo::ForwardingHost {
 public:
  explicit NodeAddsAUserOnTheIndexSave(fs::path users)
      : ForwardingHost(keldramo::default_host()), users_(std::move(users)) {}
  int reserve(keldramo::Handle handle, std::uint64_t length) override {
    if (!added_) {
      added_ = true;
      Bytes all = fixture::read_file(users_);
      const Bytes record = fixture::encode_calvex_user(user("Nell Node", "", 20, "05/05/95"));
      all.insert(all.end(), record.begin(), record.end());
      fixture::write_file(users_, all);
    }
    return inner().reserve(handle, length);
  }

 private:
  fs::path users_;
  bool added_ = false;
};

std::string text_of(std::FILE* file) {
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

TEST(RepairRace, UsersSupIsLeftAloneWhenUsersDatGrewDuringTheRepair) {
  Database db(tree_of(seven_users()));
  fs::remove(db.file("USERS.IDX"));
  const Bytes short_sup(132, std::byte{0});
  fixture::write_file(db.file("USERS.SUP"), short_sup);
  NodeAddsAUserOnTheIndexSave host(db.file("USERS.DAT"));
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), std::fclose);
  ASSERT_TRUE(out);
  keldramo::check::CheckOptions options{host};
  options.out = out.get();
  std::string program = "keldramo-check", repair = "--repair", dir = db.calvex.string();
  char* argv[] = {program.data(), repair.data(), dir.data(), nullptr};
  const int status = keldramo::check::run_check_program(options, 3, argv);
  const std::string output = text_of(out.get());
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("USERS.SUP: left as it is, since USERS.DAT changed during the repair\n"
                        "Users: 8\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(fixture::read_file(db.file("USERS.SUP")), short_sup);
  // Repairing again is the way on, and the report says so.
  EXPECT_TRUE(output.ends_with(repair_hint(db.calvex))) << output;
}

}  // namespace
