// The parts of the harness that need no processes: scratch directories,
// reading trees back, and the texts the programs print. Running programs is
// in process.cpp (POSIX only).
#include "support/harness.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string_view>

#include <thread>
#include "util/text.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace harness {

// Leaves path_ naming a directory this call created itself, or throws. The destructor deletes
// path_ with all its contents, so a directory that was already there must not be taken over.
ScratchDir::ScratchDir() {
#ifdef _WIN32
  // No mkdtemp: a random name, taken only when nobody else has made it.
  std::random_device seed;
  std::mt19937_64 pick(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        fs::temp_directory_path() / ("keldramo-test-" + std::to_string(pick() % 1'000'000'000));
    // create_directory returns false for a directory that already exists, which leads to another
    // name; other failures throw at once.
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no scratch directory could be made");
#else
  // mkdtemp writes the chosen name over the six X's in place, so it needs a buffer of our own to
  // write to, and path_ is taken from it only afterwards.
  std::string pattern = (fs::temp_directory_path() / "keldramo-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
#endif
}

// Filesystem errors go into an error code, because a destructor must not throw. A walk that fails
// becomes the end iterator, and the removal is still tried.
ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Read-only leftovers of a test must not keep the directory.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Rights are added to an entry before the iterator steps on, so a directory that could not be
    // read is opened up before the walk goes down into it.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

// The length comes from the bytes read, so a zero byte in the file does not cut the text short.
std::string read_text(const fs::path& path) {
  const fixture::Bytes bytes = fixture::read_file(path);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A file that cannot be opened gives no lines, just as an empty one does, so wait_for_lines can
// poll a trace that does not exist yet. A last line without a line break counts too.
std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Reads the whole file afresh on each pass and counts only lines equal to `line` from end to end.
bool wait_for_lines(const fs::path& path, const std::string& line, long count,
                    std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto lines = read_lines(path);
    if (std::count(lines.begin(), lines.end(), line) >= count) return true;
    // The clock is looked at after the count, so even a limit of zero gives the file one look.
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

namespace {

// The sizes are compared first because this form of std::equal reads as many characters from b as
// a has. The casts keep negative char values away from tolower, which is undefined for them.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Only regular files enter the map, so an empty directory leaves no trace in a comparison.
std::map<std::string, fixture::Bytes> read_tree(const fs::path& dir, Journal journal) {
  std::map<std::string, fixture::Bytes> tree;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    // The generic form has forward slashes on every platform, which makes keys comparable with
    // each other and with journal_name.
    const std::string name = fs::relative(entry.path(), dir).generic_string();
    if (journal == Journal::left_out && equal_ignoring_case(name, journal_name)) continue;
    tree[name] = fixture::read_file(entry.path());
  }
  return tree;
}

std::string tree_differences(const std::map<std::string, fixture::Bytes>& got,
                             const std::map<std::string, fixture::Bytes>& want) {
  std::string lines;
  for (const auto& [name, bytes] : want)
    if (!got.contains(name)) lines += name + ": missing\n";
  for (const auto& [name, bytes] : got) {
    const auto wanted = want.find(name);
    if (wanted == want.end()) {
      lines += name + ": not expected (" + std::to_string(bytes.size()) + " bytes)\n";
      continue;
    }
    if (bytes == wanted->second) continue;
    // The comparison stops at the end of the shorter file. Where 3 bytes are the start of an
    // expected 5, the difference is reported at byte 3, counted from zero.
    const auto [at, ignored] =
        std::mismatch(bytes.begin(), bytes.end(), wanted->second.begin(), wanted->second.end());
    lines += name + ": " + std::to_string(bytes.size()) + " bytes, expected " +
             std::to_string(wanted->second.size()) + "; first difference at byte " +
             std::to_string(at - bytes.begin()) + "\n";
  }
  return lines;
}

fixture::CalvexUser calvex_user(const std::string& name, const std::string& alias,
                                std::uint16_t level, const std::string& date,
                                const std::string& date_time) {
  fixture::CalvexUser c;
  c.name = name;
  c.alias = alias;
  c.date_1 = c.date_2 = c.date_3 = date;
  c.date_time = date_time;
  c.security_level = level;
  return c;
}

std::string shell_word(const std::string& directory) {
#ifdef _WIN32
  const std::string plain = "_-./:@%+=,\\";
#else
  const std::string plain = "_-./:@%+=,";
#endif
  // An empty directory must be quoted, or the word would vanish from the command.
  bool as_it_is = !directory.empty();
  for (const char c : directory)
    if (!std::isalnum(static_cast<unsigned char>(c)) && plain.find(c) == std::string::npos)
      as_it_is = false;
  if (as_it_is) return directory;
#ifdef _WIN32
  return '"' + directory + '"';
#else
  std::string word = "'";
  // Nothing can be escaped inside single quotes, so a quote closes them, adds an escaped quote and
  // opens them again: it's becomes 'it'\''s'.
  for (const char c : directory) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
#endif
}

// An empty typed_wildcat leaves out the way on with --resume, which needs both directories.
std::string undo_hint(const std::string& typed_calvex, const std::string& typed_wildcat) {
  const std::string calvex_dir = shell_word(typed_calvex);
  return "\nThe users converted so far stay.\n"
         "To put the Calvex tree back as it was before this run:\n"
         "    keldramo --undo " +
         calvex_dir + "\n" +
         (typed_wildcat.empty() ? ""
                                : "To finish it:\n    keldramo --resume " +
                                      shell_word(typed_wildcat) + " " + calvex_dir + "\n") +
         "To keep them, with indexes that name them:\n    keldramo-check --repair " + calvex_dir +
         "\n";
}

std::string wrapped_at_80(const std::string& text) {
  // Greedy, a word at a time, as a reader breaks a line: an oracle of its
  // own beside the programs' wrapping.
  std::string out;
  std::size_t column = 0;
  std::size_t at = 0;
  // The pass at the very end of the text takes the empty word after a trailing space, so that
  // space is kept; at then moves past the size and ends the loop.
  while (at <= text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    if (column == 0) {
      out += word;
      column = word.size();
    } else if (column + 1 + word.size() <= 80) {
      // The space counts towards the 80: at column 75 a word of 4 still fits, one of 5 starts a
      // new line. A word longer than 80 stands unbroken on its own line.
      out += " " + word;
      column += 1 + word.size();
    } else {
      out += "\n" + word;
      column = word.size();
    }
    at = end + 1;
  }
  return out;
}

std::string held_hint(const std::string& file) {
  return wrapped_at_80("Another program held " + file +
                       " through every try: run again once it has let go of it (stop the nodes "
                       "if it keeps it).") +
         "\n";
}

std::chrono::milliseconds start_allowance() {
#ifdef KELDRAMO_START_ALLOWANCE_MS
  return std::chrono::milliseconds(KELDRAMO_START_ALLOWANCE_MS);
#else
  return std::chrono::milliseconds(0);
#endif
}

// Works on bytes, not characters: a two-byte C3 A9 comes out as \xC3\xA9. A line break is escaped
// as well, as \x0A.
std::string shown_in_c_locale(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= ' ' && byte <= '~') {
      shown += c;
    } else {
      // Room for the backslash, the x, two digits and the closing zero.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      shown += escape;
    }
  }
  return shown;
}

std::string looked_at(const fs::path& typed, const std::string& relative, RunsIn runs_in) {
  std::string path = typed.string();
#ifdef _WIN32
  const bool windows = true;
  (void)runs_in;
#elif defined(KELDRAMO_DRIVES_WINDOWS)
  // In this build the programs run on Windows while the test itself does not, so the caller has to
  // say which of the two did the looking.
  const bool windows = runs_in == RunsIn::program;
#else
  const bool windows = false;
  (void)runs_in;
#endif
  if (windows) {
    // The Windows host puts the file's place below the directory as it is.
    if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
    return path + relative;
  }
  // The POSIX host joins each name below the directory with a slash.
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string below = relative;
  std::replace(below.begin(), below.end(), '\\', '/');
  return path + "/" + below;
}

std::string unable_to_open(const fs::path& typed, const std::string& relative,
                           const std::string& reason, RunsIn runs_in) {
  // The bare name is what follows the last backslash, or all of `relative` when it has none.
  const std::size_t slash = relative.rfind('\\');
  const std::string bare = slash == std::string::npos ? relative : relative.substr(slash + 1);
  return "Unable to open: " + bare + " at " + looked_at(typed, relative, runs_in) + " (" + reason +
         ")";
}

// Takes the text line by line. Parts that must stay together go through keldramo::unbroken first,
// and then the line goes through keldramo::wrapped.
std::string as_printed(const std::string& text) {
  std::string printed;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    // A reason in parentheses at the end of a line reads whole.
    std::size_t head_end = line.size();
    if (const std::size_t open = line.rfind(" (");
        open != std::string::npos && line.ends_with(')') && !line.starts_with(' ')) {
      line = line.substr(0, open + 1) + keldramo::unbroken(line.substr(open + 1));
      // Only text after this place was changed, so the index still holds in the new line.
      head_end = open;
    }
    // A file named stays with the words that name it.
    for (const char* names : {"Unable to open: ", "Unable to read: ", "Damaged file: ",
                              "Disk read error: ", "Disk write error: "})
      if (line.starts_with(names)) {
        // Where a Calvex file was looked for follows its bare name, whole
        // on its own.
        const std::size_t at_path = line.substr(0, head_end).find(" at ");
        const std::size_t name_end = at_path == std::string::npos ? head_end : at_path;
        // The name and the path are joined by an ordinary space, which leaves a place to break
        // between them.
        line = keldramo::unbroken(line.substr(0, name_end)) +
               (name_end < head_end
                    ? " " + keldramo::unbroken(line.substr(name_end + 1, head_end - name_end - 1))
                    : std::string()) +
               line.substr(head_end);
        break;
      }
    printed += line.starts_with(' ') ? line : keldramo::wrapped(line);
    // A line break is written only where the text had one, so a last line without one stays so.
    if (end < text.size()) printed += '\n';
    at = end + 1;
  }
  return printed;
}

std::string banner() {
  return "KELDRAMO - WildCat 3.x to Calvex 5.x Conversion Program\n"
         "Free software by the KELDRAMO developers; use it at your own risk.\n"
         "\n";
}

}  // namespace harness
