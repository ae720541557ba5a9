// Layer 0x80, IOAlignUnit: cuts all I/O into whole 1 MB units through a
// cache of four units, so that the write verification below sees only whole
// units. Runs of whole units bypass the cache. Dirty units reach the layer
// below when evicted, flushed, closed, or before a read from below covers
// them.
#pragma once

#include <cstdint>

namespace System_Tavrak {

struct IOAlignUnitEntry {
  uint64_t unitOffset;  // UINT64_MAX when empty
  uint8_t dirty;
  uint8_t* buffer;
};

struct IOAlignUnit {
  uint64_t base;
  uint64_t size;        // logical size
  uint64_t flushedEnd;  // how far the layer below holds this layer's data
  uint32_t unitSize;
  uint8_t wholeUnits;
  uint8_t trimLast;
  uint32_t poolAlignment;
  uint8_t writeThrough;
  IOAlignUnitEntry entries[4];  // most recently used first
  uint8_t* pool;
  void* poolRaw;
};

constexpr uint32_t kUnitSize = 1 << 20;
constexpr uint32_t kUnitPoolAlignment = 1 << 16;

}  // namespace System_Tavrak
