// Bob Jenkins' lookup3 hash, as the archive's name tables use it.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace Korvath {
namespace Hash {

// lookup3's hashlittle2 over `length` bytes with the initial values 2
// (primary) and 1 (secondary). The low 32 bits of the result are the
// primary result, the high 32 bits the secondary one. Any thread.
uint64_t Lookup3Hash64(const void* data, size_t length);

// hashlittle2 with caller-given initial values; on return *primary and
// *secondary hold the two results.
void Lookup3HashLittle2(const void* data, size_t length, uint32_t* primary, uint32_t* secondary);

}  // namespace Hash
}  // namespace Korvath
