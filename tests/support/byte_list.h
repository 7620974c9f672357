// Short byte contents written as lists of numbers: bytes({1, 2, 3}).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace harness {

inline std::vector<std::byte> bytes(std::initializer_list<int> values) {
  std::vector<std::byte> content;
  for (int v : values) content.push_back(static_cast<std::byte>(v));
  return content;
}

}  // namespace harness
