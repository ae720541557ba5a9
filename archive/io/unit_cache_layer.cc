/*
 * Caches a few aligned units of a stream between its callers and the layers below. Reads and
 * writes that do not cover whole units go through the cache, while runs of whole units go straight
 * down. UnitOpen attaches the state to the stream record and the other operations use it from
 * there. Two lengths are kept: size is what callers see, and flushedEnd is how far the layer below
 * is known to hold data. Unwritten units must be flushed before their buffers are reused, freed or
 * bypassed by a read, and the functions keep that order.
 */
#include "archive/io/unit_cache_layer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "archive/base/memory.h"
#include "archive/io/io_layers.h"
#include "core/file/thread_error_state.h"

namespace System_Tavrak {
namespace {

// Marks an entry that holds no unit. The value also serves as an end beyond the real units in
// FlushAll.
constexpr uint64_t kEmpty = UINT64_MAX;
constexpr int kEntries = 4;

IOAlignUnit* State(IORequest* r) { return static_cast<IOAlignUnit*>(r->stream->unitCache); }

// Rounds down to the start of the unit, counting from base. With base 0 and units of 4096 bytes,
// offset 5000 gives 4096.
uint64_t UnitOf(const IOAlignUnit* u, uint64_t offset) {
  return u->base + (offset - u->base) / u->unitSize * u->unitSize;
}

// Sends a fresh request down, leaving the caller's own request untouched. The count is both input
// and output: on success it becomes the amount moved, and on failure it keeps its old value.
bool Below(LayerDescriptor* d, IOStreamRecord* record, int32_t code, void* buffer, uint64_t offset,
           uint32_t* count) {
  IORequest below = {};
  below.code = code;
  below.stream = record;
  below.buffer = buffer;
  below.offset = static_cast<int64_t>(offset);
  below.count = *count;
  if (!PassDown(d, &below)) return false;
  *count = below.count;
  return true;
}

// Reads [offset, offset + count) from below; bytes past what the layer
// below holds are zero.
bool ReadBelow(LayerDescriptor* d, IOStreamRecord* record, uint8_t* buffer, uint64_t offset,
               uint32_t count) {
  uint32_t got = count;
  if (count && !Below(d, record, AIO_READ, buffer, offset, &got)) return false;
  if (got < count) std::memset(buffer + got, 0, count - got);
  return true;
}

// Drops the contents without writing them, so callers flush first. The entries are reset too,
// since their buffers pointed into the freed pool. A later EnsurePool can build it again.
void FreePool(IOAlignUnit* u) {
  Korvath::Tavrak::Free(u->poolRaw);
  u->poolRaw = nullptr;
  u->pool = nullptr;
  for (IOAlignUnitEntry& e : u->entries) e = {kEmpty, 0, nullptr};
}

bool EnsurePool(IOAlignUnit* u) {
  if (u->pool) return true;
  // The extra alignment - 1 bytes leave room to round the start up. With alignment 16, a block at
  // 0x1003 gives a pool at 0x1010. The mask works only for a power of two.
  size_t bytes = size_t(u->poolAlignment) - 1 + size_t(u->unitSize) * kEntries;
  u->poolRaw = Korvath::Tavrak::Allocate(bytes);
  if (!u->poolRaw) return false;
  u->pool =
      reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(u->poolRaw) + u->poolAlignment - 1) &
                                 ~uintptr_t(u->poolAlignment - 1));
  for (int i = 0; i < kEntries; ++i) u->entries[i] = {kEmpty, 0, u->pool + size_t(i) * u->unitSize};
  return true;
}

// Writes one changed unit down and marks it clean. Clean and empty entries succeed without a
// write.
bool FlushEntry(LayerDescriptor* d, IOStreamRecord* record, IOAlignUnit* u, IOAlignUnitEntry* e) {
  if (!e->dirty || e->unitOffset == kEmpty) return true;
  // The last unit may be partly filled. With size 10000 and units of 4096, the unit at 8192 has
  // 1808 bytes left, and trimLast writes just those. Otherwise the rest is zeroed and the whole
  // unit is written.
  uint64_t left = u->size > e->unitOffset ? u->size - e->unitOffset : 0;
  uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(u->unitSize, left));
  if (!u->trimLast) {
    std::memset(e->buffer + length, 0, u->unitSize - length);
    length = u->unitSize;
  }
  uint32_t written = length;
  if (length &&
      (!Below(d, record, AIO_WRITE, e->buffer, e->unitOffset, &written) || written != length))
    return false;  // stays dirty
  u->flushedEnd = std::max(u->flushedEnd, e->unitOffset + written);
  e->dirty = 0;
  return true;
}

