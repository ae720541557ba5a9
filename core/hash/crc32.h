// CRC-32 of archive sectors and attributes: zlib's crc32.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace Korvath {
namespace Hash {

// The standard CRC-32 of `length` bytes, continuing from `previous` (0 to
// start). 0 for null data, whatever `previous` is. Any thread.
uint32_t Crc32(const void* data, size_t length, uint32_t previous);

}  // namespace Hash
}  // namespace Korvath
