// A growable array of plain records on the library's heap. Resizing reports
// failure instead of throwing, so that sizes read from files can never end
// the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "archive/base/memory.h"

namespace Korvath {
namespace Tavrak {

template <typename T>
class ArrayBuffer {
  static_assert(std::is_trivially_copyable<T>::value, "plain records only");

 public:
  ArrayBuffer() = default;
  ~ArrayBuffer() { Free(data_); }
  ArrayBuffer(const ArrayBuffer&) = delete;
  ArrayBuffer& operator=(const ArrayBuffer&) = delete;
  ArrayBuffer(ArrayBuffer&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  ArrayBuffer& operator=(ArrayBuffer&& other) noexcept {
    if (this != &other) {
      Free(data_);
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }

  // Resizes to `count` records, keeping the common prefix and zeroing new
  // records. False (contents unchanged) when the heap cannot give the block.
  bool Resize(uint64_t count) {
    if (count == size_) return true;
    if (count == 0) {
      Clear();
      return true;
    }
    if (count > SIZE_MAX / sizeof(T)) return false;
    T* block = static_cast<T*>(Allocate(static_cast<size_t>(count) * sizeof(T)));
    if (!block) return false;
    size_t keep = static_cast<size_t>(count < size_ ? count : size_);
    if (keep) std::memcpy(block, data_, keep * sizeof(T));
    std::memset(static_cast<void*>(block + keep), 0,
                (static_cast<size_t>(count) - keep) * sizeof(T));
    Free(data_);
    data_ = block;
    size_ = static_cast<size_t>(count);
    return true;
  }
  // Resizes and fills every byte with `byte`.
  bool Assign(uint64_t count, uint8_t byte) {
    Clear();
    if (!Resize(count)) return false;
    if (size_) std::memset(static_cast<void*>(data_), byte, size_ * sizeof(T));
    return true;
  }
  void Clear() {
    Free(data_);
    data_ = nullptr;
    size_ = 0;
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace Tavrak
}  // namespace Korvath