// Flushes the dirty entries that overlap [start, end), or all of them, in
// ascending unit order so that writes reach the layer below in order.
bool FlushRange(LayerDescriptor* d, IOStreamRecord* record, IOAlignUnit* u, uint64_t start,
                uint64_t end) {
  IOAlignUnitEntry* order[kEntries];
  int n = 0;
  for (IOAlignUnitEntry& e : u->entries)
    if (e.dirty && e.unitOffset != kEmpty && e.unitOffset < end &&
        e.unitOffset + u->unitSize > start)
      order[n++] = &e;
  // An insertion sort, enough for at most four entries. Entries sit in order of use, not of
  // offset.
  for (int i = 1; i < n; ++i)
    for (int j = i; j > 0 && order[j]->unitOffset < order[j - 1]->unitOffset; --j)
      std::swap(order[j], order[j - 1]);
  bool ok = true;
  // The flush comes before ok in the expression, so the remaining units are still tried after one
  // fails.
  for (int i = 0; i < n; ++i) ok = FlushEntry(d, record, u, order[i]) && ok;
  return ok;
}

bool FlushAll(LayerDescriptor* d, IOStreamRecord* record, IOAlignUnit* u) {
  return FlushRange(d, record, u, 0, kEmpty);
}

// Keeps the most recently used unit at index 0, so the last entry is the one to replace. The
// buffer pointer moves with its entry, so an index does not tell which part of the pool is used.
void MoveToFront(IOAlignUnit* u, int index) {
  IOAlignUnitEntry e = u->entries[index];
  for (int i = index; i > 0; --i) u->entries[i] = u->entries[i - 1];
  u->entries[0] = e;
}

// Returns the cached copy of a unit, loading it if needed, or null on failure. The pointer holds
// until a later call reuses that buffer for another unit.
uint8_t* GetUnit(LayerDescriptor* d, IOStreamRecord* record, IOAlignUnit* u, uint64_t unitOffset,
                 bool forWrite) {
  if (!EnsurePool(u)) return nullptr;
  int index = -1;
  for (int i = 0; i < kEntries; ++i)
    if (u->entries[i].unitOffset == unitOffset) index = i;
  if (index < 0) {
    index = kEntries - 1;
    IOAlignUnitEntry* e = &u->entries[index];
    // If the old unit cannot be written, it stays in place with its data and the request fails.
    if (!FlushEntry(d, record, u, e)) return nullptr;
    // Marked empty before the load, so a failed read does not leave a half-filled buffer under a
    // real offset.
    e->unitOffset = kEmpty;
    e->dirty = 0;
    uint32_t length = u->unitSize;
    // Bytes past flushedEnd do not exist below and are zeroed instead of read. With flushedEnd
    // 5000, the unit at 4096 reads 904 bytes.
    if (unitOffset + u->unitSize > u->flushedEnd)
      length = u->flushedEnd > unitOffset ? static_cast<uint32_t>(u->flushedEnd - unitOffset) : 0;
    if (!ReadBelow(d, record, e->buffer, unitOffset, length)) return nullptr;
    std::memset(e->buffer + length, 0, u->unitSize - length);
    e->unitOffset = unitOffset;
  }
  MoveToFront(u, index);
  if (forWrite) u->entries[0].dirty = 1;
  return u->entries[0].buffer;
}

// The layers below open first because the size is asked of them. If the allocation or the size
// query fails, they are closed again, so a failed open leaves nothing open.
bool UnitOpen(LayerDescriptor* d, IORequest* r) {
  if (!PassDown(d, r)) return false;
  IORequest size = {};
  size.code = AIO_GET_SIZE;
  size.stream = r->stream;
  void* raw = Korvath::Tavrak::Allocate(sizeof(IOAlignUnit));
  if (!raw || !PassDown(d, &size)) {
    Korvath::Tavrak::Free(raw);
    IORequest close = {};
    close.code = AIO_CLOSE;
    close.stream = r->stream;
    PassDown(d, &close);
    return false;
  }
  auto* u = new (raw) IOAlignUnit();
  u->base = 0;
  // The size request returns its answer in the offset field. At this point nothing is cached, so
  // both lengths are equal.
  u->size = u->flushedEnd = static_cast<uint64_t>(size.offset);
  u->unitSize = kUnitSize;
  u->wholeUnits = 1;
  u->trimLast = 1;
  u->poolAlignment = kUnitPoolAlignment;
  u->writeThrough = 1;
  for (IOAlignUnitEntry& e : u->entries) e = {kEmpty, 0, nullptr};
  r->stream->unitCache = u;
  return true;
}

