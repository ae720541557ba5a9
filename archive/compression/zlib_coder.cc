/*
 * Packs and unpacks whole buffers as zlib streams. Both directions first point the stream's
 * allocator at the current thread's scratch arena, then make one zlib call with Z_FINISH and
 * report a size only if the stream reached its end. A thread without an arena gets false.
 */
#include <zlib.h>

#include "archive/compression/coders.h"
#include "archive/compression/scratch_arena.h"
#include "archive/compression/methods.h"

namespace System_TComp {
namespace {

voidpf ArenaAlloc(voidpf opaque, uInt items, uInt size) {
  // The test divides because a 32-bit product could wrap before it was compared; size 0 skips the
  // division.
  if (size != 0 && items > UINT32_MAX / size) return Z_NULL;
  return static_cast<ScratchArena*>(opaque)->Allocate(size_t(items) * size);
}

void ArenaFree(voidpf opaque, voidpf address) { static_cast<ScratchArena*>(opaque)->Free(address); }

// Must run before deflateInit2 or inflateInit, since both already allocate their state through
// zalloc.
bool UseArena(z_stream* stream) {
  ScratchArena* arena = ScratchArena::ForCurrentThread();
  if (!arena) return false;
  arena->Reset();
  stream->zalloc = ArenaAlloc;
  stream->zfree = ArenaFree;
  stream->opaque = arena;
  return true;
}

}  // namespace

int ZlibWindowBits(uint32_t size) {
  int bits = 8;
  // Picks the smallest window that covers the input, up to 15: 256 bytes give 8, 257 give 9 and
  // anything above 16384 gives 15.
  for (uint32_t limit = 256; bits < 15 && size > limit; limit <<= 1) ++bits;
  return bits;
}

int ZlibLevel(uint8_t level) {
  if (level == kLevelBest) return 9;
  if (level == kLevelFastest) return 1;
  return Z_DEFAULT_COMPRESSION;
}

bool ZlibEncode(uint8_t* out, uint32_t capacity, uint32_t* outSize, const uint8_t* in,
                uint32_t size, uint8_t level) {
  z_stream stream = {};
  if (!UseArena(&stream)) return false;
  if (deflateInit2(&stream, ZlibLevel(level), Z_DEFLATED, ZlibWindowBits(size), 8,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  stream.next_in = const_cast<Bytef*>(in);
  stream.avail_in = size;
  stream.next_out = out;
  stream.avail_out = capacity;
  int code = deflate(&stream, Z_FINISH);
  uint32_t produced = static_cast<uint32_t>(stream.total_out);
  deflateEnd(&stream);
  // When the output runs out of room, deflate returns another code, so a short buffer fails and
  // *outSize keeps its old value.
  if (code != Z_STREAM_END) return false;
  *outSize = produced;
  return true;
}

bool ZlibDecode(uint8_t* out, uint32_t capacity, uint32_t* outSize, const uint8_t* in,
                uint32_t size) {
  z_stream stream = {};
  if (!UseArena(&stream)) return false;
  // The default window accepts every window size an encoder may have used.
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(in);
  stream.avail_in = size;
  stream.next_out = out;
  stream.avail_out = capacity;
  int code = inflate(&stream, Z_FINISH);
  uint32_t produced = static_cast<uint32_t>(stream.total_out);
  inflateEnd(&stream);
  if (code != Z_STREAM_END) return false;
  *outSize = produced;
  return true;
}

}  // namespace System_TComp
