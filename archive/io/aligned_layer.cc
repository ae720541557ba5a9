/*
 * Turns reads and writes of any position and length into sector-aligned requests for the layers
 * below. Opening passes down first and then hangs an AlignedIOState on the stream record; reads,
 * writes and size requests need that state, and closing frees it. Unaligned transfers share the
 * one bounce block of the stream, so two of them must not run on it at once. The logical size in
 * the state, not the padded size on disk, answers size requests and decides the trim at close.
 */
#include "archive/io/aligned_layer.h"

#include <cstring>

#include "archive/base/memory.h"
#include "archive/io/io_layers.h"
#include "core/file/file.h"
#include "core/string/utf.h"

namespace System_Tavrak {
namespace {

// Must stay a multiple of every accepted sector size, up to 65536, so that a rounded-up piece
// still fits the bounce block.
constexpr uint32_t kPieceSize = 1 << 20;
// For an unknown sector size: 64 KB alignment also satisfies every smaller power of two.
constexpr uint32_t kFallbackMask = 0xFFFF;
constexpr uint64_t kSizeLimit = 1ull << 32;
// Write, share read, share write, open existing: for the trim at close.
constexpr uint32_t kTrimOpenFlags = 0x100E;

uint32_t DefaultSectorSize(const char* path) {
  wchar_t wide[1024];
  wchar_t volume[1024];
  if (Korvath::String::Utf8ToUtf16(wide, 1024, path) <= 0) return 0;
  if (!GetVolumePathNameW(wide, volume, 1024)) return 0;
  DWORD sectorsPerCluster, bytesPerSector, freeClusters, clusters;
  if (!GetDiskFreeSpaceW(volume, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters))
    return 0;
  return bytesPerSector;
}

SectorSizeQuery g_query = &DefaultSectorSize;

AlignedIOState* State(IORequest* r) { return static_cast<AlignedIOState*>(r->stream->alignState); }

// A low bit set in any of the three values survives the OR, so one mask test covers them all.
bool Aligned(const AlignedIOState* s, const void* buffer, uint64_t offset, uint32_t count) {
  return ((reinterpret_cast<uintptr_t>(buffer) | count | offset) & s->mask) == 0;
}

// With a mask of 511, 588 becomes 1024 and 1024 stays 1024.
uint32_t RoundUp(const AlignedIOState* s, uint64_t n) {
  return static_cast<uint32_t>((n + s->mask) & ~uint64_t(s->mask));
}

// Reads `length` bytes at the aligned `offset` into the bounce block; the
// bytes not read (past the end of the file) are zero. The count read, or -1.
int64_t ReadBounce(LayerDescriptor* d, IORequest* r, AlignedIOState* s, uint64_t offset,
                   uint32_t length) {
  // Works on a copy, because AlignedWrite calls this with its own write request, whose code,
  // buffer and offset must survive.
  IORequest below = *r;
  below.code = AIO_READ;
  below.buffer = s->bounce;
  below.offset = static_cast<int64_t>(offset);
  below.count = length;
  if (!PassDown(d, &below)) return -1;
  if (below.count < length) std::memset(s->bounce + below.count, 0, length - below.count);
  return below.count;
}

void FreeState(IOStreamRecord* record) {
  auto* s = static_cast<AlignedIOState*>(record->alignState);
  record->alignState = nullptr;
  if (!s) return;
  Korvath::Tavrak::Free(s->bounceRaw);
  Korvath::Tavrak::Free(s);
}

bool CloseBelow(LayerDescriptor* d, IOStreamRecord* record) {
  IORequest close = {};
  close.code = AIO_CLOSE;
  close.stream = record;
  return PassDown(d, &close);
}

bool AlignedOpen(LayerDescriptor* d, IORequest* r) {
  if (!PassDown(d, r)) return false;
  IORequest size = {};
  size.code = AIO_GET_SIZE;
  size.stream = r->stream;
  auto* s = static_cast<AlignedIOState*>(Korvath::Tavrak::Allocate(sizeof(AlignedIOState)));
  // The lower stream is already open here, so each failure from now on has to close it again.
  if (!s || !PassDown(d, &size)) {
    Korvath::Tavrak::Free(s);
    CloseBelow(d, r->stream);
    return false;
  }
  const char* path = r->stream->fileStream ? r->stream->fileStream->path : r->stream->name;
  uint32_t sector = path ? g_query(path) : 0;
  // A sector of 4096 gives mask 4095; 0, 520 or anything above 65536 falls back, since the mask
  // arithmetic needs a power of two.
  s->mask =
      (sector && (sector & (sector - 1)) == 0 && sector <= 0x10000) ? sector - 1 : kFallbackMask;
  s->logicalSize = static_cast<uint64_t>(size.offset);
  // Aligning the start skips at most mask bytes, so the extra room leaves a full piece after it.
  s->bounceRaw = static_cast<uint8_t*>(Korvath::Tavrak::Allocate(size_t(s->mask) + kPieceSize));
  if (!s->bounceRaw) {
    Korvath::Tavrak::Free(s);
    CloseBelow(d, r->stream);
    return false;
  }
  s->bounce = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(s->bounceRaw) + s->mask) &
                                         ~uintptr_t(s->mask));
  r->stream->alignState = s;
  return true;
}