bool UnitClose(LayerDescriptor* d, IORequest* r) {
  IOAlignUnit* u = State(r);
  bool flushed = true;
  if (u) {
    // The flush has to come before the close is passed down, as it still writes through those
    // layers.
    flushed = FlushAll(d, r->stream, u);
    FreePool(u);
    Korvath::Tavrak::Free(u);
    r->stream->unitCache = nullptr;
  }
  // The layers below are closed even after a failed flush; the close then
  // reports the lost data.
  bool closed = PassDown(d, r);
  return flushed && closed;
}

// Serves a read in up to three parts: the rest of a first partial unit from the cache, whole units
// directly into the caller's buffer, and a partial last unit from the cache. With units of 4096
// and size 20000, reading 5000 to 13000 takes 3192 bytes, then 4096 directly, then 712.
bool UnitRead(LayerDescriptor* d, IORequest* r) {
  IOAlignUnit* u = State(r);
  if (r->offset < 0 || static_cast<uint64_t>(r->offset) < u->base ||
      static_cast<uint64_t>(r->offset) > u->size) {
    Korvath::File::SetErrorCode(10);
    Korvath::File::PushErrorRecord(10, "IOAlignUnit::Read - Range Error",
                                   Korvath::File::ERROR_SOURCE_FILE);
    return false;
  }
  const uint64_t o = static_cast<uint64_t>(r->offset);
  // Reading exactly at the end is a success with count 0, while an offset beyond it is a range
  // error.
  if (o == u->size || r->count == 0) {
    r->count = 0;
    return true;
  }
  const uint32_t c = static_cast<uint32_t>(std::min<uint64_t>(r->count, u->size - o));
  const uint64_t end = o + c;
  auto* out = static_cast<uint8_t*>(r->buffer);
  uint64_t position = o;
  const uint64_t first = UnitOf(u, o);
  if (o != first) {
    uint8_t* unit = GetUnit(d, r->stream, u, first, false);
    if (!unit) return false;
    uint64_t take = std::min<uint64_t>(end, first + u->unitSize) - o;
    std::memcpy(out, unit + (o - first), static_cast<size_t>(take));
    position += take;
  }
  if (position < end) {
    // When the read ends on a unit boundary this equals end, so no last part is left for the
    // cache.
    const uint64_t lastUnit = UnitOf(u, end);
    // A read that reaches the end of the data can go directly to its end when the last unit is
    // stored trimmed.
    uint64_t directEnd = (end == u->size && u->trimLast) ? end : lastUnit;
    if (directEnd > position) {
      // Whatever the cache holds newer than the layer below goes down first.
      if (!FlushRange(d, r->stream, u, position, directEnd)) return false;
      if (u->wholeUnits) {
        if (!ReadBelow(d, r->stream, out + (position - o), position,
                       static_cast<uint32_t>(directEnd - position)))
          return false;
      } else {
        for (uint64_t p = position; p < directEnd; p += u->unitSize) {
          uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(u->unitSize, directEnd - p));
          if (!ReadBelow(d, r->stream, out + (p - o), p, n)) return false;
        }
      }
      position = directEnd;
    }
    if (position < end) {
      uint8_t* unit = GetUnit(d, r->stream, u, lastUnit, false);
      if (!unit) return false;
      // The position is at the start of the last unit here, so the copy begins at the unit's first
      // byte.
      std::memcpy(out + (position - o), unit, static_cast<size_t>(end - position));
    }
  }
  r->count = c;
  return true;
}

