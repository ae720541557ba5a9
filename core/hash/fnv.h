// FNV-1a hashes for hash tables, identifiers and case-insensitive name keys.
// All functions may be called from any thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace Korvath {
namespace Hash {

constexpr uint32_t kFnv32OffsetBasis = 2166136261u;
constexpr uint32_t kFnv32Prime = 16777619u;
constexpr uint64_t kFnv64OffsetBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnv64Prime = 0x100000001b3ull;

// 32-bit FNV-1a over the bytes of a terminated text; the offset basis for
// null. The two are the same function: Fnv1a32 is the user interface's
// name, Fnv1a32Text the other libraries'.
uint32_t Fnv1a32(const char* text);
uint32_t Fnv1a32Text(const char* text);

// 64-bit FNV-1a over `length` bytes; the offset basis for null data.
uint64_t Fnv1a64(const void* data, size_t length);

// The same with every ASCII letter upper-cased before it is mixed in: a
// case-insensitive key.
uint64_t Fnv1a64UpperCase(const void* data, size_t length);

}  // namespace Hash
}  // namespace Korvath
