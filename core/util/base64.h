// Standard base64 (RFC 4648 alphabet, "=" padding) of a byte block.
#pragma once

#include <stddef.h>

namespace Korvath {
namespace Util {

// The encoded size of `dataSize` bytes: 4 * ceil(dataSize / 3).
constexpr size_t Base64EncodedSize(size_t dataSize) { return (dataSize + 2) / 3 * 4; }

// Encodes `dataSize` bytes of `data` into `out`. `size` gives the room of
// `out` in characters; when it is below Base64EncodedSize(dataSize) the call
// returns false and writes nothing. Otherwise it writes exactly that many
// characters (no terminator), sets `size` to that count and returns true.
// A null `out` fails unless nothing is to be written. Any thread.
bool Base64Encode(char* out, size_t& size, const void* data, size_t dataSize);

}  // namespace Util
}  // namespace Korvath
