/*
 * Resizes and frees heap memory through the host that first gave it.
 */
#include "host/block.h"

#include <cstring>

namespace keldramo {

std::optional<Block> Block::allocate(Host& host, std::size_t size) {
  Block block;
  if (!block.resize(host, size)) return std::nullopt;
  return block;
}

bool Block::resize(Host& host, std::size_t size) {
  // `host` serves only an empty block; one that holds memory ignores it.
  void* moved = data_ ? host_->reallocate(data_, size) : host.allocate(size);
  if (!moved) return false;
  if (!data_) host_ = &host;
  data_ = static_cast<std::byte*>(moved);
  // From 16 to 24 bytes, bytes 16 to 23 are cleared.
  if (size > size_) std::memset(data_ + size_, 0, size - size_);
  size_ = size;
  return true;
}

void Block::reset() {
  if (data_) host_->release(data_);
  host_ = nullptr;
  data_ = nullptr;
  size_ = 0;
}

}  // namespace keldramo
