#include <bzlib.h>

#include "archive/compression/coders.h"

namespace System_TComp {

bool Bzip2Encode(uint8_t* out, uint32_t capacity, uint32_t* outSize, const uint8_t* in, uint32_t size) {
  unsigned int produced = capacity;
  // Block size 9 (900 kB), quiet, default work factor.
  int code = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out), &produced,
                                      const_cast<char*>(reinterpret_cast<const char*>(in)), size, 9, 0, 0);
  if (code != BZ_OK) return false;
  *outSize = produced;
  return true;
}

bool Bzip2Decode(uint8_t* out, uint32_t capacity, uint32_t* outSize, const uint8_t* in, uint32_t size) {
  unsigned int produced = capacity;
  int code = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out), &produced,
                                        const_cast<char*>(reinterpret_cast<const char*>(in)), size, 0, 0);
  if (code != BZ_OK) return false;
  *outSize = produced;
  return true;
}

}  // namespace System_TComp
