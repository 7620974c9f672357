#include "host/memory_host.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace keldramo {

// Works byte by byte without a locale, so bytes outside a-z and slash pass unchanged:
// c:/bbs/users.dat becomes C:\BBS\USERS.DAT. Doubled or trailing separators stay, and make a
// different key.
std::string MemoryHost::key_of(std::string_view dos_path) {
  std::string key(dos_path);
  for (char& c : key) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

namespace {

// The directory a file's key is in: the key up to its last backslash, or
// empty for a bare name.
std::string_view directory_of(std::string_view key) {
  const auto slash = key.find_last_of('\\');
  return slash == std::string_view::npos ? std::string_view() : key.substr(0, slash);
}

// The draw of a mixed cut: splitmix64, started from the case's seed and the
// file's name, so that each file draws apart and every platform the same.
class Draw {
 public:
  Draw(std::uint64_t seed, std::string_view key) : state_(seed) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
    for (const char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    state_ ^= hash;
  }
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

}  // namespace

std::string MemoryHost::name_of(const CutCase& cut) {
  switch (cut.kind) {
    case CutCase::Kind::synced_only:
      return "only what was synced";
    case CutCase::Kind::everything:
      return "every write";
    case CutCase::Kind::lengths_without_data:
      return "lengths without their data";
    case CutCase::Kind::mixed:
      break;
  }
  return "lengths and blocks drawn from seed " + std::to_string(cut.seed);
}

void MemoryHost::note_length(Node& node) {
  // Only a change from the last noted length is logged. From a synced length of 100, writes that
  // leave 150, 150 and then a cut back to 100 log 150, 100.
  const std::uint64_t last =
      node.lengths_given.empty() ? node.durable.size() : node.lengths_given.back();
  if (node.current.size() != last) node.lengths_given.push_back(node.current.size());
}

MemoryHost::Content MemoryHost::after_cut(const Node& node, const std::string& key,
                                          const CutCase& cut) {
  using Kind = CutCase::Kind;
  if (cut.kind == Kind::synced_only) return node.durable;
  if (cut.kind == Kind::everything) return node.current;
  Draw draw(cut.seed, key);
  std::uint64_t length = node.current.size();
  if (cut.kind == Kind::mixed) {
    // With two lengths logged the draw is modulo 3: 0 keeps the durable length, 1 and 2 pick a
    // logged one. The length is drawn before the blocks; another order would change what a given
    // seed reproduces.
    const std::size_t choice = draw.next() % (node.lengths_given.size() + 1);
    length = choice == 0 ? node.durable.size() : node.lengths_given[choice - 1];
  }
  // Starts out all zeros, so whatever the loop does not copy reads as zeros.
  Content kept(static_cast<std::size_t>(length));
  for (std::size_t start = 0; start < kept.size(); start += cut_block_size) {
    const bool is_new = cut.kind == Kind::mixed && (draw.next() & 1) != 0;
    const Content& from = is_new ? node.current : node.durable;
    const std::size_t end = std::min(kept.size(), start + cut_block_size);
    // The test also keeps the subtraction from wrapping. With 700 source bytes and 1000 kept, the
    // block at 512 copies 188 bytes and leaves 312 zeros.
    if (start < from.size())
      std::memcpy(kept.data() + start, from.data() + start, std::min(end, from.size()) - start);
  }
  return kept;
}

MemoryHost::Node* MemoryHost::node_of(Handle handle) {
  const auto open = open_.find(handle);
  return open == open_.end() ? nullptr : &nodes_.at(open->second);
}

// The caller has to put the id under a name before the next forget_unreferenced, which would
// otherwise drop the node.
MemoryHost::NodeId MemoryHost::new_node() {
  const NodeId id = next_node_++;
  nodes_[id];
  return id;
}

void MemoryHost::forget_unreferenced() {
  std::erase_if(nodes_, [this](const auto& node) {
    const auto refers = [&node](const auto& entry) { return entry.second == node.first; };
    return std::none_of(names_.begin(), names_.end(), refers) &&
           std::none_of(durable_names_.begin(), durable_names_.end(), refers) &&
           std::none_of(open_.begin(), open_.end(), refers);
  });
}

void MemoryHost::put(std::string_view dos_path, Content content) {
  const std::string key = key_of(dos_path);
  if (!names_.contains(key)) names_[key] = new_node();
  // The same file as before, so that handles open on it see the new bytes.
  const NodeId id = names_[key];
  Node& node = nodes_.at(id);
  // Copied first, moved second: the other order would store an emptied vector as durable.
  node.durable = content;
  node.current = std::move(content);
  node.lengths_given.clear();
  // If the key was removed and its directory not yet synced, this durable name still led to the
  // old node. Repointing it can leave that node without references, hence the sweep.
  durable_names_[key] = id;
  forget_unreferenced();
}

// The pointer leads into the node itself, so later writes show through it, and it dangles once the
// file is dropped or clear runs.
const MemoryHost::Content* MemoryHost::find(std::string_view dos_path) const {
  const auto name = names_.find(key_of(dos_path));
  return name == names_.end() ? nullptr : &nodes_.at(name->second).current;
}

// The handle and node counters run on, so a handle from before does not match a file opened later.
void MemoryHost::clear() {
  nodes_.clear();
  names_.clear();
  durable_names_.clear();
  open_.clear();
}

MemoryHost::Image MemoryHost::current_image() const {
  Image image;
  for (const auto& [key, id] : names_) image[key] = nodes_.at(id).current;
  return image;
}

MemoryHost::Image MemoryHost::durable_image() const { return durable_image(CutCase{}); }

MemoryHost::Image MemoryHost::durable_image(const CutCase& cut) const {
  Image image;
  // The key goes into the draw, so a file's outcome under a seed does not depend on which other
  // files exist.
  for (const auto& [key, id] : durable_names_) image[key] = after_cut(nodes_.at(id), key, cut);
  return image;
}

void MemoryHost::restore(const Image& image) {
  clear();
  for (const auto& [key, content] : image) put(key, content);
}

void MemoryHost::bind_directory(std::string_view, std::string_view) {}

OpenResult MemoryHost::open(std::string_view dos_path, OpenKind kind) {
  OpenResult result;
  result.host_path = std::string(dos_path);
  const std::string key = key_of(dos_path);
  // No links live here: a kind that refuses them opens as its plain one.
  const OpenKind base = base_kind(kind);
  auto name = names_.find(key);
  // A path that files lie below is a directory, never opened or made as a
  // file, as on a disk.
  if (name == names_.end() && holds_files(key)) {
    result.error = EISDIR;
    return result;
  }
  if (name == names_.end()) {
    if (base != OpenKind::create_read_write) {
      result.error = ENOENT;
      return result;
    }
    // A new file, empty even on the disk; its name is not yet durable.
    name = names_.emplace(key, new_node()).first;
  }
  result.handle = next_handle_++;
  // Two opens of one path get separate handles on one node, so a write through either is seen by
  // both.
  open_[result.handle] = name->second;
  if (base == OpenKind::read_only) read_only_.insert(result.handle);
  return result;
}

int MemoryHost::check_share(Handle handle) { return open_.contains(handle) ? 0 : EBADF; }

// No sweep is needed here: remove refuses an open file, so an open node still has its current
// name.
int MemoryHost::close(Handle handle) {
  read_only_.erase(handle);
  return open_.erase(handle) == 1 ? 0 : EBADF;
}

FileIdentity MemoryHost::identity(Handle handle) {
  const auto open = open_.find(handle);
  FileIdentity identity;
  if (open == open_.end()) {
    identity.error = EBADF;
    return identity;
  }
  identity.exists = true;
  identity.file = open->second;
  return identity;
}

IoResult MemoryHost::read_at(Handle handle, std::span<std::byte> into, std::uint64_t offset) {
  const Node* node = node_of(handle);
  if (!node) return {0, EBADF};
  const Content* file = &node->current;
  // Reading at or past the end gives zero bytes and no error, and the subtraction below cannot
  // wrap. In a 10-byte file, a 4-byte read at 8 returns 2.
  if (offset >= file->size()) return {};
  const std::size_t bytes = std::min<std::size_t>(into.size(), file->size() - offset);
  std::memcpy(into.data(), file->data() + offset, bytes);
  return {bytes, 0};
}

IoResult MemoryHost::write_at(Handle handle, std::span<const std::byte> from,
                              std::uint64_t offset) {
  Node* node = node_of(handle);
  if (!node || read_only_.contains(handle)) return {0, EBADF};
  Content* file = &node->current;
  // Returns before any resize, so an empty write past the end does not lengthen the file.
  if (from.empty()) return {};
  // Compared by subtraction because offset plus size could overflow. A write that would cross the
  // limit is refused whole, with nothing stored.
  if (offset > largest_file || from.size() > largest_file - offset) return {0, EFBIG};
  // A write past the end fills the gap with zeros.
  if (file->size() < offset + from.size()) file->resize(offset + from.size());
  std::memcpy(file->data() + offset, from.data(), from.size());
  note_length(*node);
  return {from.size(), 0};
}

std::int64_t MemoryHost::file_length(Handle handle) {
  const Node* node = node_of(handle);
  return node ? static_cast<std::int64_t>(node->current.size()) : -EBADF;
}

int MemoryHost::sync(Handle handle) {
  Node* node = node_of(handle);
  if (!node) return EBADF;
  node->durable = node->current;
  // The log restarts so that a later mixed cut can only pick lengths given after this sync.
  node->lengths_given.clear();
  return 0;
}

int MemoryHost::reserve(Handle handle, std::uint64_t length) {
  if (!node_of(handle) || read_only_.contains(handle)) return EBADF;
  // Blocks only: the length and content stay as they are.
  return length > largest_file ? EFBIG : 0;
}

int MemoryHost::set_length(Handle handle, std::uint64_t length) {
  Node* node = node_of(handle);
  if (!node || read_only_.contains(handle)) return EBADF;
  if (length > largest_file) return EFBIG;
  node->current.resize(length);
  note_length(*node);
  return 0;
}

std::int64_t MemoryHost::free_space(std::string_view) {
  // A constant 1 GiB (64 MiB times 16), however much is stored.
  return static_cast<std::int64_t>(largest_file) * 16;
}

int MemoryHost::remove(std::string_view dos_path) {
  const auto name = names_.find(key_of(dos_path));
  if (name == names_.end()) return ENOENT;
  for (const auto& [handle, id] : open_)
    if (id == name->second) return EBUSY;  // kept simple: no file is removed while open
  // Only the current name goes. If a durable name still leads to the node, the sweep keeps it, and
  // a cut can bring the file back.
  names_.erase(name);
  forget_unreferenced();
  return 0;
}

int MemoryHost::rename(std::string_view from, std::string_view to) {
  const std::string from_key = key_of(from);
  const std::string to_key = key_of(to);
  if (holds_files(to_key)) return EISDIR;
  const auto name = names_.find(from_key);
  if (name == names_.end()) return holds_files(from_key) ? EISDIR : ENOENT;
  if (from_key == to_key) return 0;
  // A file open under the name replaced keeps its bytes for its handles,
  // as on POSIX; the durable names change only with a directory sync.
  const NodeId id = name->second;
  names_.erase(name);
  names_[to_key] = id;
  forget_unreferenced();
  return 0;
}

// The character after the prefix must be a backslash: C:\BBS matches C:\BBS\USERS.DAT but not
// C:\BBS2\USERS.DAT.
bool MemoryHost::holds_files(std::string key) const {
  if (!key.empty() && key.back() == '\\') key.pop_back();
  for (const auto& entry : names_)
    if (entry.first.size() > key.size() && entry.first.starts_with(key) &&
        entry.first[key.size()] == '\\')
      return true;
  return false;
}

// Every path here is a DOS path from its drive on.
std::string MemoryHost::absolute_path(std::string_view host_path) { return std::string(host_path); }

int MemoryHost::check_writable(std::string_view dos_path) {
  // Any path can hold a file, but for one that files lie below.
  return holds_files(key_of(dos_path)) ? EISDIR : 0;
}

FileIdentity MemoryHost::identify(std::string_view dos_path) {
  const std::string key = key_of(dos_path);
  FileIdentity identity;
  if (const auto name = names_.find(key); name != names_.end()) {
    identity.exists = true;
    identity.file = name->second;
  } else if (holds_files(key)) {
    // A directory is no node: it is told by its key, apart from files.
    identity.exists = true;
    identity.device = 1;
    identity.name = key;
    if (identity.name.back() == '\\') identity.name.pop_back();
  } else {
    // Any path can hold a file: one not there is made under its key.
    identity.name = key;
  }
  return identity;
}

int MemoryHost::sync_directory(std::string_view dos_dir) {
  std::string directory = key_of(dos_dir);
  if (!directory.empty() && directory.back() == '\\') directory.pop_back();
  const auto in_directory = [&directory](const auto& entry) {
    return directory_of(entry.first) == directory;
  };
  // Erasing first makes removals durable, and it lets a file recreated under an old name take
  // over, since insert does not replace an existing entry.
  std::erase_if(durable_names_, in_directory);
  for (const auto& entry : names_)
    if (in_directory(entry)) durable_names_.insert(entry);
  forget_unreferenced();
  return 0;
}

// No region is recorded, so locks never conflict here; only the arguments are checked, the handle
// before the length.
int MemoryHost::lock_region(Handle handle, std::uint64_t, std::uint64_t length, LockKind kind) {
  if (!open_.contains(handle)) return EBADF;
  // As on POSIX: a descriptor open for reading alone takes no write lock.
  if (kind == LockKind::exclusive && read_only_.contains(handle)) return EBADF;
  return length == 0 ? EINVAL : 0;
}

int MemoryHost::unlock_region(Handle handle, std::uint64_t, std::uint64_t length) {
  if (!open_.contains(handle)) return EBADF;
  return length == 0 ? EINVAL : 0;
}

// now_ms returns this same counter, so a loop that waits until a deadline still reaches it.
void MemoryHost::wait_ms(unsigned milliseconds) { waited_ms_ += milliseconds; }

void MemoryHost::catch_interrupts() {}

bool MemoryHost::interrupt_pending() { return false; }

// malloc(0) may return null, so one byte is asked for and null means only that memory ran out.
void* MemoryHost::allocate(std::size_t size) { return std::malloc(size ? size : 1); }

void* MemoryHost::reallocate(void* block, std::size_t size) {
  return std::realloc(block, size ? size : 1);
}

void MemoryHost::release(void* block) { std::free(block); }

}  // namespace keldramo
