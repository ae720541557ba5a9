/*
 * Passes each write down, then reads the written units back through the layers below and compares
 * Adler-32 sums. Open hangs the state on the stream once the layers below have opened and reported
 * a size; Write, GetSize and SetSize work on it, and Close frees it. A unit's pending bit is set
 * before its read-back and cleared by a match or by a size change, so a failed unit stays marked.
 * Without state, requests just pass down.
 */
#include "archive/io/unit_checksum_layer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "archive/base/memory.h"
#include "archive/io/io_layers.h"

namespace System_Tavrak {
namespace {

using Korvath::Tavrak::Allocate;
using Korvath::Tavrak::Free;

UnitChecksums* State(IORequest* r) { return static_cast<UnitChecksums*>(r->stream->verifyState); }

// Starts from 0, not zlib's usual 1, so these sums differ from standard Adler-32 values; both
// sides of a comparison must come from here.
uint32_t Adler(const uint8_t* data, uint32_t length) {
  return static_cast<uint32_t>(adler32(0, data, length));
}

// Unit 33 is bit 0x40000000 of group 1.
uint32_t Bit(uint64_t index) { return 0x80000000u >> (index % 32); }

void FreeState(UnitChecksums* u) {
  if (!u) return;
  Free(u->groups);
  Free(u->readBackRaw);
  Free(u);
}

// Makes room for unit `index`, doubling the group array as needed.
bool EnsureGroup(UnitChecksums* u, uint64_t index) {
  const uint64_t group = index / 32;
  if (group < u->groupCount) return true;
  // Unit 100 lies in group 3, so an empty array grows through 1 and 2 to 4 groups.
  uint64_t count = u->groupCount ? u->groupCount : 1;
  while (count <= group) count *= 2;
  if (count > UINT32_MAX / sizeof(UnitChecksumGroup)) return false;
  auto* groups = static_cast<UnitChecksumGroup*>(Allocate(sizeof(UnitChecksumGroup) * count));
  if (!groups) return false;
  std::memset(groups, 0, sizeof(UnitChecksumGroup) * count);
  if (u->groups) std::memcpy(groups, u->groups, sizeof(UnitChecksumGroup) * u->groupCount);
  // The old array goes only after the copy, so a failed allocation leaves the state intact.
  Free(u->groups);
  u->groups = groups;
  u->groupCount = static_cast<uint32_t>(count);
  return true;
}

bool EnsureReadBack(UnitChecksums* u) {
  if (u->readBack) return true;
  // The spare 4095 bytes leave room to round up: raw 0x10010 gives readBack 0x11000. Only
  // readBackRaw may be freed.
  u->readBackRaw = Allocate(size_t(u->unitSize) + kReadBackAlignment - 1);
  if (!u->readBackRaw) return false;
  u->readBack = reinterpret_cast<uint8_t*>(
      (reinterpret_cast<uintptr_t>(u->readBackRaw) + kReadBackAlignment - 1) &
      ~uintptr_t(kReadBackAlignment - 1));
  return true;
}

bool Close(LayerDescriptor* d, IORequest* r) {
  FreeState(State(r));
  r->stream->verifyState = nullptr;
  return PassDown(d, r);
}

bool Open(LayerDescriptor* d, IORequest* r) {
  if (!PassDown(d, r)) return false;
  IORequest size = {};
  size.code = AIO_GET_SIZE;
  size.stream = r->stream;
  // An offset of -1 means the size is unknown, and Write cannot judge partial units without it.
  bool known = PassDown(d, &size) && static_cast<uint64_t>(size.offset) != UINT64_MAX;
  auto* u = known ? static_cast<UnitChecksums*>(Allocate(sizeof(UnitChecksums))) : nullptr;
  if (!u) {
    // What the layers below opened is closed again.
    IORequest close = {};
    close.code = AIO_CLOSE;
    close.stream = r->stream;
    PassDown(d, &close);
    return false;
  }
  std::memset(u, 0, sizeof *u);
  u->unitSize = kVerifyUnitSize;
  u->size = static_cast<uint64_t>(size.offset);
  r->stream->verifyState = u;
  return true;
}

bool Write(LayerDescriptor* d, IORequest* r) {
  UnitChecksums* u = State(r);
  if (!u) return PassDown(d, r);
  if (r->offset < 0) return false;
  const uint64_t offset = static_cast<uint64_t>(r->offset);
  // Kept apart because the layers below may change r->count; a short write then fails.
  const uint64_t count = r->count;
  if (offset < u->base || (offset - u->base) % u->unitSize) return false;
  const uint64_t end = offset + count;
  // A write ending inside the file must be whole units, as its sum would not cover the rest of the
  // last one. One reaching the end may stop mid-unit and sets the size that bounds the read-back.
  if (end < u->size) {
    if (count % u->unitSize) return false;
  } else {
    u->size = end;
  }
  if (!PassDown(d, r)) return false;
  if (r->count != count) return false;
  if (count && !EnsureReadBack(u)) return false;
  const auto* bytes = static_cast<const uint8_t*>(r->buffer);
  for (uint64_t at = 0; at < count; at += u->unitSize) {
    const uint64_t unitStart = offset + at;
    const uint64_t index = (unitStart - u->base) / u->unitSize;
    const uint32_t written = static_cast<uint32_t>(std::min<uint64_t>(u->unitSize, count - at));
    const uint32_t sum = Adler(bytes + at, written);
    if (!EnsureGroup(u, index)) return false;
    // Taken after EnsureGroup, which may move the array.
    UnitChecksumGroup& g = u->groups[index / 32];
    g.pending |= Bit(index);
    g.sums[index % 32] = sum;
    IORequest back = {};
    back.code = AIO_READ;
    back.stream = r->stream;
    back.buffer = u->readBack;
    back.offset = static_cast<int64_t>(unitStart);
    back.count = static_cast<uint32_t>(std::min<uint64_t>(u->unitSize, u->size - unitStart));
    // The layer has no read of its own: its read slot holds the first one
    // below.
    if (!CallSlot(d, &back) || Adler(u->readBack, back.count) != sum) return false;
    g.pending &= ~Bit(index);
  }
  return true;
}

bool GetSize(LayerDescriptor* d, IORequest* r) {
  UnitChecksums* u = State(r);
  if (!u) return PassDown(d, r);
  r->offset = static_cast<int64_t>(u->size);
  return true;
}

bool SetSize(LayerDescriptor* d, IORequest* r) {
  UnitChecksums* u = State(r);
  if (!u) return PassDown(d, r);
  if (r->offset < 0) return false;
  const uint64_t size = static_cast<uint64_t>(r->offset);
  // An unchanged size leaves pending units pending.
  if (size == u->size) return true;
  // Units at and after the new end have nothing left to verify.
  const uint64_t first = size > u->base ? (size - u->base) / u->unitSize : 0;
  // Cutting to 1.5 MB gives first = 1: unit 0 keeps its bit, unit 1 onwards lose theirs.
  for (uint64_t i = first; i / 32 < u->groupCount; ++i) u->groups[i / 32].pending &= ~Bit(i);
  u->size = size;
  return PassDown(d, r);
}

const LayerDescriptor kUnitVerify = {
    LAYER_UNIT_VERIFY,
    nullptr,
    {Open, Close, nullptr, Write, nullptr, GetSize, SetSize, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Null state or a unit past the allocated groups counts as not pending.
bool UnitPending(const UnitChecksums* u, uint64_t index) {
  return u && index / 32 < u->groupCount && (u->groups[index / 32].pending & Bit(index));
}

const LayerDescriptor& UnitVerifyLayerTemplate() { return kUnitVerify; }

}  // namespace System_Tavrak
