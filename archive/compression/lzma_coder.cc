// LZMA with a small framing of our own: 0x00, the 5 coder property bytes, the
// decoded size as 64-bit little-endian, then the data without an end marker.
#include <lzma/LzmaDec.h>
#include <lzma/LzmaEnc.h>

#include <cstring>

#include "archive/compression/coders.h"
#include "archive/compression/scratch_arena.h"

namespace System_TComp {
namespace {

// Comes to 14 bytes: the zero lead byte at 0, the properties at 1 to 5, the size at 6 to 13, then
// the LZMA data from 14.
constexpr uint32_t kFrameHeaderSize = 1 + LZMA_PROPS_SIZE + 8;
constexpr uint32_t kDictionaryStop = 32u << 20;

// The allocator argument is ignored. The block comes from the calling thread's arena, so it must
// be freed on that same thread, where the arena can recognise it.
void* HookAlloc(void*, size_t size) {
  ScratchArena* arena = ScratchArena::ForCurrentThread();
  return arena ? arena->Allocate(size) : nullptr;
}

void HookFree(void*, void* address) {
  if (!address) return;
  if (ScratchArena* arena = ScratchArena::ForCurrentThread()) arena->Free(address);
}

// The SDK's allocator hooks, process-wide and fixed before first use.
ISzAlloc g_arenaAlloc = {HookAlloc, HookFree};

// Forgets the blocks of the thread's previous operation, so it must run before the SDK allocates
// and not while an encoder is alive.
bool ResetArena() {
  ScratchArena* arena = ScratchArena::ForCurrentThread();
  if (!arena) return false;
  arena->Reset();
  return true;
}

}  // namespace

// Doubles once per significant bit of the size, which gives the next power of two above it: 1000
// has 10 bits and gives 1024, while 1024 has 11 and gives 2048. Doubling stops at the first value
// above 32 MB, so 64 MB is the largest result.
uint32_t LzmaDictionarySize(uint64_t size) {
  uint64_t dictionary = 1;
  for (uint64_t rest = size; rest != 0; rest >>= 1) {
    dictionary <<= 1;
    if (dictionary > kDictionaryStop) break;
  }
  return static_cast<uint32_t>(dictionary);
}

bool LzmaFrameEncode(uint8_t* out, uint32_t capacity, uint32_t* outSize, const uint8_t* in,
                     uint32_t size) {
  if (capacity <= kFrameHeaderSize || !ResetArena()) return false;
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.algo = 2;
  props.dictSize = LzmaDictionarySize(size);
  props.fb = 64;
  CLzmaEncHandle encoder = LzmaEnc_Create(&g_arenaAlloc);
  if (!encoder) return false;
  bool ok = false;
  SizeT propsSize = LZMA_PROPS_SIZE;
  if (LzmaEnc_SetProps(encoder, &props) == SZ_OK &&
      LzmaEnc_WriteProperties(encoder, out + 1, &propsSize) == SZ_OK &&
      propsSize == LZMA_PROPS_SIZE) {
    out[0] = 0;
    for (int i = 0; i < 8; ++i)
      out[1 + LZMA_PROPS_SIZE + i] = static_cast<uint8_t>(uint64_t(size) >> (8 * i));
    // Holds the room left for data on entry to the encoder and the bytes written afterwards.
    SizeT produced = capacity - kFrameHeaderSize;
    if (LzmaEnc_MemEncode(encoder, out + kFrameHeaderSize, &produced, in, size, 0, nullptr,
                          &g_arenaAlloc, &g_arenaAlloc) == SZ_OK) {
      *outSize = static_cast<uint32_t>(produced + kFrameHeaderSize);
      ok = true;
    }
  }
  // Runs whether encoding succeeded or not, because blocks that fell back to the heap are not
  // released by a later arena reset.
  LzmaEnc_Destroy(encoder, &g_arenaAlloc, &g_arenaAlloc);
  return ok;
}

bool LzmaFrameDecode(uint8_t* out, uint32_t capacity, uint32_t* outSize, const uint8_t* in,
                     uint32_t size) {
  if (size <= kFrameHeaderSize - 1 || in[0] != 0 || !ResetArena()) return false;
  CLzmaProps props;
  if (LzmaProps_Decode(&props, in + 1, LZMA_PROPS_SIZE) != SZ_OK) return false;
  // The output buffer serves as the dictionary; only the probability model
  // is allocated (from the arena).
  SizeT produced = capacity;
  // Cannot wrap, since the first check leaves at least the 14 header bytes.
  SizeT consumed = size - kFrameHeaderSize;
  ELzmaStatus status;
  SRes code = ::LzmaDecode(out, &produced, in + kFrameHeaderSize, &consumed, in + 1,
                           LZMA_PROPS_SIZE, LZMA_FINISH_ANY, &status, &g_arenaAlloc);
  if (code != SZ_OK) return false;
  *outSize = static_cast<uint32_t>(produced);
  return true;
}

}  // namespace System_TComp
