// The archive library's one way to the heap. Every block the library owns
// comes from here, so the allocator behind it can change in one place.
#pragma once

#include <cstddef>

namespace Korvath {
namespace Tavrak {

// A block of `size` bytes, or null when the heap cannot give it. Any thread.
void* Allocate(size_t size);
// Returns a block from Allocate; null is ignored. Any thread.
void Free(void* block);

// Owns one block from Allocate for the length of a scope.
class HeapBlock {
 public:
  HeapBlock() = default;
  explicit HeapBlock(size_t size) : data_(Allocate(size)) {}
  ~HeapBlock() { Free(data_); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  void* get() const { return data_; }
  unsigned char* bytes() const { return static_cast<unsigned char*>(data_); }

 private:
  void* data_ = nullptr;
};

}  // namespace Tavrak
}  // namespace Korvath
