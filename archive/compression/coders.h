// The single compression stages behind the dispatch. Each writes at most
// `capacity` bytes to `out` and sets `*outSize`; false means the stage could
// not produce a result (no record is made). Input and output never overlap.
#pragma once

#include <cstdint>

namespace System_TComp {

bool SparseEncode(uint8_t* out, uint32_t capacity, uint32_t* outSize, const uint8_t* in,
                  uint32_t size);
bool SparseDecode(uint8_t* out, uint32_t capacity, uint32_t* outSize, const uint8_t* in,
                  uint32_t size);

// `level` is the candidate's level byte.
bool ZlibEncode(uint8_t* out, uint32_t capacity, uint32_t* outSize, const uint8_t* in,
                uint32_t size, uint8_t level);
bool ZlibDecode(uint8_t* out, uint32_t capacity, uint32_t* outSize, const uint8_t* in,
                uint32_t size);
// Window bits of a deflate stream for an input of `size` bytes.
int ZlibWindowBits(uint32_t size);
// zlib's level for a candidate level byte.
int ZlibLevel(uint8_t level);

bool Bzip2Encode(uint8_t* out, uint32_t capacity, uint32_t* outSize, const uint8_t* in,
                 uint32_t size);
bool Bzip2Decode(uint8_t* out, uint32_t capacity, uint32_t* outSize, const uint8_t* in,
                 uint32_t size);
// Whether the bzip2 stream decodes to at least `wanted` bytes; decodes it
// through a small buffer and stops there.
bool Bzip2DecodesTo(const uint8_t* in, uint32_t size, uint64_t wanted);

bool LzmaFrameEncode(uint8_t* out, uint32_t capacity, uint32_t* outSize, const uint8_t* in,
                     uint32_t size);
bool LzmaFrameDecode(uint8_t* out, uint32_t capacity, uint32_t* outSize, const uint8_t* in,
                     uint32_t size);
// Dictionary size of the LZMA encoder for an input of `size` bytes.
uint32_t LzmaDictionarySize(uint64_t size);

// Decodes the PKWARE DCL implode format; there is no encoder.
bool DclImplodeDecode(uint8_t* out, uint32_t capacity, uint32_t* outSize, const uint8_t* in,
                      uint32_t size);

}  // namespace System_TComp
