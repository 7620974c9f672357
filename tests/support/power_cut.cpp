#include "support/power_cut.h"

#include <gtest/gtest.h>

#include "host/power_cut_host.h"

namespace harness {

using keldramo::MemoryHost;

void put_tree(MemoryHost& host, std::string_view dos_dir,
              const std::vector<fixture::TreeFile>& files) {
  for (const fixture::TreeFile& file : files)
    host.put(std::string(dos_dir) + "\\" + file.path.generic_string(), file.bytes);
}

MemoryHost::Image memory_trees(const fixture::WildcatTree& wildcat,
                               const fixture::CalvexTree& calvex) {
  MemoryHost host;
  put_tree(host, memory_wildcat_dir, fixture::wildcat_files(wildcat));
  put_tree(host, memory_calvex_dir, fixture::calvex_files(calvex));
  return host.durable_image();
}

const MemoryHost::Content* file_in(const MemoryHost::Image& image, std::string_view dos_path) {
  const auto file = image.find(MemoryHost::key_of(dos_path));
  return file == image.end() ? nullptr : &file->second;
}

UncutRun for_every_cut(const MemoryHost::Image& start, const std::vector<std::string>& args,
                       const std::function<void(const Cut&)>& check) {
  MemoryHost memory;
  memory.restore(start);
  UncutRun whole;
  {
    keldramo::PowerCutHost never(memory, 0);
    whole.run = run_converter(never, args);
    whole.calls = never.calls();
  }
  whole.current = memory.current_image();
  const Cut after_end{whole.calls + 1, true, memory.durable_image(), whole.run,
                      memory.open_handles()};

  for (unsigned long k = 1; k <= whole.calls; ++k) {
    memory.restore(start);
    keldramo::PowerCutHost host(memory, k);
    Cut cut;
    cut.k = k;
    cut.run = run_converter(host, args);
    cut.open_handles = memory.open_handles();
    if (!host.cut_image()) {
      // The same run on the same files must make the same calls.
      ADD_FAILURE() << "a run cut at call " << k << " made only " << host.calls() << " calls";
      continue;
    }
    cut.image = *host.cut_image();
    check(cut);
  }
  check(after_end);
  return whole;
}

}  // namespace harness
