// Small-block allocation for the element tree. A parsed document is made of
// many small nodes (value holders, member nodes, array chunks), and the
// general heap is slow for them, the Windows heap under Wine especially.
//
// Blocks of up to kMaxPooledSize bytes come from one process-wide set of
// free lists, refilled from 64 KB chunks, under a spin lock. Chunks are
// never returned to the system: the pool keeps the peak of the live small
// blocks of the process. Larger blocks use the general heap. Any thread may
// call these functions.
#pragma once

#include <cstddef>
#include <new>

namespace json {
namespace detail {

constexpr size_t kMaxPooledSize = 512;

// Never returns null; throws std::bad_alloc.
void* AllocateBlock(size_t size);
// `size` must be the size given to AllocateBlock.
void FreeBlock(void* block, size_t size) noexcept;

// A standard allocator over the pool, for the containers of the tree.
template <typename T>
class PoolAllocator {
 public:
  typedef T value_type;

  PoolAllocator() noexcept = default;
  template <typename U>
  PoolAllocator(const PoolAllocator<U>&) noexcept {}

  // T may itself be a pointer (containers of element pointers).
  // NOLINTBEGIN(bugprone-sizeof-expression)
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(AllocateBlock(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { FreeBlock(p, n * sizeof(T)); }
  // NOLINTEND(bugprone-sizeof-expression)

  template <typename U>
  bool operator==(const PoolAllocator<U>&) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const PoolAllocator<U>&) const noexcept {
    return false;
  }
};

}  // namespace detail
}  // namespace json