// Splits a write the same way: partial units are changed in the cache and whole ones go down at
// once. With units of 4096, writing 10000 bytes at 5000 caches 3192, writes 4096 directly at 8192
// and caches the last 2712.
bool UnitWrite(LayerDescriptor* d, IORequest* r) {
  IOAlignUnit* u = State(r);
  if (r->offset < 0 || static_cast<uint64_t>(r->offset) < u->base) return false;
  const uint64_t o = static_cast<uint64_t>(r->offset);
  const uint64_t end = o + r->count;
  const auto* in = static_cast<const uint8_t*>(r->buffer);
  uint64_t position = o;
  while (position < end) {
    const uint64_t unitStart = UnitOf(u, position);
    if (position == unitStart && end - position >= u->unitSize) {
      const uint64_t runEnd = position + (end - position) / u->unitSize * u->unitSize;
      // The run replaces these units completely, so their cached copies are dropped, even changed
      // ones. Flushing one later would put old bytes over the new. The buffers stay with their
      // entries for reuse.
      for (IOAlignUnitEntry& e : u->entries)
        if (e.unitOffset != kEmpty && e.unitOffset >= position && e.unitOffset < runEnd)
          e = {kEmpty, 0, e.buffer};
      if (!u->writeThrough && !FlushAll(d, r->stream, u)) return false;
      for (uint64_t p = position; p < runEnd;) {
        uint32_t n = u->wholeUnits ? static_cast<uint32_t>(runEnd - p) : u->unitSize;
        uint32_t written = n;
        if (!Below(d, r->stream, AIO_WRITE, const_cast<uint8_t*>(in + (p - o)), p, &written) ||
            written != n)
          return false;
        p += n;
      }
      u->size = std::max(u->size, runEnd);
      u->flushedEnd = std::max(u->flushedEnd, runEnd);
      position = runEnd;
    } else {
      // The unit is loaded before the copy, so the bytes around the written part are kept.
      uint8_t* unit = GetUnit(d, r->stream, u, unitStart, true);
      if (!unit) return false;
      uint64_t take = std::min<uint64_t>(end, unitStart + u->unitSize) - position;
      std::memcpy(unit + (position - unitStart), in + (position - o), static_cast<size_t>(take));
      position += take;
      // FlushEntry trims to size, so the size must grow before this unit is flushed, or its new
      // end would be cut off.
      u->size = std::max(u->size, position);
    }
  }
  return true;
}

bool UnitFlush(LayerDescriptor* d, IORequest* r) {
  bool flushed = FlushAll(d, r->stream, State(r));
  // The request goes down even if a unit could not be written, and either failure is reported.
  return PassDown(d, r) && flushed;
}

// Answered from the cached size, because unflushed writes may reach past what the layers below
// would report.
bool UnitGetSize(LayerDescriptor*, IORequest* r) {
  r->offset = static_cast<int64_t>(State(r)->size);
  return true;
}

bool UnitSetSize(LayerDescriptor* d, IORequest* r) {
  IOAlignUnit* u = State(r);
  if (r->offset < 0) return false;
  const uint64_t size = static_cast<uint64_t>(r->offset);
  // Units wholly past the new size are dropped, and the one across it is zeroed from there on.
  // With size 5000 and units of 4096, the unit at 4096 keeps 904 bytes. Otherwise, old bytes would
  // reappear if the stream grew again.
  for (IOAlignUnitEntry& e : u->entries) {
    if (e.unitOffset == kEmpty) continue;
    if (e.unitOffset >= size) {
      e = {kEmpty, 0, e.buffer};
    } else if (e.unitOffset + u->unitSize > size) {
      std::memset(e.buffer + (size - e.unitOffset), 0,
                  static_cast<size_t>(e.unitOffset + u->unitSize - size));
    }
  }
  u->size = size;
  // Growing does not raise this mark, so units loaded from the added range are zero without
  // reading below.
  u->flushedEnd = std::min(u->flushedEnd, size);
  return PassDown(d, r);
}

bool UnitDiscard(LayerDescriptor* d, IORequest* r) {
  IOAlignUnit* u = State(r);
  // Dirty units are written first: discarding them would lose data.
  if (!FlushAll(d, r->stream, u)) return false;
  // Only the pool goes. The state and its lengths stay, and the next cached access allocates the
  // pool again.
  FreePool(u);
  PassDown(d, r);
  return true;
}

// The functions are found by their position in the list, so the order matters. Null marks
// operations this layer does not handle itself.
const LayerDescriptor kUnitCache = {
    LAYER_UNIT_CACHE,
    nullptr,
    {UnitOpen, UnitClose, UnitRead, UnitWrite, UnitFlush, UnitGetSize, UnitSetSize, nullptr,
     nullptr, UnitDiscard, nullptr},
};

}  // namespace

const LayerDescriptor& UnitCacheLayerTemplate() { return kUnitCache; }

}  // namespace System_Tavrak
