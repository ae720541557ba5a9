/*
 * Computes MD5 digests incrementally or in one call, and converts digests to and from hexadecimal
 * text. Init sets the chaining words, Update feeds whole 64-byte blocks to Transform and keeps any
 * remainder in the context's buffer, and Final pads through Update and writes the chaining words
 * out. The bit count does double duty: it is the length that goes into the padding, and it tells
 * how many bytes are waiting in the buffer.
 */
#include "core/hash/md5.h"

#include <string.h>

#include "core/util/little_endian.h"

namespace Korvath {
namespace Hash {
namespace {

inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// The round functions in the forms that need the fewest operations:
// F = (b & c) | (~b & d) = d ^ (b & (c ^ d)); G = (b & d) | (c & ~d),
// whose two halves never share a set bit, so they may be added.
#define MD5_STEP_F(a, b, c, d, x, t, s) \
  a += (d ^ (b & (c ^ d))) + (x) + (t); \
  a = Rotl(a, s) + b;
// Each step macro expands to several statements and names a, b and d without parentheses, so it
// must be given plain variables and cannot serve as the body of an unbraced if.
#define MD5_STEP_G(a, b, c, d, x, t, s) \
  a += (x) + (t) + (~d & c);            \
  a += (d & b);                         \
  a = Rotl(a, s) + b;
#define MD5_STEP_H(a, b, c, d, x, t, s) \
  a += (b ^ c ^ d) + (x) + (t);         \
  a = Rotl(a, s) + b;
#define MD5_STEP_I(a, b, c, d, x, t, s) \
  a += (c ^ (b | ~d)) + (x) + (t);      \
  a = Rotl(a, s) + b;

// The first byte carries the single 1 bit that starts the padding and the rest are zero. Final
// needs at most 64 bytes of it, when 56 are already buffered (120 - 56).
const uint8_t kPadding[64] = {0x80};

}  // namespace

void MD5::Transform(uint32_t state[4], const uint8_t block[64]) {
  // The rounds work on copies because the old chaining values are still needed at the end, where
  // they are added to the results.
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = Util::LoadLe32(block + 4 * i);

  // Each step changes only its first argument, so the names rotate from line to line instead of
  // the values being moved; after four steps each word has been updated once. Each group of 16
  // steps uses every x[] entry once, in its own order.
  MD5_STEP_F(a, b, c, d, x[0], 0xd76aa478, 7)
  MD5_STEP_F(d, a, b, c, x[1], 0xe8c7b756, 12)
  MD5_STEP_F(c, d, a, b, x[2], 0x242070db, 17)
  MD5_STEP_F(b, c, d, a, x[3], 0xc1bdceee, 22)
  MD5_STEP_F(a, b, c, d, x[4], 0xf57c0faf, 7)
  MD5_STEP_F(d, a, b, c, x[5], 0x4787c62a, 12)
  MD5_STEP_F(c, d, a, b, x[6], 0xa8304613, 17)
  MD5_STEP_F(b, c, d, a, x[7], 0xfd469501, 22)
  MD5_STEP_F(a, b, c, d, x[8], 0x698098d8, 7)
  MD5_STEP_F(d, a, b, c, x[9], 0x8b44f7af, 12)
  MD5_STEP_F(c, d, a, b, x[10], 0xffff5bb1, 17)
  MD5_STEP_F(b, c, d, a, x[11], 0x895cd7be, 22)
  MD5_STEP_F(a, b, c, d, x[12], 0x6b901122, 7)
  MD5_STEP_F(d, a, b, c, x[13], 0xfd987193, 12)
  MD5_STEP_F(c, d, a, b, x[14], 0xa679438e, 17)
  MD5_STEP_F(b, c, d, a, x[15], 0x49b40821, 22)

  MD5_STEP_G(a, b, c, d, x[1], 0xf61e2562, 5)
  MD5_STEP_G(d, a, b, c, x[6], 0xc040b340, 9)
  MD5_STEP_G(c, d, a, b, x[11], 0x265e5a51, 14)
  MD5_STEP_G(b, c, d, a, x[0], 0xe9b6c7aa, 20)
  MD5_STEP_G(a, b, c, d, x[5], 0xd62f105d, 5)
  MD5_STEP_G(d, a, b, c, x[10], 0x02441453, 9)
  MD5_STEP_G(c, d, a, b, x[15], 0xd8a1e681, 14)
  MD5_STEP_G(b, c, d, a, x[4], 0xe7d3fbc8, 20)
  MD5_STEP_G(a, b, c, d, x[9], 0x21e1cde6, 5)
  MD5_STEP_G(d, a, b, c, x[14], 0xc33707d6, 9)
  MD5_STEP_G(c, d, a, b, x[3], 0xf4d50d87, 14)
  MD5_STEP_G(b, c, d, a, x[8], 0x455a14ed, 20)
  MD5_STEP_G(a, b, c, d, x[13], 0xa9e3e905, 5)
  MD5_STEP_G(d, a, b, c, x[2], 0xfcefa3f8, 9)
  MD5_STEP_G(c, d, a, b, x[7], 0x676f02d9, 14)
  MD5_STEP_G(b, c, d, a, x[12], 0x8d2a4c8a, 20)

  MD5_STEP_H(a, b, c, d, x[5], 0xfffa3942, 4)
  MD5_STEP_H(d, a, b, c, x[8], 0x8771f681, 11)
  MD5_STEP_H(c, d, a, b, x[11], 0x6d9d6122, 16)
  MD5_STEP_H(b, c, d, a, x[14], 0xfde5380c, 23)
  MD5_STEP_H(a, b, c, d, x[1], 0xa4beea44, 4)
  MD5_STEP_H(d, a, b, c, x[4], 0x4bdecfa9, 11)
  MD5_STEP_H(c, d, a, b, x[7], 0xf6bb4b60, 16)
  MD5_STEP_H(b, c, d, a, x[10], 0xbebfbc70, 23)
  MD5_STEP_H(a, b, c, d, x[13], 0x289b7ec6, 4)
  MD5_STEP_H(d, a, b, c, x[0], 0xeaa127fa, 11)
  MD5_STEP_H(c, d, a, b, x[3], 0xd4ef3085, 16)
  MD5_STEP_H(b, c, d, a, x[6], 0x04881d05, 23)
  MD5_STEP_H(a, b, c, d, x[9], 0xd9d4d039, 4)
  MD5_STEP_H(d, a, b, c, x[12], 0xe6db99e5, 11)
  MD5_STEP_H(c, d, a, b, x[15], 0x1fa27cf8, 16)
  MD5_STEP_H(b, c, d, a, x[2], 0xc4ac5665, 23)

  MD5_STEP_I(a, b, c, d, x[0], 0xf4292244, 6)
  MD5_STEP_I(d, a, b, c, x[7], 0x432aff97, 10)
  MD5_STEP_I(c, d, a, b, x[14], 0xab9423a7, 15)
  MD5_STEP_I(b, c, d, a, x[5], 0xfc93a039, 21)
  MD5_STEP_I(a, b, c, d, x[12], 0x655b59c3, 6)
  MD5_STEP_I(d, a, b, c, x[3], 0x8f0ccc92, 10)
  MD5_STEP_I(c, d, a, b, x[10], 0xffeff47d, 15)
  MD5_STEP_I(b, c, d, a, x[1], 0x85845dd1, 21)
  MD5_STEP_I(a, b, c, d, x[8], 0x6fa87e4f, 6)
  MD5_STEP_I(d, a, b, c, x[15], 0xfe2ce6e0, 10)
  MD5_STEP_I(c, d, a, b, x[6], 0xa3014314, 15)
  MD5_STEP_I(b, c, d, a, x[13], 0x4e0811a1, 21)
  MD5_STEP_I(a, b, c, d, x[4], 0xf7537e82, 6)
  MD5_STEP_I(d, a, b, c, x[11], 0xbd3af235, 10)
  MD5_STEP_I(c, d, a, b, x[2], 0x2ad7d2bb, 15)
  MD5_STEP_I(b, c, d, a, x[9], 0xeb86d391, 21)

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef MD5_STEP_F
#undef MD5_STEP_G
#undef MD5_STEP_H
#undef MD5_STEP_I

void MD5::Init() {
  bitCount = 0;
  state[0] = 0x67452301;
  state[1] = 0xefcdab89;
  state[2] = 0x98badcfe;
  state[3] = 0x10325476;
}

void MD5::Update(const void* data, size_t length) {
  // Returning here lets callers pass a null pointer with length 0, since memcpy is not reached.
  if (length == 0) return;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  // Must be read before bitCount moves on. After 70 bytes bitCount is 560, and (560 >> 3) & 63
  // gives the 6 bytes left in the buffer.
  size_t used = static_cast<size_t>((bitCount >> 3) & 63);
  bitCount += static_cast<uint64_t>(length) << 3;
  // A partly filled buffer comes first in the stream, so it is topped up and transformed before
  // new input is used directly. If the input cannot fill it, the bytes are only stored.
  if (used) {
    size_t take = 64 - used;
    if (length < take) {
      memcpy(buffer + used, in, length);
      return;
    }
    memcpy(buffer + used, in, take);
    Transform(state, buffer);
    in += take;
    length -= take;
  }
  // Whole blocks are read straight from the input without passing through the buffer.
  for (; length >= 64; in += 64, length -= 64) Transform(state, in);
  // The buffer holds nothing pending at this point, so the remaining 1 to 63 bytes go to its
  // start, where the next call expects them.
  if (length) memcpy(buffer, in, length);
}

void MD5::Final(uint8_t output[kDigestSize]) {
  uint8_t bits[8];
  // The length is saved, low byte first, before padding, because the Update calls below advance
  // bitCount too.
  for (int i = 0; i < 8; ++i) bits[i] = static_cast<uint8_t>(bitCount >> (8 * i));
  size_t used = static_cast<size_t>((bitCount >> 3) & 63);
  // Pads to 56 modulo 64 so that the 8 length bytes end a block. With 3 bytes buffered it adds 53
  // (3 + 53 + 8 = 64); with 60 it adds 60 and spills into a second block (60 + 60 + 8 = 128). At
  // least one byte is added, so the 0x80 marker is present even at 56.
  size_t padding = used < 56 ? 56 - used : 120 - used;
  Update(kPadding, padding);
  Update(bits, 8);
  for (int i = 0; i < 4; ++i) Util::StoreLe32(output + 4 * i, state[i]);
}

void MD5::Digest(uint8_t output[kDigestSize], const void* data, size_t length) {
  MD5 context;
  context.Init();
  context.Update(data, length);
  context.Final(output);
}

void MD5::ToHexString(const uint8_t digest[kDigestSize], char output[kHexSize]) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < kDigestSize; ++i) {
    output[2 * i] = kDigits[digest[i] >> 4];
    output[2 * i + 1] = kDigits[digest[i] & 15];
  }
  output[2 * kDigestSize] = 0;
}

namespace {

uint8_t HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return 0;
}

}  // namespace

bool MD5::FromHexString(uint8_t digest[kDigestSize], const char* text) {
  if (!text) return false;
  // Check the length first so that a short text leaves the digest as it was.
  for (size_t i = 0; i < 2 * kDigestSize; ++i) {
    if (!text[i]) return false;
  }
  for (size_t i = 0; i < kDigestSize; ++i) {
    // The first character of a pair gives the high four bits: "9F" becomes (9 << 4) | 15 = 0x9F.
    digest[i] = static_cast<uint8_t>((HexValue(text[2 * i]) << 4) | HexValue(text[2 * i + 1]));
  }
  return true;
}

bool MD5::Differs(const uint8_t a[kDigestSize], const uint8_t b[kDigestSize]) {
  uint32_t wa[4], wb[4];
  // Copying into words lets the digests start at any address. One differing bit survives the XOR
  // and the ORs, so the result is 0 only when all 16 bytes match.
  memcpy(wa, a, sizeof wa);
  memcpy(wb, b, sizeof wb);
  return ((wa[0] ^ wb[0]) | (wa[1] ^ wb[1]) | (wa[2] ^ wb[2]) | (wa[3] ^ wb[3])) != 0;
}

}  // namespace Hash
}  // namespace Korvath
