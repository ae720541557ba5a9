// MD5 as published in RFC 1321, for content checks of archive blocks and
// streamed chunks. It detects corruption; it authenticates nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace Korvath {
namespace Hash {

// An MD5 context. Plain data: it may be embedded and copied. One thread at a
// time per context; the static members may be called from any thread.
struct MD5 {
  static constexpr size_t kDigestSize = 16;
  // Text form: 32 upper-case hexadecimal digits and a terminator.
  static constexpr size_t kHexSize = 33;

  uint64_t bitCount;
  uint32_t state[4];
  uint8_t buffer[64];

  void Init();
  // Adds `length` bytes; a length of 0 does nothing.
  void Update(const void* data, size_t length);
  // Writes the digest of everything added since Init. The context must be
  // initialised again before it is reused.
  void Final(uint8_t output[kDigestSize]);

  // The block function: mixes one 64-byte block into `state`.
  static void Transform(uint32_t state[4], const uint8_t block[64]);

  // Init, one Update, Final.
  static void Digest(uint8_t output[kDigestSize], const void* data, size_t length);

  // Each byte as two upper-case hexadecimal digits, high nibble first, then
  // a terminator.
  static void ToHexString(const uint8_t digest[kDigestSize], char output[kHexSize]);

  // Reads 32 characters in pairs, high nibble first; '0'-'9', 'A'-'F' and
  // 'a'-'f' give their values and any other character counts as 0. Returns
  // false, leaving the digest unchanged, for a null text or one that ends
  // before 32 characters; it never reads past the terminator.
  static bool FromHexString(uint8_t digest[kDigestSize], const char* text);

  // True when the two digests differ.
  static bool Differs(const uint8_t a[kDigestSize], const uint8_t b[kDigestSize]);
};

}  // namespace Hash
}  // namespace Korvath
