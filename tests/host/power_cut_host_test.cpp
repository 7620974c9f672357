// The power-cut host takes its image at exactly the call it cuts at, and
// after it nothing reaches the files any more.
#include "host/power_cut_host.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <functional>
#include <vector>

#include "support/byte_list.h"

namespace {

using keldramo::Handle;
using keldramo::LockKind;
using keldramo::Host;
using harness::bytes;
using keldramo::MemoryHost;
using keldramo::OpenKind;
using keldramo::PowerCutHost;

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

}  // namespace
