// keldramo-bench: times the converter at full size against the raw-I/O
// floor, counts its system calls and its memory, and times the index sort.
//
//   keldramo-bench [--runs N] [--work DIR] [--keep] [--smoke]
//
// Every case is built with the fixture builder, converted once for the
// reference result, then converted and floored N times (5 by default),
// each run from a fresh copy of the trees, conversion and floor taking
// turns. Every run's Calvex tree must equal the reference byte for byte.
// --smoke uses tiny sizes and two runs: it proves the benchmark works, its
// figures mean nothing. The exit status is 1 when a run fails, when a
// result differs, or (at full size) when a target is missed. Only figures
// that do not drift with the machine have a target: the system calls, the
// standard-output writes and the memory. The times, and the ratios of
// times, are printed to be read, not judged.
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/workload.h"
#include "calvex/sort.h"
#include "fixture/fixture.h"
#include "host/host.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  int runs = 5;
  fs::path work;
  bool keep = false;
  bool smoke = false;
};

struct Measure {
  double wall_ms = 0;
  double user_ms = 0;
  double system_ms = 0;
  double peak_rss_kib = 0;
  int status = -1;
};

double ms_of(const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; }

// The peak resident memory of a process stopped at its exit, from its own
// address space (the rusage figure would also count the benchmark's memory,
// which the child had before its exec); 0 when it cannot be read.
double peak_rss_kib_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6);
  return 0;
}

// Runs the program with standard output to `out` and standard input from
// /dev/null. Its times come from wait4, so they are the child's alone; with
// `watch_exit` the child is stopped at its exit (and at its exec) to read
// its peak memory, and nothing else of it is traced.
// The leak check of a sanitizer build cannot run in a traced process, so
// such a build takes the rusage figure.
Measure run_measured(const std::vector<std::string>& args, const fs::path& out,
                     bool watch_exit = KELDRAMO_WATCH_EXIT != 0) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string out_path = out.string();
  const auto start = Clock::now();
  // vfork: the child does not copy the benchmark's page tables, which would
  // put the copying into the wall time.
  const pid_t pid = ::vfork();
  if (pid < 0) {
    std::perror("vfork");
    std::exit(1);
  }
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || fd < 0 || ::dup2(in, 0) < 0 || ::dup2(fd, 1) < 0) ::_exit(126);
    if (watch_exit && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  Measure m;
  int status = 0;
  rusage usage{};
  bool at_exec = watch_exit;
  while (true) {
    if (::wait4(pid, &status, 0, &usage) != pid) {
      std::perror("wait4");
      std::exit(1);
    }
    if (!WIFSTOPPED(status)) break;
    int deliver = 0;
    if (at_exec && WSTOPSIG(status) == SIGTRAP) {
      at_exec = false;
      ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
    } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      m.peak_rss_kib = peak_rss_kib_of(pid);
    } else {
      deliver = WSTOPSIG(status);
    }
    ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
  }
  m.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  m.user_ms = ms_of(usage.ru_utime);
  m.system_ms = ms_of(usage.ru_stime);
  if (m.peak_rss_kib == 0) m.peak_rss_kib = static_cast<double>(usage.ru_maxrss);
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Measure median_of(const std::vector<Measure>& runs) {
  std::vector<double> wall, user, system, rss;
  for (const Measure& m : runs) {
    wall.push_back(m.wall_ms);
    user.push_back(m.user_ms);
    system.push_back(m.system_ms);
    rss.push_back(m.peak_rss_kib);
  }
  return {median(wall), median(user), median(system), median(rss), 0};
}

std::map<std::string, fixture::Bytes> read_tree(const fs::path& dir) {
  std::map<std::string, fixture::Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), dir).string()] = fixture::read_file(entry.path());
  return files;
}

bool failed = false;  // a run failed or a result differed
bool target_missed = false;

void problem(const std::string& what) {
  std::printf("  FAILED: %s\n", what.c_str());
  failed = true;
}

const char* verdict(bool met) {
  if (!met) target_missed = true;
  return met ? "met" : "MISSED";
}

// The case's pristine trees, the reference result and the run directory.
struct CaseDirs {
  fs::path wildcat, calvex, reference, run;
  fs::path run_wildcat() const { return run / "wildcat"; }
  fs::path run_calvex() const { return run / "calvex"; }
};

