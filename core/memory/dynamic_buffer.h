// A byte buffer in one Korvath::Memory block.
#pragma once

#include <cstddef>
#include <cstring>

#include "core/memory/memory.h"

namespace Korvath {
namespace Util {

class DynamicBuffer {
 public:
  DynamicBuffer() = default;
  ~DynamicBuffer() { Memory::Free(data_); }
  DynamicBuffer(const DynamicBuffer&) = delete;
  DynamicBuffer& operator=(const DynamicBuffer&) = delete;

  size_t Size() const { return size_; }
  unsigned char* Data() { return data_; }
  const unsigned char* Data() const { return data_; }

  // Moves to a new block of n bytes keeping the common prefix; 0 frees the
  // block. False (buffer unchanged) when the block cannot be had.
  bool Resize(size_t n) {
    if (n == 0) {
      Memory::Free(data_);
      data_ = nullptr;
      size_ = 0;
      return true;
    }
    auto* block = static_cast<unsigned char*>(Memory::Allocate(n));
    if (!block) return false;
    if (data_) std::memcpy(block, data_, size_ < n ? size_ : n);
    Memory::Free(data_);
    data_ = block;
    size_ = n;
    return true;
  }

 private:
  size_t size_ = 0;
  unsigned char* data_ = nullptr;
};

}  // namespace Util
}  // namespace Korvath
