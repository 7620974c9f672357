// The power-cut host takes its image at exactly the call it cuts at, and
// after it nothing reaches the files any more.
#include "support/power_cut_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/byte_list.h"

namespace {

using harness::bytes;
using harness::PowerCutHost;
using keldramo::Handle;
using keldramo::Host;
using keldramo::LockKind;
using keldramo::MemoryHost;
using keldramo::OpenKind;

// A little run, one host call a step, that changes what a cut would keep at
// nearly every step.
struct Script {
  Handle a = keldramo::no_handle;
  Handle b = keldramo::no_handle;
  void* block = nullptr;

  std::vector<std::function<void(Host&)>> steps() {
    return {
        [this](Host& h) { a = h.open("C:\\D\\A", OpenKind::read_write).handle; },
        [this](Host& h) { (void)h.write_at(a, nine, 0); },
        [this](Host& h) { (void)h.sync(a); },
        [this](Host& h) { b = h.open("C:\\D\\B", OpenKind::create_read_write).handle; },
        [this](Host& h) { (void)h.write_at(b, nine, 1); },
        [this](Host& h) { (void)h.sync(b); },
        [](Host& h) { (void)h.sync_directory("C:\\D\\"); },
        [this](Host& h) { (void)h.set_length(a, 1); },
        [this](Host& h) { (void)h.sync(a); },
        [this](Host& h) { (void)h.close(a); },
        [](Host& h) { (void)h.remove("C:\\D\\A"); },
        [this](Host& h) { block = h.allocate(8); },
        [this](Host& h) { h.release(block); },
        [](Host& h) { (void)h.sync_directory("C:\\D\\"); },
        [this](Host& h) { (void)h.close(b); },
    };
  }
  const MemoryHost::Content nine = bytes({9});
};

const MemoryHost::Image start{{"C:\\D\\A", bytes({1, 2, 3})}};

TEST(PowerCutHost, TakesTheDurableImageAtTheKthCallAndChangesNothingAfter) {
  // The script uncut, with what a cut and a look would find before each step.
  std::vector<MemoryHost::Image> durable_before;
  std::vector<MemoryHost::Image> current_before;
  std::size_t steps = 0;
  {
    MemoryHost memory;
    memory.restore(start);
    PowerCutHost never(memory, 0);
    Script script;
    for (const auto& step : script.steps()) {
      durable_before.push_back(memory.durable_image());
      current_before.push_back(memory.current_image());
      step(never);
      ++steps;
    }
    durable_before.push_back(memory.durable_image());
    current_before.push_back(memory.current_image());
    EXPECT_FALSE(never.cut());
    EXPECT_EQ(never.calls(), steps);
  }
  // The script does change what a cut keeps, step by step.
  EXPECT_NE(durable_before.front(), durable_before.back());

  for (unsigned long k = 1; k <= steps + 1; ++k) {
    SCOPED_TRACE("cut at call " + std::to_string(k));
    MemoryHost memory;
    memory.restore(start);
    PowerCutHost host(memory, k);
    Script script;
    for (const auto& step : script.steps()) step(host);
    EXPECT_EQ(host.calls(), steps);
    if (k > steps) {
      EXPECT_FALSE(host.cut());
      EXPECT_EQ(host.cut_image(), std::nullopt);
      EXPECT_EQ(memory.current_image(), current_before.back());
      continue;
    }
    ASSERT_TRUE(host.cut_image());
    EXPECT_EQ(*host.cut_image(), durable_before[k - 1]);
    // Neither the k-th call nor any after it reached the files.
    EXPECT_EQ(memory.current_image(), current_before[k - 1]);
    EXPECT_EQ(memory.durable_image(), durable_before[k - 1]);
    EXPECT_EQ(memory.open_handles(), 0u);  // closes still let go
  }
}

TEST(PowerCutHost, FailsEveryCallAfterTheCut) {
  MemoryHost memory;
  memory.put("C:\\D\\A", bytes({1, 2, 3}));
  const Handle a = memory.open("C:\\D\\A", OpenKind::read_write).handle;
  memory.wait_ms(5);
  void* block = memory.allocate(4);
  PowerCutHost host(memory, 1);

  EXPECT_EQ(host.open("C:\\D\\A", OpenKind::read_only).error, EIO);
  EXPECT_EQ(host.open("C:\\D\\NEW", OpenKind::create_read_write).handle, keldramo::no_handle);
  EXPECT_EQ(host.check_share(a), EIO);
  std::array<std::byte, 2> got{std::byte{7}, std::byte{7}};
  const keldramo::IoResult read = host.read_at(a, got, 0);
  EXPECT_EQ(read.bytes, 0u);
  EXPECT_EQ(read.error, EIO);
  EXPECT_EQ(got[0], std::byte{7});
  const auto two = bytes({8, 8});
  const keldramo::IoResult written = host.write_at(a, two, 0);
  EXPECT_EQ(written.bytes, 0u);
  EXPECT_EQ(written.error, EIO);
  EXPECT_EQ(host.file_length(a), -EIO);
  EXPECT_EQ(host.sync(a), EIO);
  EXPECT_EQ(host.reserve(a, 10), EIO);
  EXPECT_EQ(host.set_length(a, 0), EIO);
  EXPECT_EQ(host.free_space("C:\\D\\"), -EIO);
  EXPECT_EQ(host.remove("C:\\D\\A"), EIO);
  EXPECT_EQ(host.check_writable("C:\\D\\R"), EIO);
  EXPECT_EQ(host.sync_directory("C:\\D\\"), EIO);
  EXPECT_EQ(host.lock_region(a, 0, 1, LockKind::exclusive), EAGAIN);
  EXPECT_EQ(host.unlock_region(a, 0, 1), EIO);
  host.wait_ms(1000);
  host.catch_interrupts();
  EXPECT_FALSE(host.interrupt_pending());
  EXPECT_EQ(host.allocate(4), nullptr);
  EXPECT_EQ(host.reallocate(block, 64), nullptr);
  host.release(block);  // still freed: the old block stayed valid
  EXPECT_EQ(host.close(a), EIO);
  EXPECT_EQ(host.calls(), 22u);

  EXPECT_EQ(memory.current_image(), (MemoryHost::Image{{"C:\\D\\A", bytes({1, 2, 3})}}));
  EXPECT_EQ(memory.durable_image(), memory.current_image());
  EXPECT_EQ(memory.waited_ms(), 5u);
  EXPECT_EQ(memory.open_handles(), 0u);
  EXPECT_EQ(*host.cut_image(), memory.durable_image());
}

// What a cut keeps of unsynced bytes, case by case. The file: three blocks
// synced as 1s, then block 1 and a fourth block written with 2s, so that the
// length grew from three blocks to four; a second file made and named
// durably but never synced; a third made and never named durably.
constexpr std::size_t block = MemoryHost::cut_block_size;
using Kind = MemoryHost::CutCase::Kind;

MemoryHost::Content filled(std::size_t length, int value) {
  return MemoryHost::Content(length, static_cast<std::byte>(value));
}

struct Unsynced {
  MemoryHost memory;
  MemoryHost::Content old_bytes = filled(3 * block, 1);
  MemoryHost::Content new_bytes;
  Unsynced() {
    memory.put("C:\\D\\F", old_bytes);
    const Handle f = memory.open("C:\\D\\F", OpenKind::read_write).handle;
    const MemoryHost::Content twos = filled(block, 2);
    (void)memory.write_at(f, twos, block);
    (void)memory.write_at(f, twos, 3 * block);
    (void)memory.close(f);
    new_bytes = *memory.find("C:\\D\\F");
    const Handle g = memory.open("C:\\D\\G", OpenKind::create_read_write).handle;
    (void)memory.write_at(g, bytes({5, 5, 5}), 0);
    (void)memory.close(g);
    (void)memory.sync_directory("C:\\D");
    const Handle h = memory.open("C:\\D\\H", OpenKind::create_read_write).handle;
    (void)memory.sync(h);
    (void)memory.close(h);
  }
};

TEST(CutCases, OnlyWhatWasSyncedEveryWriteAndLengthsWithoutData) {
  Unsynced u;
  EXPECT_EQ(u.memory.durable_image({Kind::synced_only, 0}),
            (MemoryHost::Image{{"C:\\D\\F", u.old_bytes}, {"C:\\D\\G", {}}}));
  EXPECT_EQ(u.memory.durable_image(), u.memory.durable_image({Kind::synced_only, 0}));
  // Every write reached the disk; a name that was never made durable is
  // still gone.
  EXPECT_EQ(u.memory.durable_image({Kind::everything, 0}),
            (MemoryHost::Image{{"C:\\D\\F", u.new_bytes}, {"C:\\D\\G", bytes({5, 5, 5})}}));
  // The new lengths, and zeros where no data came: old bytes in block 1.
  MemoryHost::Content zeros_past = u.old_bytes;
  zeros_past.resize(4 * block);
  EXPECT_EQ(u.memory.durable_image({Kind::lengths_without_data, 0}),
            (MemoryHost::Image{{"C:\\D\\F", zeros_past}, {"C:\\D\\G", bytes({0, 0, 0})}}));
}

TEST(CutCases, ADrawKeepsALengthGivenAndEachBlockOldOrNewTheSameForTheSameSeed) {
  Unsynced u;
  std::set<std::size_t> lengths;
  std::set<std::pair<std::size_t, bool>> blocks;  // (block, new) seen
  for (std::uint64_t seed = 1; seed <= 64; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const MemoryHost::Image image = u.memory.durable_image({Kind::mixed, seed});
    EXPECT_EQ(image, u.memory.durable_image({Kind::mixed, seed}));
    const MemoryHost::Content& f = image.at("C:\\D\\F");
    lengths.insert(f.size());
    // Each block wholly old or wholly new, where old past the old length
    // is zeros.
    for (std::size_t b = 0; b * block < f.size(); ++b) {
      const auto first = f.begin() + static_cast<std::ptrdiff_t>(b * block);
      const MemoryHost::Content got(first, first + static_cast<std::ptrdiff_t>(block));
      const auto piece = [&](const MemoryHost::Content& from) {
        MemoryHost::Content one(block);
        if (b * block < from.size())
          std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(b * block), block, one.begin());
        return one;
      };
      const bool is_old = got == piece(u.old_bytes);
      const bool is_new = got == piece(u.new_bytes);
      EXPECT_TRUE(is_old || is_new) << "block " << b;
      if (is_old != is_new) blocks.insert({b, is_new});
    }
    const MemoryHost::Content& g = image.at("C:\\D\\G");
    EXPECT_TRUE(g.empty() || g == bytes({0, 0, 0}) || g == bytes({5, 5, 5}));
    EXPECT_FALSE(image.contains("C:\\D\\H"));
  }
  // The old length and the new one both come up, and nothing else; block 1
  // and block 3 both come up old and new.
  EXPECT_EQ(lengths, (std::set<std::size_t>{3 * block, 4 * block}));
  for (const std::size_t b : {std::size_t{1}, std::size_t{3}}) {
    EXPECT_TRUE(blocks.contains({b, false})) << "block " << b << " never old";
    EXPECT_TRUE(blocks.contains({b, true})) << "block " << b << " never new";
  }
}

