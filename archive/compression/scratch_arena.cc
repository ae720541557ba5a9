/*
 * Hands out working memory by advancing an offset through one fixed block per thread, and turns to
 * the heap once a request no longer fits. Rewinding the offset makes all earlier arena blocks
 * reusable at once, while heap blocks must each be passed to Free. Two process-wide counters
 * record the heap fallbacks and the living arenas.
 */
#include "archive/compression/scratch_arena.h"

#include <atomic>
#include <memory>

#include "archive/base/memory.h"

namespace System_TComp {
namespace {

std::atomic<uint64_t> g_heapFallbacks{0};
std::atomic<int64_t> g_liveArenas{0};

// The arena is made on a thread's first zlib or LZMA operation only; the
// holder's destructor frees it when the thread ends.
thread_local std::unique_ptr<ScratchArena> t_arena;

}  // namespace

ScratchArena::ScratchArena()
    : storage_(static_cast<unsigned char*>(Korvath::Tavrak::Allocate(kCapacity))) {
  g_liveArenas.fetch_add(1, std::memory_order_relaxed);
}

ScratchArena::~ScratchArena() {
  Korvath::Tavrak::Free(storage_);
  g_liveArenas.fetch_sub(1, std::memory_order_relaxed);
}

ScratchArena* ScratchArena::ForCurrentThread() {
  if (!t_arena) {
    auto arena = std::make_unique<ScratchArena>();
    // An arena without storage is dropped instead of kept, so the thread's next call tries again.
    if (!arena->storage_) return nullptr;
    t_arena = std::move(arena);
  }
  return t_arena.get();
}

void* ScratchArena::Allocate(size_t size) {
  // Larger sizes would wrap to a tiny value when rounded up.
  if (size > SIZE_MAX - 3) return nullptr;
  size_t rounded = (size + 3) & ~static_cast<size_t>(3);
  // The comparison is strict: a request that would fill the arena exactly goes to the heap.
  if (rounded < kCapacity - offset_) {
    void* block = storage_ + offset_;
    offset_ += static_cast<uint32_t>(rounded);
    return block;
  }
  g_heapFallbacks.fetch_add(1, std::memory_order_relaxed);
  return Korvath::Tavrak::Allocate(size);
}

void ScratchArena::Free(void* block) {
  if (!block || Owns(block)) return;
  Korvath::Tavrak::Free(block);
}

// Tests the whole storage, not just the part in use, so blocks from before a Reset still count as
// owned.
bool ScratchArena::Owns(const void* block) const {
  auto p = static_cast<const unsigned char*>(block);
  return p >= storage_ && p < storage_ + kCapacity;
}

uint64_t ArenaHeapFallbacks() { return g_heapFallbacks.load(std::memory_order_relaxed); }

int64_t LiveArenas() { return g_liveArenas.load(std::memory_order_relaxed); }

}  // namespace System_TComp