void fresh_copy(const CaseDirs& dirs) {
  fs::remove_all(dirs.run);
  fs::create_directories(dirs.run);
  fs::copy(dirs.wildcat, dirs.run_wildcat(), fs::copy_options::recursive);
  fs::copy(dirs.calvex, dirs.run_calvex(), fs::copy_options::recursive);
  // Nothing of the copy is left for the kernel to write back during a run.
  ::sync();
}

long count_lines_starting(const fs::path& file, const std::string& prefix) {
  std::ifstream in(file);
  long n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) ++n;
  return n;
}

// The workloads give one user in fifty an earlier user's name, so that the
// indexes hold equal keys as real ones do; such a sysop converts with
// --allow-duplicates.
std::vector<std::string> keldramo_args(const CaseDirs& dirs) {
  return {KELDRAMO_EXE, "--allow-duplicates", dirs.run_wildcat().string(),
          dirs.run_calvex().string()};
}

// System calls of one run, from strace's trace with file names on the
// descriptors.
// The loop over ALLUSERS.DAT runs from its first user record write to the
// close of ALLUSERS.DAT.
struct CallCount {
  bool available = false;
  long wildcat = 0;          // on ALLUSERS.DAT, the counting pass included
  long loop_user_files = 0;  // in the loop, on USERS.DAT and USERS.SUP
  long loop_output = 0;      // in the loop, writes to standard output
  long loop_other = 0;       // in the loop, anything else
  long outside = 0;          // start-up, the indexes, exit
  std::map<std::string, long> by_name;
};

CallCount count_calls(const CaseDirs& dirs) {
  CallCount count;
  fresh_copy(dirs);
  const fs::path trace = dirs.run / "trace.txt";
  std::vector<std::string> args = {"strace", "-f", "-y", "-qq", "-o", trace.string()};
  for (const std::string& a : keldramo_args(dirs)) args.push_back(a);
  const Measure m = run_measured(args, dirs.run / "strace-out.txt", false);
  if (m.status != 0 || !fs::exists(trace)) return count;
  count.available = true;
  std::ifstream in(trace);
  bool in_loop = false;
  bool wildcat_read = false;
  bool loop_seen = false;
  for (std::string line; std::getline(in, line);) {
    std::size_t at = line.find_first_not_of("0123456789");
    if (at == std::string::npos) continue;
    at = line.find_first_not_of(' ', at);
    if (at == std::string::npos || line.compare(at, 3, "+++") == 0 ||
        line.compare(at, 3, "---") == 0 || line.compare(at, 4, "<...") == 0)
      continue;
    const std::size_t paren = line.find('(', at);
    if (paren == std::string::npos) continue;
    const std::string name = line.substr(at, paren - at);
    ++count.by_name[name];
    std::string file;
    int fd = -1;
    if (std::isdigit(static_cast<unsigned char>(line[paren + 1]))) {
      fd = std::atoi(line.c_str() + paren + 1);
      const std::size_t open = line.find_first_not_of("0123456789", paren + 1);
      if (open != std::string::npos && line[open] == '<')
        file = line.substr(open + 1, line.find('>', open) - open - 1);
    }
    auto ends_with = [&](const char* tail) {
      const std::size_t n = std::strlen(tail);
      return file.size() >= n && file.compare(file.size() - n, n, tail) == 0;
    };
    const bool wildcat = ends_with("ALLUSERS.DAT");
    // ALLUSERS.DAT is read in blocks, before the loop too (the users are
    // converted and checked in memory first); the loop begins with the
    // first write of a user record.
    if (wildcat && name == "pread64") wildcat_read = true;
    if (wildcat_read && !loop_seen && name == "pwrite64" && ends_with("/USERS.DAT"))
      in_loop = loop_seen = true;
    if (wildcat) {
      ++count.wildcat;
    } else if (!in_loop) {
      ++count.outside;
    } else if (ends_with("/USERS.DAT") || ends_with("/USERS.SUP")) {
      ++count.loop_user_files;
    } else if (name == "write" && fd == 1) {
      ++count.loop_output;
    } else {
      ++count.loop_other;
    }
    if (wildcat && name == "close") in_loop = false;
  }
  return count;
}

// The median time of `sort` over fresh copies of `entries`.
// The program's own sort, with its working block from the real heap.
void sort_index(std::byte* entries, long count) {
  keldramo::calvex::sort_index(keldramo::default_host(), entries, count);
}

