#include "contrib/cajun/json/block_pool.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace json {
namespace detail {

namespace {

// Size classes: multiples of 16 up to 64, then powers of two up to 512.
constexpr size_t kClassCount = 7;
constexpr size_t kClassSizes[kClassCount] = {16, 32, 48, 64, 128, 256, 512};
constexpr size_t kChunkSize = 64 * 1024;

inline size_t ClassOf(size_t size) {
  if (size <= 64) return size == 0 ? 0 : (size - 1) / 16;
  if (size <= 128) return 4;
  if (size <= 256) return 5;
  return 6;
}

// The lock is held for a few instructions (and one chunk allocation now and
// then), so a spin lock costs far less than a kernel lock or thread-local
// storage, which on this target goes through a locked key lookup.
class SpinLock {
 public:
  constexpr SpinLock() = default;
  void lock() {
    for (unsigned spins = 0; locked_.exchange(true, std::memory_order_acquire); ++spins) {
      while (locked_.load(std::memory_order_relaxed)) {
        if (++spins >= 64) std::this_thread::yield();
      }
    }
  }
  void unlock() { locked_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> locked_{false};
};

struct FreeBlockLink {
  FreeBlockLink* next;
};

// Constant-initialised and never destroyed in effect (its destructor is
// trivial), so static objects of other files may use the pool at any time.
// Free blocks are reused first in, first out: a tree that is freed and read
// again then gets its blocks in about the order it had them, which keeps the
// reads and writes of a parse close together in memory.
struct Pool {
  SpinLock lock;
  FreeBlockLink* free[kClassCount] = {};
  FreeBlockLink* freeTail[kClassCount] = {};
  char* chunkNext = nullptr;
  size_t chunkLeft = 0;
};
Pool g_pool;

// These are called with the lock held.
void Push(size_t sizeClass, FreeBlockLink* link) {
  link->next = nullptr;
  if (g_pool.free[sizeClass] == nullptr) {
    g_pool.free[sizeClass] = link;
  } else {
    g_pool.freeTail[sizeClass]->next = link;
  }
  g_pool.freeTail[sizeClass] = link;
}

void* CarveBlock(size_t sizeClass) {
  const size_t blockSize = kClassSizes[sizeClass];
  if (g_pool.chunkLeft < blockSize) {
    char* chunk = static_cast<char*>(::operator new(kChunkSize));
    // The rest of the old chunk goes to the smallest class, 16 bytes a piece.
    while (g_pool.chunkLeft >= 16) {
      Push(0, reinterpret_cast<FreeBlockLink*>(g_pool.chunkNext));
      g_pool.chunkNext += 16;
      g_pool.chunkLeft -= 16;
    }
    g_pool.chunkNext = chunk;
    g_pool.chunkLeft = kChunkSize;
  }
  void* block = g_pool.chunkNext;
  g_pool.chunkNext += blockSize;
  g_pool.chunkLeft -= blockSize;
  return block;
}

}  // namespace

void* AllocateBlock(size_t size) {
  if (size > kMaxPooledSize) return ::operator new(size);
  const size_t sizeClass = ClassOf(size);
  std::lock_guard<SpinLock> hold(g_pool.lock);
  FreeBlockLink* block = g_pool.free[sizeClass];
  if (block == nullptr) return CarveBlock(sizeClass);
  g_pool.free[sizeClass] = block->next;
  return block;
}

void FreeBlock(void* block, size_t size) noexcept {
  if (block == nullptr) return;
  if (size > kMaxPooledSize) {
    ::operator delete(block);
    return;
  }
  const size_t sizeClass = ClassOf(size);
  std::lock_guard<SpinLock> hold(g_pool.lock);
  Push(sizeClass, static_cast<FreeBlockLink*>(block));
}

}  // namespace detail
}  // namespace json
