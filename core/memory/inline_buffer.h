// A byte buffer with N inline bytes that moves to a Korvath::Memory block when
// it must hold more.
#pragma once

#include <cstddef>
#include <cstring>

#include "core/memory/memory.h"

namespace Korvath {
namespace Util {

template <size_t N>
class InlineBuffer {
 public:
  // Holds N bytes, in the inline storage.
  InlineBuffer() : size_(N), data_(inline_) {}
  ~InlineBuffer() { ReleaseHeap(); }
  InlineBuffer(const InlineBuffer&) = delete;
  InlineBuffer& operator=(const InlineBuffer&) = delete;

  size_t Size() const { return size_; }
  unsigned char* Data() { return data_; }
  const unsigned char* Data() const { return data_; }
  bool IsInline() const { return data_ == inline_; }

  // Makes the buffer n bytes long, keeping the common prefix: a heap block
  // above N bytes, the inline bytes at or below. False (buffer unchanged)
  // when the heap block cannot be had.
  bool Resize(size_t n) {
    if (n <= N) {
      if (!IsInline()) {
        std::memcpy(inline_, data_, n);
        ReleaseHeap();
        data_ = inline_;
      }
      size_ = n;
      return true;
    }
    auto* block = static_cast<unsigned char*>(Memory::Allocate(n));
    if (!block) return false;
    std::memcpy(block, data_, size_ < n ? size_ : n);
    ReleaseHeap();
    data_ = block;
    size_ = n;
    return true;
  }

 private:
  void ReleaseHeap() {
    if (!IsInline()) Memory::Free(data_);
    data_ = inline_;
  }

  size_t size_;
  unsigned char* data_;
  unsigned char inline_[N];
};

}  // namespace Util
}  // namespace Korvath