bool AlignedClose(LayerDescriptor* d, IORequest* r) {
  AlignedIOState* s = State(r);
  if (!s) return PassDown(d, r);
  // Size and path are copied out first, because the trim needs them after the state is freed and
  // the stream closed.
  const uint64_t logicalSize = s->logicalSize;
  FreeState(r->stream);
  uint64_t onDisk = 0;
  char path[Korvath::File::kPathBufferSize] = {};
  if (Korvath::File::StreamRecord* f = r->stream->fileStream) {
    onDisk = Korvath::File::GetStreamInfo(f)->size;
    if (f->path && std::strlen(f->path) < sizeof path) std::strcpy(path, f->path);
  }
  bool ok = PassDown(d, r);
  if (onDisk > logicalSize && path[0]) {
    Korvath::File::StreamRecord* f = nullptr;
    // The trim needs a second open, after the close below. With 512-byte sectors, 1000 logical
    // bytes may occupy 1024 on disk and are cut back to 1000.
    bool trimmed =
        Korvath::File::Open(path, kTrimOpenFlags, &f) && Korvath::File::SetSize(f, logicalSize);
    // Close stands first in the condition so that it runs even when the resize failed.
    if (f) trimmed = Korvath::File::Close(f) && trimmed;
    ok = ok && trimmed;
  }
  return ok;
}

bool AlignedRead(LayerDescriptor* d, IORequest* r) {
  AlignedIOState* s = State(r);
  if (r->offset < 0) return false;
  const uint64_t offset = static_cast<uint64_t>(r->offset);
  if (Aligned(s, r->buffer, offset, r->count)) return PassDown(d, r);
  auto* out = static_cast<uint8_t*>(r->buffer);
  uint64_t position = offset;
  uint32_t remaining = r->count, done = 0;
  while (remaining) {
    // With mask 511, 100 bytes at 1000 give start 512, skip 488 and a read of 1024 bytes, from
    // which 100 are copied at 488. A full piece ends on a sector boundary, so later pieces have
    // skip 0.
    const uint64_t start = position & ~uint64_t(s->mask);
    const uint32_t skip = static_cast<uint32_t>(position - start);
    const uint32_t piece = remaining < kPieceSize - skip ? remaining : kPieceSize - skip;
    int64_t got = ReadBounce(d, r, s, start, RoundUp(s, uint64_t(skip) + piece));
    if (got < 0) return false;
    // A read that ends inside the skipped bytes delivers nothing of the piece.
    const uint32_t available = got > skip ? static_cast<uint32_t>(got - skip) : 0;
    const uint32_t n = available < piece ? available : piece;
    std::memcpy(out + done, s->bounce + skip, n);
    done += n;
    position += n;
    remaining -= n;
    if (n < piece) break;  // end of file
  }
  r->count = done;
  return true;
}

bool AlignedWrite(LayerDescriptor* d, IORequest* r) {
  AlignedIOState* s = State(r);
  if (r->offset < 0) return false;
  const uint64_t offset = static_cast<uint64_t>(r->offset);
  const uint64_t end = offset + r->count;
  bool ok = true;
  if (Aligned(s, r->buffer, offset, r->count)) {
    ok = PassDown(d, r);
  } else {
    const auto* in = static_cast<const uint8_t*>(r->buffer);
    uint64_t position = offset;
    uint32_t remaining = r->count, done = 0;
    while (ok && remaining) {
      const uint64_t start = position & ~uint64_t(s->mask);
      const uint32_t skip = static_cast<uint32_t>(position - start);
      const uint32_t piece = remaining < kPieceSize - skip ? remaining : kPieceSize - skip;
      const uint32_t length = RoundUp(s, uint64_t(skip) + piece);
      // Edge sectors that the piece covers only in part keep their bytes.
      if ((skip || length != skip + piece) && start < s->logicalSize) {
        ok = ReadBounce(d, r, s, start, length) >= 0;
      } else {
        std::memset(s->bounce, 0, length);
      }
      if (!ok) break;
      std::memcpy(s->bounce + skip, in + done, piece);
      IORequest below = *r;
      below.buffer = s->bounce;
      below.offset = static_cast<int64_t>(start);
      below.count = length;
      ok = PassDown(d, &below) && below.count == length;
      done += piece;
      position += piece;
      remaining -= piece;
    }
  }
  // Grows to the end of the caller's data, not to the padded end, and only after the whole write
  // succeeded.
  if (ok && end > s->logicalSize) s->logicalSize = end;
  return ok;
}

bool AlignedGetSize(LayerDescriptor*, IORequest* r) {
  r->offset = static_cast<int64_t>(State(r)->logicalSize);
  return true;
}

bool AlignedSetSize(LayerDescriptor* d, IORequest* r) {
  AlignedIOState* s = State(r);
  if (r->offset < 0 || static_cast<uint64_t>(r->offset) >= kSizeLimit) return false;
  const uint64_t size = static_cast<uint64_t>(r->offset);
  IORequest below = *r;
  // The file gets the rounded size and the state the exact one: 1000 becomes 1024 on disk with
  // 512-byte sectors.
  below.offset = static_cast<int64_t>(RoundUp(s, size));
  if (!PassDown(d, &below)) return false;
  s->logicalSize = size;
  return true;
}

const LayerDescriptor kAligned = {
    LAYER_ALIGNED,
    nullptr,
    {AlignedOpen, AlignedClose, AlignedRead, AlignedWrite, nullptr, AlignedGetSize, AlignedSetSize,
     nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

void SetSectorSizeQuery(SectorSizeQuery query) { g_query = query ? query : &DefaultSectorSize; }
// Gives the raw answer, which may be 0; only AlignedOpen checks it and applies the fallback.
uint32_t QuerySectorSize(const char* path) { return g_query(path); }

const LayerDescriptor& AlignedLayerTemplate() { return kAligned; }

}  // namespace System_Tavrak
