// Layer 0x4: a file in a memory block, the caller's or the layer's own.
// New bytes, of a fresh block or of a gap a write opens, are zero.
#include <cstring>
#include <new>

#include "archive/base/memory.h"
#include "archive/io/io_layers.h"

namespace System_Tavrak {
namespace {

// The size of an own block from the start: GetSize reports 32768 before anything is written.
constexpr size_t kDefaultBlockSize = 32768;
constexpr uint64_t kMemoryFileLimit = 1ull << 32;

// Valid only between MemoryOpen and MemoryClose, while memoryBlock is set.
Korvath::Util::DynamicBuffer& Block(IORequest* r) { return r->stream->memoryBlock->Active(); }

// Sets the size in either direction; only bytes beyond the old size are cleared. Going from 100 to
// 160 zeroes the last 60.
bool Grow(Korvath::Util::DynamicBuffer& b, uint64_t size) {
  size_t old = b.Size();
  if (!b.Resize(static_cast<size_t>(size))) return false;
  if (size > old) std::memset(b.Data() + old, 0, static_cast<size_t>(size) - old);
  return true;
}

bool MemoryOpen(LayerDescriptor*, IORequest* r) {
  void* raw = Korvath::Tavrak::Allocate(sizeof(MemoryBlockState));
  if (!raw) return false;
  auto* m = new (raw) MemoryBlockState();
  if (r->memoryBlock) {
    // A caller's block keeps its size and contents.
    m->owned = 0;
    m->caller = r->memoryBlock;
  } else {
    m->owned = 1;
    if (!Grow(m->block, kDefaultBlockSize)) {
      // The state was built by placement new, so it is destroyed and freed by hand.
      m->~MemoryBlockState();
      Korvath::Tavrak::Free(raw);
      return false;
    }
  }
  r->stream->memoryBlock = m;
  r->stream->position = 0;
  return true;
}

bool MemoryClose(LayerDescriptor*, IORequest* r) {
  MemoryBlockState* m = r->stream->memoryBlock;
  r->stream->memoryBlock = nullptr;
  if (!m) return true;
  m->~MemoryBlockState();
  Korvath::Tavrak::Free(m);
  return true;
}

// Reads are cut at the end of the block: with 100 bytes, 20 asked at offset 90 give 10, offset 100
// gives 0 and succeeds, and 101 fails.
bool MemoryRead(LayerDescriptor*, IORequest* r) {
  Korvath::Util::DynamicBuffer& b = Block(r);
  if (r->offset < 0 || static_cast<uint64_t>(r->offset) > b.Size()) return false;
  uint64_t available = b.Size() - static_cast<uint64_t>(r->offset);
  uint32_t n = r->count < available ? r->count : static_cast<uint32_t>(available);
  if (n) std::memcpy(r->buffer, b.Data() + r->offset, n);
  r->count = n;
  return true;
}

bool MemoryWrite(LayerDescriptor*, IORequest* r) {
  Korvath::Util::DynamicBuffer& b = Block(r);
  if (r->offset < 0) return false;
  // Can't wrap: a non-negative int64 plus a 32-bit count fits in 64 bits.
  uint64_t end = static_cast<uint64_t>(r->offset) + r->count;
  if (end >= kMemoryFileLimit) return false;
  // A write never shrinks the block. With 100 bytes, writing 10 at offset 150 grows it to 160, and
  // 100 to 149 stay zero.
  if (end > b.Size() && !Grow(b, end)) return false;
  if (r->count) std::memcpy(b.Data() + r->offset, r->buffer, r->count);
  return true;
}

bool MemoryFlush(LayerDescriptor*, IORequest*) { return true; }

bool MemoryGetSize(LayerDescriptor*, IORequest* r) {
  r->offset = static_cast<int64_t>(Block(r).Size());
  return true;
}

// Unlike a write, this can also cut the block short.
bool MemorySetSize(LayerDescriptor*, IORequest* r) {
  if (r->offset < 0 || static_cast<uint64_t>(r->offset) >= kMemoryFileLimit) return false;
  return Grow(Block(r), static_cast<uint64_t>(r->offset));
}

const LayerDescriptor kMemory = {
    LAYER_MEMORY,
    nullptr,
    {MemoryOpen, MemoryClose, MemoryRead, MemoryWrite, MemoryFlush, MemoryGetSize, MemorySetSize,
     nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

const LayerDescriptor& MemoryLayerTemplate() { return kMemory; }

// Returns a pointer into the block itself, not a copy, so it must not be used after a resize or
// close.
const uint8_t* StreamMemoryView(IOStreamRecord* record, uint64_t offset, uint32_t count) {
  if (!record || !record->stack || !record->memoryBlock) return nullptr;
  // Only the memory layer itself and the base-offset layer, which shifts
  // offsets and leaves bytes alone, may stand on the stack.
  const LayerDescriptor* top = record->stack;
  if ((top->bits & ~uint32_t(LAYER_BASE_OFFSET)) != LAYER_MEMORY) return nullptr;
  // The top may be the base-offset layer, so the memory layer is found by its read function.
  const LayerDescriptor* memory = top;
  while (memory && memory->slots[SlotIndex(AIO_READ)] != &MemoryRead) memory = memory->next;
  if (!memory) return nullptr;
  if (top->bits & LAYER_BASE_OFFSET) {
    const uint64_t base = record->baseOffset;
    // Compares by subtraction, so that adding the base can't overflow.
    if (base > INT64_MAX || offset > uint64_t(INT64_MAX) - base) return nullptr;
    offset += base;
  }
  Korvath::Util::DynamicBuffer& b = record->memoryBlock->Active();
  const uint64_t size = b.Size();
  if (offset > size || count > size - offset) return nullptr;
  return b.Data() + offset;
}

}  // namespace System_Tavrak
