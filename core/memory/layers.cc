// The four layers of the default allocator stack.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/memory/memory.h"
#include "core/lock/lock.h"

namespace Korvath {
namespace Memory {
namespace {

// The 32-bit size sits in the 4 bytes before the caller's block. The space in
// front of the block is 8 bytes, so that the block keeps the heap's 8-byte
// alignment: callers place objects with 64-bit and atomic fields in it.
constexpr uint32_t kHeaderSize = 4;
constexpr uint32_t kHeaderSpace = 8;

// The heap and the 32-bit size header can hold no block above this; larger
// 64-bit sizes fail instead of being cut to a small block.
constexpr uint64_t kLargestBlock = UINT32_MAX - kHeaderSpace;

bool Forward(Layer* layer, uint32_t operation, Request* request) {
  Layer* below = layer->next;
  Handler handler = below ? GetHandler(below, operation) : nullptr;
  return handler && handler(below, request);
}

// --- runtime heap -----------------------------------------------------------

bool HeapAllocate(Layer*, Request* request) {
  if (request->size > SIZE_MAX) return false;
  request->pointer = std::malloc(static_cast<size_t>(request->size));
  return request->pointer != nullptr;
}

bool HeapGetSize(Layer*, Request* request) {
  request->size = kUnknownSize;
  return true;
}

bool HeapFree(Layer*, Request* request) {
  std::free(request->pointer);
  request->oldSize = -1;
  return true;
}

bool HeapReallocate(Layer*, Request* request) {
  if (request->size > SIZE_MAX) return false;
  void* moved = std::realloc(request->pointer, static_cast<size_t>(request->size));
  if (!moved) return false;
  request->oldPointer = request->pointer;
  request->pointer = moved;
  request->oldSize = -1;
  return true;
}

bool HeapShutdown(Layer*, Request*) { return true; }

// --- size header ------------------------------------------------------------

uint32_t StoredSize(const void* block) {
  uint32_t size;
  std::memcpy(&size, static_cast<const char*>(block) - kHeaderSize, sizeof size);
  return size;
}

void StoreSize(void* real, uint32_t size) {
  std::memcpy(static_cast<char*>(real) + kHeaderSpace - kHeaderSize, &size, sizeof size);
}

bool HeaderAllocate(Layer* layer, Request* request) {
  const uint64_t asked = request->size;
  if (asked > kLargestBlock) return false;
  request->size = asked + kHeaderSpace;
  const bool ok = Forward(layer, OP_ALLOCATE, request);
  request->size = asked;
  if (!ok) return false;
  StoreSize(request->pointer, static_cast<uint32_t>(asked));
  request->pointer = static_cast<char*>(request->pointer) + kHeaderSpace;
  return true;
}

bool HeaderGetSize(Layer*, Request* request) {
  if (!request->pointer) return false;
  request->size = StoredSize(request->pointer);
  return true;
}

bool HeaderFree(Layer* layer, Request* request) {
  if (!request->pointer) return false;
  void* user = request->pointer;
  const int32_t stored = static_cast<int32_t>(StoredSize(user));
  request->pointer = static_cast<char*>(user) - kHeaderSpace;
  const bool ok = Forward(layer, OP_FREE, request);
  request->pointer = user;
  request->oldSize = stored;
  return ok;
}

bool HeaderReallocate(Layer* layer, Request* request) {
  // Reallocating nothing is an allocation; there is no header to read.
  if (!request->pointer) {
    if (!HeaderAllocate(layer, request)) return false;
    request->oldPointer = nullptr;
    request->oldSize = 0;
    return true;
  }
  const uint64_t asked = request->size;
  if (asked > kLargestBlock) return false;
  void* user = request->pointer;
  const int32_t stored = static_cast<int32_t>(StoredSize(user));
  request->pointer = static_cast<char*>(user) - kHeaderSpace;
  request->size = asked + kHeaderSpace;
  const bool ok = Forward(layer, OP_REALLOCATE, request);
  request->size = asked;
  if (!ok) {
    request->pointer = user;
    return false;
  }
  // The header moves with the block; it must now hold the new size.
  StoreSize(request->pointer, static_cast<uint32_t>(asked));
  request->pointer = static_cast<char*>(request->pointer) + kHeaderSpace;
  request->oldPointer = user;
  request->oldSize = stored;
  return true;
}

// --- debug fill -------------------------------------------------------------

void FillNew(void* from, uint64_t count, uint32_t flags) {
  if (!count) return;
  if (flags & FLAG_ZERO)
    std::memset(from, 0, static_cast<size_t>(count));
  else if (flags & FLAG_DEBUG_FILL)
    std::memset(from, kFillNew, static_cast<size_t>(count));
}

bool FillAllocate(Layer* layer, Request* request) {
  if (!Forward(layer, OP_ALLOCATE, request)) return false;
  FillNew(request->pointer, request->size, request->flags);
  return true;
}

bool FillFree(Layer* layer, Request* request) {
  if ((request->flags & FLAG_DEBUG_FILL) && request->pointer) {
    // The size comes from the get-size handler that the whole stack reaches
    // through this layer's slot (the lock above only forwards).
    Request query;
    query.operation = OP_GET_SIZE;
    query.pointer = request->pointer;
    Handler getSize = GetHandler(layer, OP_GET_SIZE);
    if (getSize && getSize(layer, &query) && query.size != kUnknownSize)
      std::memset(request->pointer, kFillFreed, static_cast<size_t>(query.size));
  }
  return Forward(layer, OP_FREE, request);
}

bool FillReallocate(Layer* layer, Request* request) {
  if (!Forward(layer, OP_REALLOCATE, request)) return false;
  // Only a grown block with a known old size has new bytes.
  if (request->oldSize >= 0 && request->size > static_cast<uint64_t>(request->oldSize)) {
    FillNew(static_cast<char*>(request->pointer) + request->oldSize,
            request->size - static_cast<uint64_t>(request->oldSize), request->flags);
  }
  return true;
}

// --- lock -------------------------------------------------------------------

Lock::OnceFlag g_sectionOnce;
CRITICAL_SECTION g_section;
bool g_sectionMade = false;

void MakeSection(void*) {
  InitializeCriticalSection(&g_section);
  g_sectionMade = true;
}

bool Locked(Layer* layer, uint32_t operation, Request* request) {
  Lock::CallOnce(&g_sectionOnce, MakeSection, nullptr);
  Lock::ScopedSection hold(&g_section);
  return Forward(layer, operation, request);
}

bool LockAllocate(Layer* layer, Request* request) { return Locked(layer, OP_ALLOCATE, request); }
bool LockGetSize(Layer* layer, Request* request) { return Locked(layer, OP_GET_SIZE, request); }
bool LockFree(Layer* layer, Request* request) { return Locked(layer, OP_FREE, request); }
bool LockReallocate(Layer* layer, Request* request) {
  return Locked(layer, OP_REALLOCATE, request);
}

bool LockShutdown(Layer* layer, Request* request) {
  if (g_sectionMade) {
    DeleteCriticalSection(&g_section);
    g_sectionMade = false;
  }
  return Forward(layer, OP_SHUTDOWN, request);
}

}  // namespace

const Layer kHeapLayer = {0x48454150 /* HEAP */, nullptr,     HeapAllocate, HeapGetSize, HeapFree,
                          HeapReallocate,        HeapShutdown};
const Layer kSizeHeaderLayer = {
    0x53495A45 /* SIZE */, nullptr, HeaderAllocate, HeaderGetSize, HeaderFree,
    HeaderReallocate,      nullptr};
const Layer kDebugFillLayer = {0x46494C4C /* FILL */, nullptr, FillAllocate, nullptr, FillFree,
                               FillReallocate,        nullptr};
const Layer kLockLayer = {0x4C4F434B /* LOCK */, nullptr,     LockAllocate, LockGetSize, LockFree,
                          LockReallocate,        LockShutdown};

}  // namespace Memory
}  // namespace Korvath
