// Layer 0x40: I/O on unbuffered disk files, which Windows wants aligned to
// the volume's sector size in buffer address, offset and length. Aligned
// requests pass through; others bounce through an aligned block of up to
// 1 MB per piece, reading the edge sectors first so that the bytes around a
// write are kept. Writes may pad the file on disk to the alignment; close
// trims it back to the logical size.
#pragma once

#include <cstdint>

namespace System_Tavrak {

struct AlignedIOState {
  uint8_t* bounceRaw;
  uint8_t* bounce;  // (raw + mask) & ~mask
  uint32_t mask;    // alignment - 1
  uint64_t logicalSize;
};

// The volume's bytes per sector for a UTF-8 file path, 0 when unknown. The
// default asks Windows; tests replace it. Not thread-safe to replace while
// streams open.
using SectorSizeQuery = uint32_t (*)(const char* path);
void SetSectorSizeQuery(SectorSizeQuery query);  // null restores the default
uint32_t QuerySectorSize(const char* path);

}  // namespace System_Tavrak
