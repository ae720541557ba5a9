// The core hashes the archive format uses, in one place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvath {
namespace Tavrak {

constexpr size_t kMd5Size = 16;

void Md5Digest(uint8_t output[kMd5Size], const void* data, size_t length);
// Jenkins lookup3 hashlittle2 with seeds 2 and 1, primary in the low half.
uint64_t Lookup3Hash64(const void* data, size_t length);

}  // namespace Tavrak
}  // namespace Korvath
