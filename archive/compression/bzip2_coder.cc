/*
 * Runs bzip2 over memory buffers through libbz2. The encoder and decoder work in one call and
 * report a size only on success, while the third routine streams through a scratch buffer to learn
 * how far the data decodes, keeping none of it.
 */
#include <bzlib.h>

#include "archive/compression/coders.h"

namespace System_TComp {

bool Bzip2Encode(uint8_t* out, uint32_t capacity, uint32_t* outSize, const uint8_t* in,
                 uint32_t size) {
  unsigned int produced = capacity;
  // Block size 9 (900 kB), quiet, default work factor.
  int code =
      BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out), &produced,
                               const_cast<char*>(reinterpret_cast<const char*>(in)), size, 9, 0, 0);
  // Output that does not fit in `capacity` also ends here, with `*outSize` untouched.
  if (code != BZ_OK) return false;
  *outSize = produced;
  return true;
}

bool Bzip2Decode(uint8_t* out, uint32_t capacity, uint32_t* outSize, const uint8_t* in,
                 uint32_t size) {
  unsigned int produced = capacity;
  int code =
      BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out), &produced,
                                 const_cast<char*>(reinterpret_cast<const char*>(in)), size, 0, 0);
  if (code != BZ_OK) return false;
  *outSize = produced;
  return true;
}

bool Bzip2DecodesTo(const uint8_t* in, uint32_t size, uint64_t wanted) {
  bz_stream stream = {};
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return false;
  char sink[16384];
  stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
  stream.avail_in = size;
  uint64_t produced = 0;
  int code = BZ_OK;
  // A `wanted` of 0 skips the loop and succeeds without decoding anything.
  while (code == BZ_OK && produced < wanted) {
    stream.next_out = sink;
    stream.avail_out = sizeof sink;
    code = BZ2_bzDecompress(&stream);
    // Counts whole rounds, so the total may pass `wanted`: for 20000, a long stream stops after
    // two rounds at 32768.
    produced += sizeof sink - stream.avail_out;
    // No output from what is left means the stream is cut short.
    if (code == BZ_OK && stream.avail_out == sizeof sink && stream.avail_in == 0) break;
  }
  BZ2_bzDecompressEnd(&stream);
  return (code == BZ_OK || code == BZ_STREAM_END) && produced >= wanted;
}

}  // namespace System_TComp
