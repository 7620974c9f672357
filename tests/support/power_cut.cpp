/*
 * Measures a program by running it whole on an in-memory file system and counting its host calls,
 * then reruns it from the same starting image with the power failing at call 1, 2 and so on.
 * for_every_cut_with is that loop, and the public entry points differ only in the program and the
 * cases they give it. One MemoryHost serves all the runs, so it is restored before each one, and
 * whatever a run left has to be read before the next restore. The method rests on the program
 * making the same calls each time it starts from the same files.
 */
#include "support/power_cut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "support/power_cut_host.h"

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

// The pointer leads into `image` itself, so it is good only while that image lives; do not pass a
// temporary and keep the result.
const MemoryHost::Content* file_in(const MemoryHost::Image& image, std::string_view dos_path) {
  const auto file = image.find(MemoryHost::key_of(dos_path));
  return file == image.end() ? nullptr : &file->second;
}

std::vector<MemoryHost::CutCase> standard_cut_cases() {
  using Kind = MemoryHost::CutCase::Kind;
  std::vector<MemoryHost::CutCase> cases{
      {Kind::synced_only, 0}, {Kind::everything, 0}, {Kind::lengths_without_data, 0}};
  // Fixed seeds make a failing draw repeatable by its name; with the three cases above this gives
  // nine per cut.
  for (std::uint64_t seed = 1; seed <= 6; ++seed) cases.push_back({Kind::mixed, seed});
  return cases;
}

namespace {

// The images of one cut, each once, with the names of the cases that left it.
std::vector<std::pair<std::string, MemoryHost::Image>> distinct(
    const std::vector<MemoryHost::CutCase>& cases, const std::vector<MemoryHost::Image>& images) {
  std::vector<std::pair<std::string, MemoryHost::Image>> found;
  for (std::size_t i = 0; i < images.size(); ++i) {
    // Names are matched to images by index, so the two lists must run in step. Images A, B, A from
    // cases 0, 1, 2 give two entries: A under the names of 0 and 2, and B under that of 1.
    const auto same = std::find_if(found.begin(), found.end(),
                                   [&](const auto& one) { return one.second == images[i]; });
    if (same != found.end())
      same->first += ", " + MemoryHost::name_of(cases[i]);
    else
      found.emplace_back(MemoryHost::name_of(cases[i]), images[i]);
  }
  return found;
}

}  // namespace

std::string differences(const MemoryHost::Image& got, const MemoryHost::Image& want) {
  std::string found;
  for (const auto& [key, bytes] : got) {
    const auto other = want.find(key);
    if (other == want.end()) {
      found += key + " is there and should not be\n";
    } else if (bytes != other->second) {
      // With both ends given, the search stops at the shorter file: 3 bytes against 5 that begin
      // with the same 3 report offset 3.
      const auto at =
          std::mismatch(bytes.begin(), bytes.end(), other->second.begin(), other->second.end());
      found += key + ": " + std::to_string(bytes.size()) + " bytes, not " +
               std::to_string(other->second.size()) + ", first different at offset " +
               std::to_string(at.first - bytes.begin()) + "\n";
    }
  }
  // The loop above walks only `got`, so files found only in `want` need this second pass.
  for (const auto& entry : want)
    if (!got.contains(entry.first)) found += entry.first + " is missing\n";
  return found;
}

std::string describe(const Cut& cut) {
  return "power cut at call " + std::to_string(cut.k) +
         (cut.after_end ? ", after the run ended" : "") + "; kept: " + cut.kept;
}

UncutRun for_every_cut(const MemoryHost::Image& start, const std::vector<std::string>& args,
                       const std::function<void(const Cut&)>& check) {
  return for_every_cut(start, args, standard_cut_cases(), check);
}

namespace {

UncutRun for_every_cut_with(Program run_program, const MemoryHost::Image& start,
                            const std::vector<std::string>& args,
                            const std::vector<MemoryHost::CutCase>& cases,
                            const std::function<void(const Cut&)>& check) {
  MemoryHost memory;
  memory.restore(start);
  UncutRun whole;
  {
    // Calls are counted from 1, so a cut at 0 never comes and this host only counts.
    harness::PowerCutHost never(memory, 0);
    whole.run = run_program(never, args);
    whole.calls = never.calls();
  }
  whole.current = memory.current_image();
  std::vector<MemoryHost::Image> at_end;
  // Taken now although they are handed over last: the first restore in the loop below wipes the
  // state the whole run left. The same goes for the open handles.
  for (const MemoryHost::CutCase& c : cases) at_end.push_back(memory.durable_image(c));
  const std::size_t open_at_end = memory.open_handles();

  for (unsigned long k = 1; k <= whole.calls; ++k) {
    memory.restore(start);
    harness::PowerCutHost host(memory, k, cases);
    const InProcessRun run = run_program(host, args);
    // A run that ended before reaching call k has no image to check; the failure is recorded and
    // the remaining cuts are still tried.
    if (!host.cut()) {
      // The same run on the same files must make the same calls.
      ADD_FAILURE() << "a run cut at call " << k << " made only " << host.calls() << " calls";
      continue;
    }
    // The Cut is a temporary that takes over the image, so a check that wants to keep anything
    // must copy it. The handles are counted before the next restore.
    for (auto& [kept, image] : distinct(cases, host.cut_images()))
      check(Cut{k, false, kept, std::move(image), run, memory.open_handles()});
  }
  for (auto& [kept, image] : distinct(cases, at_end))
    check(Cut{whole.calls + 1, true, kept, std::move(image), whole.run, open_at_end});
  return whole;
}

}  // namespace

UncutRun for_every_cut(const MemoryHost::Image& start, const std::vector<std::string>& args,
                       const std::vector<MemoryHost::CutCase>& cases,
                       const std::function<void(const Cut&)>& check) {
  return for_every_cut_with(run_converter, start, args, cases, check);
}

UncutRun for_every_cut_of(Program program, const MemoryHost::Image& start,
                          const std::vector<std::string>& args,
                          const std::function<void(const Cut&)>& check) {
  return for_every_cut_with(program, start, args, standard_cut_cases(), check);
}

}  // namespace harness
