// Layer 0x100: write verification. Every 1 MB unit written is read back
// through the layers below and its Adler-32 compared with that of the bytes
// given; a difference fails the write. The unit cache (0x80) above it hands
// it whole units only. Reads pass through unchecked.
#pragma once

#include <cstdint>

namespace System_Tavrak {

struct UnitChecksumGroup {
  uint32_t pending;  // unit i of the group is bit 0x80000000 >> i
  uint32_t sums[32];
};

struct UnitChecksums {
  UnitChecksumGroup* groups;
  uint32_t groupCount;  // allocated, a power of two
  uint64_t base;        // 0
  uint32_t unitSize;    // 1 MB
  uint64_t size;        // the file's logical size
  uint8_t* readBack;    // one unit, 4096-byte aligned
  void* readBackRaw;
};

constexpr uint32_t kVerifyUnitSize = 1u << 20;
constexpr uint32_t kReadBackAlignment = 4096;

// Whether unit `index` of a stream's state waits for its read-back to match;
// for tests.
bool UnitPending(const UnitChecksums* state, uint64_t index);

}  // namespace System_Tavrak
