// Power cuts at every step of a run of the converter (a conversion, an
// undo): fixture trees put into a memory host, and the loop that runs the
// converter on them once for every call it makes, with the power cut at
// that call, handing the test what the reboot would find under each case of
// what a cut keeps of unsynced bytes.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fixture/fixture.h"
#include "host/memory_host.h"
#include "support/in_process.h"

namespace harness {

// Where the tests' trees live in the memory host.
inline constexpr std::string_view memory_wildcat_dir = "C:\\WILDCAT";
inline constexpr std::string_view memory_calvex_dir = "C:\\CALVEX";

// Puts the files of a tree below the DOS directory `dos_dir`, as files that
// were on the disk before the run: there and durable.
void put_tree(keldramo::MemoryHost& host, std::string_view dos_dir,
              const std::vector<fixture::TreeFile>& files);
// The image of a WildCat tree and a Calvex tree in the directories above.
keldramo::MemoryHost::Image memory_trees(const fixture::WildcatTree& wildcat,
                                         const fixture::CalvexTree& calvex);
// The image's file at `dos_path`, or null.
const keldramo::MemoryHost::Content* file_in(const keldramo::MemoryHost::Image& image,
                                             std::string_view dos_path);

// The cases the loops cut with: only what was synced, every write, lengths
// without their data, and a few seeded draws of lengths and blocks.
std::vector<keldramo::MemoryHost::CutCase> standard_cut_cases();

// What one cut left.
struct Cut {
  unsigned long k = 0;                // the call the power went at
  bool after_end = false;             // the cut came right after the run ended, k = its calls + 1
  std::string kept;                   // the cases that left this image, by name
  keldramo::MemoryHost::Image image;  // the durable image: what the reboot finds
  InProcessRun run;                   // how the run ended
  std::size_t open_handles = 0;       // handles the run left open
};

// The run the cuts are taken from, made whole.
struct UncutRun {
  InProcessRun run;
  unsigned long calls = 0;
  keldramo::MemoryHost::Image current;  // every file as the run left it
};

// Runs the converter with `args` on the files of `start`: once whole, to
// count its calls; then for every k from 1 to that count, from `start`
// again, with the power cut at call k; and hands `check` what each case of
// `cases` left at each cut (a case that left the same image as one before
// it at that cut is named with it, not handed again), the cuts right after
// the whole run's end last. Returns the whole run.
UncutRun for_every_cut(const keldramo::MemoryHost::Image& start,
                       const std::vector<std::string>& args,
                       const std::vector<keldramo::MemoryHost::CutCase>& cases,
                       const std::function<void(const Cut&)>& check);
// The same with the standard cases.
UncutRun for_every_cut(const keldramo::MemoryHost::Image& start,
                       const std::vector<std::string>& args,
                       const std::function<void(const Cut&)>& check);
// The same for the program `program` runs (run_check: keldramo-check).
using Program = InProcessRun (*)(keldramo::Host&, const std::vector<std::string>&);
UncutRun for_every_cut_of(Program program, const keldramo::MemoryHost::Image& start,
                          const std::vector<std::string>& args,
                          const std::function<void(const Cut&)>& check);
// Where two images differ, file by file (the first differing offset of a
// file in both), for a failure message; empty when they are the same.
std::string differences(const keldramo::MemoryHost::Image& got,
                        const keldramo::MemoryHost::Image& want);

// The trace line of a cut: where the power went and what was kept.
std::string describe(const Cut& cut);

}  // namespace harness
