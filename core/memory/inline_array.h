// An array of trivially copyable elements with inline room for four; Resize
// moves it to a Korvath::Memory block.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "core/memory/memory.h"

namespace Korvath {
namespace Util {

template <typename T>
class InlineArray {
  static_assert(std::is_trivially_copyable<T>::value, "elements are moved as bytes");

 public:
  static constexpr size_t kInline = 4;

  InlineArray() : count_(0), data_(inline_) {}
  ~InlineArray() { ReleaseHeap(); }
  InlineArray(const InlineArray&) = delete;
  InlineArray& operator=(const InlineArray&) = delete;

  size_t Count() const { return count_; }
  T* Data() { return data_; }
  const T* Data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  bool IsInline() const { return data_ == inline_; }

  // Moves min(count, n) elements into a new heap block of n elements and
  // frees a previous heap block; the count becomes n. False (array
  // unchanged) when the block cannot be had.
  bool Resize(size_t n) {
    T* block = static_cast<T*>(Memory::Allocate(static_cast<uint64_t>(n) * sizeof(T)));
    if (!block) return false;
    const size_t keep = count_ < n ? count_ : n;
    std::memcpy(static_cast<void*>(block), data_, keep * sizeof(T));
    if (n > keep) std::memset(static_cast<void*>(block + keep), 0, (n - keep) * sizeof(T));
    ReleaseHeap();
    data_ = block;
    count_ = n;
    return true;
  }

 private:
  void ReleaseHeap() {
    if (!IsInline()) Memory::Free(data_);
    data_ = inline_;
  }

  size_t count_;
  T* data_;
  T inline_[kInline];
};

}  // namespace Util
}  // namespace Korvath
