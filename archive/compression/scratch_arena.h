// Per-thread bump arena for the working memory of zlib and LZMA, so that the
// frequent small table and sector operations take nothing from the heap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace System_TComp {

class ScratchArena {
 public:
  static constexpr uint32_t kCapacity = 300000;

  // The calling thread's arena, created on first use and freed when the
  // thread ends. Null only when its storage cannot be allocated.
  static ScratchArena* ForCurrentThread();

  // Starts a new operation: every earlier block of the arena is forgotten.
  void Reset() { offset_ = 0; }
  // A block of `size` bytes (rounded up to 4) from the arena when it is
  // smaller than the space left, else from the heap; null when neither can.
  void* Allocate(size_t size);
  // Blocks inside the arena are not freed one by one; others go to the heap.
  void Free(void* block);

  bool Owns(const void* block) const;
  uint32_t offset() const { return offset_; }

  ScratchArena();
  ~ScratchArena();
  ScratchArena(const ScratchArena&) = delete;
  ScratchArena& operator=(const ScratchArena&) = delete;

 private:
  unsigned char* storage_;
  uint32_t offset_ = 0;
};

// Counts blocks the arena had to take from the heap (all threads), so that
// tests can see whether small operations stayed inside it.
uint64_t ArenaHeapFallbacks();
// Arenas alive in the process (one per thread that used zlib or LZMA).
int64_t LiveArenas();

}  // namespace System_TComp
