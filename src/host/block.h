// A heap block from a host: owned, movable, aware of its size. The buffers
// that grow with the files (the index entries, the blocks of records read
// and the supplementary parts written, the sort's keys, the check's tables
// of users) are blocks, so that a test host can refuse any of them and the
// refusal comes back as a `memory` failure. The rest are standard
// containers (among them the journal as read and its copies of former
// bytes, the name keys, the tables of names): memory that runs out there
// throws std::bad_alloc, which each program turns into the same message.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "host/host.h"

namespace keldramo {

class Block {
 public:
  Block() = default;
  ~Block() { reset(); }
  Block(Block&& other) noexcept
      : host_(std::exchange(other.host_, nullptr)),
        data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)) {}
  Block& operator=(Block&& other) noexcept {
    if (this != &other) {
      reset();
      host_ = std::exchange(other.host_, nullptr);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  // A block of `size` bytes, all zero; nothing when the host has none.
  static std::optional<Block> allocate(Host& host, std::size_t size);

  // Grows or shrinks the block keeping its content (bytes added are zero).
  // False when the host has no room: the block is then as it was. An empty
  // block first needs the host to take its memory from.
  bool resize(Host& host, std::size_t size);

  std::byte* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::span<std::byte> bytes() const { return {data_, size_}; }
  bool empty() const { return data_ == nullptr; }

  void reset();

 private:
  Host* host_ = nullptr;
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace keldramo
