/*
 * Thin forwards to the core's MD5 and lookup3 code, which keep the core hash headers out of
 * callers.
 */
#include "archive/base/hashes.h"

#include "core/hash/lookup3.h"
#include "core/hash/md5.h"

namespace Korvath {
namespace Tavrak {

void Md5Digest(uint8_t output[kMd5Size], const void* data, size_t length) {
  Hash::MD5::Digest(output, data, length);
}

uint64_t Lookup3Hash64(const void* data, size_t length) {
  return Hash::Lookup3Hash64(data, length);
}

}  // namespace Tavrak
}  // namespace Korvath
