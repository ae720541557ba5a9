/*
 * Passes the bytes to zlib's crc32_z, answering null data with 0 itself.
 */
#include "core/hash/crc32.h"

#include <zlib.h>

namespace Korvath {
namespace Hash {

uint32_t Crc32(const void* data, size_t length, uint32_t previous) {
  if (!data) return 0;
  return static_cast<uint32_t>(crc32_z(previous, static_cast<const Bytef*>(data), length));
}

}  // namespace Hash
}  // namespace Korvath
