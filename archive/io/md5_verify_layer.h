// Layer 0x4000: checks a member's stored bytes chunk by chunk against the
// MD5 table that follows them in the archive (16 bytes per started chunk of
// the stored size), and writes that table for members written through it.
//
// The layer tops a member's MD5 view: a second stream record on the stack of
// mask 0x4000 whose plain IOHandler reads the archive file at the member's
// offset. The member's own handler reads its stored bytes through the view,
// at archive offsets; the layer subtracts the member's offset once and the
// view's handler adds it back once. Physical spans are asked for in offsets
// relative to the member's stored bytes.
//
// A view belongs to its member stream and is used by one thread at a time.
#pragma once

#include <cstdint>

#include "archive/io/io_stack.h"
#include "core/memory/dynamic_buffer.h"

namespace Korvath {
namespace Tavrak {
class TvkErrorHandler;
}
}  // namespace Korvath

namespace System_Tavrak {

constexpr uint32_t kMd5EntrySize = 16;

// Error code of the layer's records (source 4).
constexpr uint32_t kErrorMd5Chunk = 1006;

struct MD5VerifyData {
  enum Kind { kPastEnd, kWholeMember, kInsideOneChunk, kAcrossChunks };

  Korvath::Util::DynamicBuffer table;    // 16 bytes of MD5 per chunk
  Korvath::Util::DynamicBuffer scratch;  // one chunk
  void* buffer;                          // the current request's
  uint32_t count;
  int32_t chunkSize;
  uint64_t dataSize;
  uint64_t chunkCount;
  uint64_t base;  // the member's offset in the archive
  uint8_t startsInside, endsInside, lastShort;
  IOStreamRecord* record;  // the view
  uint8_t writeMode;
  uint64_t writtenEnd;
  uint8_t tableLoaded;

  // Reads `count` stored bytes at `offset` (relative to the member's data)
  // into `buffer`, checking every chunk they touch; `kind` and
  // `requestOffset` only go into error records. On failure the buffer's
  // `count` bytes are cleared, so that no unchecked byte reaches a caller.
  bool ValidateRead(void* buffer, uint64_t offset, uint32_t count, int32_t kind,
                    int64_t requestOffset);
  // Sorts a request; sets startsInside, endsInside and lastShort.
  Kind Classify(uint64_t offset, uint32_t count);
  // Compares the MD5 of a chunk with its table entry, asking the view's
  // error handler up to three times for a fresh copy. `*reread` tells
  // whether the handler replaced the bytes.
  bool ValidateBlock(uint8_t* chunk, uint64_t index, uint32_t length, bool* reread);

  // Write mode: hashes [offset, offset + count) into the table and writes
  // the bytes below.
  bool Write(const uint8_t* bytes, uint64_t offset, uint32_t count);

  uint32_t ChunkLength(uint64_t index) const;
  bool LoadTable(int32_t kind, int64_t requestOffset);
  bool ReadStored(void* into, uint64_t offset, uint32_t count);
  bool WriteStored(const void* from, uint64_t offset, uint32_t count);
  bool EnsureScratch();
  bool GrowTable(uint64_t newDataSize);
  bool HashRange(const uint8_t* bytes, uint64_t offset, uint32_t count);
};

// Gives `member` (an open member stream) its MD5 view over the stream its
// handler reads, with chunks of `rawChunkSize` bytes; `requestFlags` are the
// member open's (0x4: the view writes the table). A member without a handler
// gets a plain IOHandler over its archive's file. False when the view cannot
// be opened; the member is then unchanged. The member's stream owns the view.
bool AttachMD5View(IOStreamRecord* member, uint32_t rawChunkSize, int32_t requestFlags = 0);

// Makes and frees the error handler of each new view. The default gives the
// base handler with the no-repair setting on, repair on demand otherwise.
// Set before views are opened; not synchronised.
struct MD5ViewErrorHandlers {
  Korvath::Tavrak::TvkErrorHandler* (*create)(IOStreamRecord* view);
  void (*destroy)(Korvath::Tavrak::TvkErrorHandler* handler);
};
MD5ViewErrorHandlers& GetMD5ViewErrorHandlers();

}  // namespace System_Tavrak