template <class Sort>
double time_sort(const std::vector<std::byte>& entries, Sort sort, int repeats) {
  std::vector<double> times;
  for (int r = 0; r < repeats; ++r) {
    std::vector<std::byte> work = entries;
    const auto start = Clock::now();
    sort(work.data(), static_cast<long>(work.size() / 6));
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return median(times);
}

struct CaseResult {
  Measure conversion;
  Measure floor;
};

CaseResult run_case(const bench::Workload& workload, const Options& options, bool with_floor) {
  const long records = bench::wildcat_record_count(workload);
  std::printf(
      "\n%s: %ld live WildCat users (%ld records, a free slot in ten) into a Calvex tree "
      "of %ld users; %d conferences, %d file areas, user_extension_count %u\n",
      workload.name.c_str(), workload.wildcat_users, records, workload.existing_users,
      workload.conferences, workload.file_areas, workload.user_extension_count);
  const fs::path base = options.work / workload.name;
  const CaseDirs dirs{base / "wildcat", base / "calvex", base / "reference", base / "run"};
  fs::remove_all(base);
  fixture::write_wildcat_tree(dirs.wildcat, bench::make_wildcat_tree(workload));
  fixture::write_calvex_tree(dirs.calvex, bench::make_calvex_tree(workload));

  // The reference result; the first run also warms the page cache.
  fresh_copy(dirs);
  const Measure first = run_measured(keldramo_args(dirs), dirs.run / "out.txt");
  if (first.status != 0)
    problem("the reference conversion ended with status " + std::to_string(first.status));
  const long converted = count_lines_starting(dirs.run / "out.txt", "Converted: ");
  if (converted != workload.wildcat_users)
    problem("the reference conversion printed " + std::to_string(converted) + " Converted lines");
  if (failed) return {};
  fs::copy(dirs.run_calvex(), dirs.reference, fs::copy_options::recursive);
  const auto reference = read_tree(dirs.reference);

  // The run's own index order, sorted in process, must give its files.
  for (bool alias : {false, true}) {
    std::vector<std::byte> entries = bench::unsorted_index(workload, alias);
    sort_index(entries.data(), static_cast<long>(entries.size() / 6));
    const auto& saved = reference.at(alias ? "MWORK/ALIAS.IDX" : "MWORK/USERS.IDX");
    if (entries != saved)
      problem(std::string("sorting the run's entries does not give its ") +
              (alias ? "ALIAS.IDX" : "USERS.IDX"));
  }

  std::vector<Measure> conversions, floors;
  const std::size_t conference_part = 10 * static_cast<std::size_t>(workload.conferences);
  const std::size_t area_part = 2 * static_cast<std::size_t>(workload.file_areas);
  for (int r = 0; r < options.runs; ++r) {
    fresh_copy(dirs);
    const Measure c = run_measured(keldramo_args(dirs), dirs.run / "out.txt");
    if (c.status != 0) problem("a conversion ended with status " + std::to_string(c.status));
    if (read_tree(dirs.run_calvex()) != reference) problem("a conversion's result differs");
    conversions.push_back(c);
    if (!with_floor) continue;
    fresh_copy(dirs);
    const Measure f = run_measured(
        {KELDRAMO_FLOOR_EXE, (dirs.run_wildcat() / "DATA" / "ALLUSERS.DAT").string(),
         dirs.run_calvex().string(), dirs.reference.string(),
         std::to_string(workload.existing_users), std::to_string(workload.wildcat_users),
         std::to_string(conference_part), std::to_string(area_part)},
        dirs.run / "floor-out.txt");
    if (f.status != 0) problem("the floor ended with status " + std::to_string(f.status));
    if (read_tree(dirs.run_calvex()) != reference)
      problem("the floor's result differs from the conversion's");
    floors.push_back(f);
  }

  CaseResult result{median_of(conversions), with_floor ? median_of(floors) : Measure{}};
  std::printf("  medians of %d runs      wall ms    user ms     sys ms   peak RSS KiB\n",
              options.runs);
  std::printf("  conversion          %10.1f %10.1f %10.1f %14.0f\n", result.conversion.wall_ms,
              result.conversion.user_ms, result.conversion.system_ms,
              result.conversion.peak_rss_kib);
  if (!with_floor) return result;
  std::printf("  raw-I/O floor       %10.1f %10.1f %10.1f %14.0f\n", result.floor.wall_ms,
              result.floor.user_ms, result.floor.system_ms, result.floor.peak_rss_kib);
  const double ratio = result.conversion.wall_ms / result.floor.wall_ms;
  std::printf("  wall time, conversion / floor: %.2f (a time: measured, not judged)\n", ratio);

  const CallCount calls = count_calls(dirs);
  if (!calls.available) {
    std::printf("  system calls: strace could not trace the run here\n");
  } else {
    const double per_user = static_cast<double>(calls.loop_user_files) / converted;
    const double output_per_user = static_cast<double>(calls.loop_output) / converted;
    const double per_record = static_cast<double>(calls.wildcat) / records;
    const char* unjudged = "not judged at smoke size";
    std::printf(
        "  system calls per converted user in the loop: %.4f on USERS.DAT and USERS.SUP "
        "(target at most 10: %s), %.4f writes of standard output (buffered, target at "
        "most 0.01: %s), %ld others\n",
        per_user, options.smoke ? unjudged : verdict(per_user <= 10.0), output_per_user,
        options.smoke ? unjudged : verdict(output_per_user <= 0.01), calls.loop_other);
    std::printf("  system calls per WildCat record: %.4f (target at most 0.02: %s)\n", per_record,
                options.smoke ? unjudged : verdict(per_record <= 0.02));
    std::printf(
        "  system calls outside the loop (start-up, indexes, exit): %ld; the whole run "
        "by name:",
        calls.outside);
    for (const auto& [name, n] : calls.by_name) std::printf(" %s %ld", name.c_str(), n);
    std::printf("\n");
  }

  // The sort, in process, against the whole run's wall time.
  const long total = workload.existing_users + workload.wildcat_users;
  const int repeats = 7;
  const std::vector<std::byte> real = bench::unsorted_index(workload, false);
  const std::vector<std::byte> adversarial = bench::adversarial_index(total);
  const double real_ms = time_sort(real, sort_index, repeats);
  const double adversarial_ms = time_sort(adversarial, sort_index, repeats);
  auto as_written = [](std::byte* e, long n) { bench::shell_sort_as_written(e, n); };
  const double real_before = time_sort(real, as_written, repeats);
  const double adversarial_before = time_sort(adversarial, as_written, repeats);
  const double worst_share = std::max(real_ms, adversarial_ms) / result.conversion.wall_ms;
  std::printf(
      "  sort_index of %ld entries: real keys %.2f ms, adversarial order %.2f ms; "
      "worst %.1f%% of the run (a time: measured, not judged)\n",
      total, real_ms, adversarial_ms, 100 * worst_share);
  std::printf("  (Shell's method as written: real keys %.2f ms, adversarial order %.2f ms)\n",
              real_before, adversarial_before);
  if (!options.keep) fs::remove_all(dirs.run);
  return result;
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      options.runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--work" && i + 1 < argc) {
      options.work = argv[++i];
    } else if (a == "--keep") {
      options.keep = true;
    } else if (a == "--smoke") {
      options.smoke = true;
    } else {
      std::fprintf(stderr, "usage: keldramo-bench [--runs N] [--work DIR] [--keep] [--smoke]\n");
      std::exit(2);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  if (options.smoke && options.runs == 5) options.runs = 2;
  const bool own_work = options.work.empty();
  if (own_work) {
    std::string pattern = (fs::temp_directory_path() / "keldramo-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      return 1;
    }
    options.work = pattern;
  }
  fs::create_directories(options.work);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  const long full = options.smoke ? 60 : 32'767;
  const long existing = options.smoke ? 20 : 10'000;
  std::printf("keldramo-bench: %s size, %d runs each, in %s\n", options.smoke ? "smoke" : "full",
              options.runs, options.work.c_str());
  const CaseResult empty = run_case({"into-empty", full, 0}, options, true);
  run_case({"into-existing", full - existing, existing}, options, true);
  const CaseResult small = run_case({"ten-users", 10, 0}, options, false);

  const double growth = empty.conversion.peak_rss_kib - small.conversion.peak_rss_kib;
  // What the run keeps a user is bounded by the largest file of users, not
  // by ALLUSERS.DAT's length: its name keys, both index entries, its place
  // in the duplicate check and the checksum the second pass compares.
  constexpr double most_growth_kib = 2048;
  std::printf("\npeak RSS, %ld users against 10 users: %+.0f KiB (target at most %.0f KiB: %s)\n",
              full, growth, most_growth_kib,
              options.smoke ? "not judged at smoke size" : verdict(growth <= most_growth_kib));

  if (own_work && !options.keep) fs::remove_all(options.work);
  if (failed) {
    std::printf("keldramo-bench: a run failed or a result differed\n");
    return 1;
  }
  if (target_missed) {
    std::printf("keldramo-bench: a target was missed\n");
    return 1;
  }
  return 0;
}
