// The archive library's one way to the heap. Every block the library owns
// comes from here, so the allocator behind it can change in one place.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace Korvath {
namespace Tavrak {

// A block of `size` bytes, or null when the heap cannot give it. Any thread.
void* Allocate(size_t size);
// Returns a block from Allocate; null is ignored. Any thread.
void Free(void* block);

// An object built in a block from Allocate, or null when the heap cannot
// give one; freed with Destroy.
template <typename T, typename... Args>
T* Construct(Args&&... args) {
  void* block = Allocate(sizeof(T));
  return block ? new (block) T(std::forward<Args>(args)...) : nullptr;
}

// Destroys an object from Construct and frees its block; null is ignored.
template <typename T>
void Destroy(T* object) {
  if (!object) return;
  object->~T();
  Free(object);
}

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
