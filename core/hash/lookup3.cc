/*
 * Hashes a byte string into two 32-bit results, or into one 64-bit value joined from them. Three
 * running words start from the length and the two caller values, take in twelve bytes at a time
 * with a mixing step after each group, and get a closing scramble once the last 1 to 12 bytes are
 * added. Nothing is kept between calls, so the whole key must be passed at once.
 */
#include "core/hash/lookup3.h"

// lookup3 by Bob Jenkins (public domain), hashlittle2. Only the byte-wise
// path is used: the published word-wise fast path reads whole words that may
// lie past the end of the key, and gives the same results.

namespace Korvath {
namespace Hash {
namespace {

constexpr uint32_t kLookup3Seed = 0xdeadbeef;
constexpr uint32_t kPrimaryInit = 2;
constexpr uint32_t kSecondaryInit = 1;

// k must stay within 1 to 31, because a shift by 32 is undefined; the calls here use 4 to 25.
inline uint32_t Rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= c;
  a ^= Rot(c, 4);
  c += b;
  b -= a;
  b ^= Rot(a, 6);
  a += c;
  c -= b;
  c ^= Rot(b, 8);
  b += a;
  a -= c;
  a ^= Rot(c, 16);
  c += b;
  b -= a;
  b ^= Rot(a, 19);
  a += c;
  c -= b;
  c ^= Rot(b, 4);
  b += a;
}

inline void Final(uint32_t& a, uint32_t& b, uint32_t& c) {
  c ^= b;
  c -= Rot(b, 14);
  a ^= c;
  a -= Rot(c, 11);
  b ^= a;
  b -= Rot(a, 25);
  c ^= b;
  c -= Rot(b, 16);
  a ^= c;
  a -= Rot(c, 4);
  b ^= a;
  b -= Rot(a, 14);
  c ^= b;
  c -= Rot(b, 24);
}

// Built byte by byte, lowest byte first, so the value depends on neither the machine's byte order
// nor the alignment of k.
inline uint32_t Word(const uint8_t* k) {
  return k[0] | (static_cast<uint32_t>(k[1]) << 8) | (static_cast<uint32_t>(k[2]) << 16) |
         (static_cast<uint32_t>(k[3]) << 24);
}

}  // namespace

void Lookup3HashLittle2(const void* data, size_t length, uint32_t* primary, uint32_t* secondary) {
  const uint8_t* k = static_cast<const uint8_t*>(data);
  uint32_t a, b, c;
  a = b = c = kLookup3Seed + static_cast<uint32_t>(length) + *primary;
  c += *secondary;

  // The test is > 12 so that a last full group of 12 goes to the switch and Final: a 24-byte key
  // runs Mix once, not twice.
  while (length > 12) {
    a += Word(k);
    b += Word(k + 4);
    c += Word(k + 8);
    Mix(a, b, c);
    length -= 12;
    k += 12;
  }
  // Each case falls into the next: with 5 bytes left, k[4] goes into b and k[3] down to k[0] into
  // a, while c gets nothing.
  switch (length) {
    case 12:
      c += static_cast<uint32_t>(k[11]) << 24;
      [[fallthrough]];
    case 11:
      c += static_cast<uint32_t>(k[10]) << 16;
      [[fallthrough]];
    case 10:
      c += static_cast<uint32_t>(k[9]) << 8;
      [[fallthrough]];
    case 9:
      c += k[8];
      [[fallthrough]];
    case 8:
      b += static_cast<uint32_t>(k[7]) << 24;
      [[fallthrough]];
    case 7:
      b += static_cast<uint32_t>(k[6]) << 16;
      [[fallthrough]];
    case 6:
      b += static_cast<uint32_t>(k[5]) << 8;
      [[fallthrough]];
    case 5:
      b += k[4];
      [[fallthrough]];
    case 4:
      a += static_cast<uint32_t>(k[3]) << 24;
      [[fallthrough]];
    case 3:
      a += static_cast<uint32_t>(k[2]) << 16;
      [[fallthrough]];
    case 2:
      a += static_cast<uint32_t>(k[1]) << 8;
      [[fallthrough]];
    case 1:
      a += k[0];
      break;
    case 0:
      // Nothing left to add: the results are the initial values.
      *primary = c;
      *secondary = b;
      return;
  }
  Final(a, b, c);
  *primary = c;
  *secondary = b;
}

uint64_t Lookup3Hash64(const void* data, size_t length) {
  uint32_t primary = kPrimaryInit;
  uint32_t secondary = kSecondaryInit;
  Lookup3HashLittle2(data, length, &primary, &secondary);
  return (static_cast<uint64_t>(secondary) << 32) | primary;
}

}  // namespace Hash
}  // namespace Korvath
