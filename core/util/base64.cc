/*
 * Packs each three input bytes into a 24-bit value and cuts it into four 6-bit indices into the
 * alphabet; a last group of one or two bytes is padded with "=". The checks come before the first
 * write, so a failed call leaves both the buffer and `size` as they were.
 */
#include "core/util/base64.h"

#include <stdint.h>

namespace Korvath {
namespace Util {
namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

bool Base64Encode(char* out, size_t& size, const void* data, size_t dataSize) {
  // Guards the size computation against wrapping for absurd sizes.
  if (dataSize > (SIZE_MAX / 4) * 3 - 2) return false;
  const size_t needed = Base64EncodedSize(dataSize);
  if (size < needed) return false;
  if (needed != 0 && (out == nullptr || data == nullptr)) return false;

  const uint8_t* in = static_cast<const uint8_t*>(data);
  char* p = out;
  size_t i = 0;
  for (; i + 3 <= dataSize; i += 3) {
    const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
    *p++ = kAlphabet[(v >> 18) & 63];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = kAlphabet[(v >> 6) & 63];
    *p++ = kAlphabet[v & 63];
  }
  const size_t rest = dataSize - i;
  if (rest != 0) {
    // With one byte left, "f" (0x66) gives 0x660000: indices 25 and 32, then padding, hence
    // "Zg==".
    uint32_t v = uint32_t(in[i]) << 16;
    // Read only when it exists; with one byte left this index is past the end.
    if (rest == 2) v |= uint32_t(in[i + 1]) << 8;
    *p++ = kAlphabet[(v >> 18) & 63];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *p++ = '=';
  }
  size = needed;
  return true;
}

}  // namespace Util
}  // namespace Korvath
