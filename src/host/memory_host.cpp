#include "host/memory_host.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace keldramo {


std::string MemoryHost::key_of(std::string_view dos_path) {
  std::string key(dos_path);
  for (char& c : key) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

MemoryHost::Content* MemoryHost::content_of(Handle handle, bool for_writing) {
  const auto open = open_.find(handle);
  if (open == open_.end() || (for_writing && open->second.read_only)) return nullptr;
  return &files_[open->second.key];
}

void MemoryHost::put(std::string_view dos_path, Content content) {
  files_[key_of(dos_path)] = std::move(content);
}

const MemoryHost::Content* MemoryHost::find(std::string_view dos_path) const {
  const auto file = files_.find(key_of(dos_path));
  return file == files_.end() ? nullptr : &file->second;
}

void MemoryHost::clear() {
  files_.clear();
  open_.clear();
}

void MemoryHost::bind_directory(std::string_view, std::string_view) {}

OpenResult MemoryHost::open(std::string_view dos_path, OpenKind kind) {
  OpenResult result;
  result.host_path = std::string(dos_path);
  std::string key = key_of(dos_path);
  if (!files_.contains(key)) {
    if (kind != OpenKind::create_read_write) {
      result.error = ENOENT;
      return result;
    }
    files_[key];
  }
  result.handle = next_handle_++;
  open_[result.handle] = {std::move(key), kind == OpenKind::read_only};
  return result;
}

int MemoryHost::check_share(Handle handle) { return open_.contains(handle) ? 0 : EBADF; }

int MemoryHost::close(Handle handle) { return open_.erase(handle) == 1 ? 0 : EBADF; }

IoResult MemoryHost::read_at(Handle handle, std::span<std::byte> into, std::uint64_t offset) {
  const Content* file = content_of(handle);
  if (!file) return {0, EBADF};
  if (offset >= file->size()) return {};
  const std::size_t bytes = std::min<std::size_t>(into.size(), file->size() - offset);
  std::memcpy(into.data(), file->data() + offset, bytes);
  return {bytes, 0};
}

IoResult MemoryHost::write_at(Handle handle, std::span<const std::byte> from,
                              std::uint64_t offset) {
  Content* file = content_of(handle, true);
  if (!file) return {0, EBADF};
  if (from.empty()) return {};
  if (offset > largest_file || from.size() > largest_file - offset) return {0, EFBIG};
  if (file->size() < offset + from.size()) file->resize(offset + from.size());
  std::memcpy(file->data() + offset, from.data(), from.size());
  return {from.size(), 0};
}

std::int64_t MemoryHost::file_length(Handle handle) {
  const Content* file = content_of(handle);
  return file ? static_cast<std::int64_t>(file->size()) : -EBADF;
}

int MemoryHost::sync(Handle handle) { return open_.contains(handle) ? 0 : EBADF; }

int MemoryHost::reserve(Handle handle, std::uint64_t length) {
  Content* file = content_of(handle, true);
  if (!file) return EBADF;
  // Blocks only: the length and content stay as they are.
  return length > largest_file ? EFBIG : 0;
}

int MemoryHost::set_length(Handle handle, std::uint64_t length) {
  Content* file = content_of(handle, true);
  if (!file) return EBADF;
  if (length > largest_file) return EFBIG;
  file->resize(length);
  return 0;
}

std::int64_t MemoryHost::free_space(std::string_view) {
  return static_cast<std::int64_t>(largest_file) * 16;
}

int MemoryHost::remove(std::string_view dos_path) {
  const auto file = files_.find(key_of(dos_path));
  if (file == files_.end()) return ENOENT;
  for (const auto& [handle, open] : open_)
    if (open.key == file->first) return EBUSY;  // kept simple: no file is removed while open
  files_.erase(file);
  return 0;
}

int MemoryHost::sync_directory(std::string_view) { return 0; }

int MemoryHost::lock_region(Handle handle, std::uint64_t, std::uint64_t length,
                            LockKind kind) {
  const auto open = open_.find(handle);
  if (open == open_.end()) return EBADF;
  if (kind == LockKind::exclusive && open->second.read_only) return EBADF;
  return length == 0 ? EINVAL : 0;
}

int MemoryHost::unlock_region(Handle handle, std::uint64_t, std::uint64_t length) {
  if (!open_.contains(handle)) return EBADF;
  return length == 0 ? EINVAL : 0;
}

void MemoryHost::wait_ms(unsigned milliseconds) { waited_ms_ += milliseconds; }

void MemoryHost::catch_interrupts() {}

bool MemoryHost::interrupt_pending() { return false; }

void* MemoryHost::allocate(std::size_t size) { return std::malloc(size ? size : 1); }

void* MemoryHost::reallocate(void* block, std::size_t size) {
  return std::realloc(block, size ? size : 1);
}

void MemoryHost::release(void* block) { std::free(block); }

}  // namespace keldramo