TEST(CutCases, ASyncedFileComesBackWholeInEveryCase) {
  Unsynced u;
  const Handle f = u.memory.open("C:\\D\\F", OpenKind::read_write).handle;
  (void)u.memory.set_length(f, block / 2);  // a length given, then synced
  (void)u.memory.sync(f);
  (void)u.memory.close(f);
  std::vector<MemoryHost::CutCase> cases{
      {Kind::synced_only, 0}, {Kind::everything, 0}, {Kind::lengths_without_data, 0}};
  for (std::uint64_t seed = 1; seed <= 16; ++seed) cases.push_back({Kind::mixed, seed});
  for (const MemoryHost::CutCase& c : cases) {
    SCOPED_TRACE(MemoryHost::name_of(c));
    EXPECT_EQ(u.memory.durable_image(c).at("C:\\D\\F"),
              MemoryHost::Content(u.new_bytes.begin(),
                                  u.new_bytes.begin() + static_cast<std::ptrdiff_t>(block / 2)));
  }
}

TEST(CutCases, APowerCutHostTakesAnImageForEachCase) {
  Unsynced u;
  const std::vector<MemoryHost::CutCase> cases{
      {Kind::everything, 0}, {Kind::synced_only, 0}, {Kind::mixed, 7}};
  const MemoryHost::Image before = u.memory.current_image();
  PowerCutHost host(u.memory, 1, cases);
  EXPECT_EQ(host.open("C:\\D\\F", OpenKind::read_write).error, EIO);
  ASSERT_EQ(host.cut_images().size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(host.cut_images()[i], u.memory.durable_image(cases[i])) << i;
  EXPECT_EQ(*host.cut_image(), host.cut_images().front());
  EXPECT_EQ(u.memory.current_image(), before);
}

}  // namespace
