/*
 * Mixes one byte at a time into a running hash, xor before multiply; the reverse order would give
 * FNV-1, with different values. An empty or null input leaves the offset basis.
 */
#include "core/hash/fnv.h"

#include "core/string/ascii.h"

namespace Korvath {
namespace Hash {

uint32_t Fnv1a32(const char* text) {
  uint32_t hash = kFnv32OffsetBasis;
  if (!text) return hash;
  // Read as unsigned: a signed 0xE9 would widen to 0xFFFFFFE9 and disturb the upper bits too.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    hash ^= *p;
    hash *= kFnv32Prime;
  }
  return hash;
}

uint32_t Fnv1a32Text(const char* text) { return Fnv1a32(text); }

uint64_t Fnv1a64(const void* data, size_t length) {
  uint64_t hash = kFnv64OffsetBasis;
  if (!data) return hash;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < length; ++i) {
    hash ^= p[i];
    hash *= kFnv64Prime;
  }
  return hash;
}

uint64_t Fnv1a64UpperCase(const void* data, size_t length) {
  uint64_t hash = kFnv64OffsetBasis;
  if (!data) return hash;
  const char* p = static_cast<const char*>(data);
  for (size_t i = 0; i < length; ++i) {
    hash ^= static_cast<unsigned char>(Ascii::Upper(p[i]));
    hash *= kFnv64Prime;
  }
  return hash;
}

}  // namespace Hash
}  // namespace Korvath
