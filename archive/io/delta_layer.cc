/*
 * Presents a member stored as a patch as the whole patched file, and gathers and places patch
 * members being written. The metadata layer reads the patch header, at open or at the first read,
 * and moves the record to a stack with the delta layer in its place. That layer keeps a DeltaData
 * on the record, which opens the member's base as a stream of its own; a base may be a patch too,
 * so these records form a chain. Reads build the result from the innermost base outwards, and a
 * close writes back what was gathered.
 */
#include "archive/io/delta_layer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/api/tfile.h"
#include "archive/base/error.h"
#include "archive/base/memory.h"
#include "archive/io/io_handler.h"
#include "archive/io/io_layers.h"
#include "archive/io/md5_verify_layer.h"
#include "archive/open/archive_record.h"
#include "archive/patch/patch.h"
#include "archive/patch/patch_format.h"
#include "archive/write/space_manager.h"
#include "core/hash/md5.h"
#include "core/util/little_endian.h"

namespace System_Tavrak {
namespace {

using Korvath::Tavrak::Allocate;
using Korvath::Tavrak::Construct;
using Korvath::Tavrak::Destroy;
using Korvath::Tavrak::Free;
using Korvath::Tavrak::RecordError;
using Korvath::Util::LoadLe32;

constexpr char kDeltaOpen[] = "System_Tavrak::delta_open";
constexpr char kReadMetadata[] = "System_Tavrak::ReadAndInitializeMetadata";
constexpr char kResolveChain[] = "System_Tavrak::DeltaData::ResolveChain";
constexpr char kDeltaRead[] = "System_Tavrak::DeltaData::Read";
constexpr char kPatchIntoBuffer[] = "System_Tavrak::DeltaData::PatchIntoBuffer";
constexpr char kPatchLevel[] = "System_Tavrak::DeltaData::PatchLevel";
constexpr char kReadSource[] = "System_Tavrak::DeltaData::ReadSource";

// Whole files are built in memory: the result, and the base and patch
// data each level needs, stay below what this 32-bit process can hand out.
constexpr uint64_t kMaxWholeFile = 0x7FFFFFFF;
// Each base is searched only in archives after its patch's, so a chain is
// never longer than the table of open archives.
constexpr uint32_t kMaxLevels = System_TFile::kArchiveSlots;

bool IsZero(const uint8_t md5[16]) {
  static const uint8_t kZero[16] = {};
  return std::memcmp(md5, kZero, 16) == 0;
}

// Whether `bytes` have the digest `md5`; an unknown (all-zero) digest
// checks nothing.
bool HasMd5(const uint8_t* bytes, uint64_t size, const uint8_t md5[16]) {
  if (IsZero(md5)) return true;
  uint8_t digest[16];
  Korvath::Hash::MD5::Digest(digest, bytes, static_cast<size_t>(size));
  return std::memcmp(digest, md5, 16) == 0;
}

// Null for a record without a delta layer, which is how the chain walks recognise a plain member.
DeltaData* DeltaOf(IOStreamRecord* record) {
  return record ? static_cast<DeltaData*>(record->delta) : nullptr;
}

// The mask a record's stack was built from: the bits of its layers, with
// 0x8000 meaning "no base-offset layer" as in every mask.
uint32_t MaskOf(const LayerDescriptor* stack) {
  // The result can be given to GetStack again. A stack that has the base-offset layer yields a
  // mask without 0x8000, one that lacks it yields a mask with 0x8000, and the unit cache bit is
  // dropped.
  const uint32_t bits = stack->bits;
  return (bits & ~(LAYER_BASE_OFFSET | LAYER_UNIT_CACHE)) |
         ((bits & LAYER_BASE_OFFSET) ? 0u : uint32_t(LAYER_BASE_OFFSET));
}

// Lets every later request of the record fail: the terminal only.
void Disable(IOStreamRecord* s) { s->stack = IOStackManager::GetStack(LAYER_BASE_OFFSET); }

// True when the archive's readers want the patch data itself instead of the file it produces.
bool RawPatches(const IOStreamRecord* s) {
  return s->archive && (s->archive->flags & kArchiveRawPatches);
}

void FreeDelta(IOStreamRecord* s) {
  DeltaData* delta = DeltaOf(s);
  if (!delta) return;
  // Detached first, so the record no longer points at the data while it is taken apart.
  s->delta = nullptr;
  Free(delta->applied);
  // The base stream may carry a DeltaData of its own, which its close frees in turn, so a whole
  // chain unwinds from here.
  CloseFile(delta->source);
  Destroy(delta);
}

// Adapter for FindChunkInFile, which takes a plain function and a context pointer.
bool ReadPatchChunk(void* context, uint64_t offset, void* destination, uint32_t length) {
  return static_cast<DeltaData*>(context)->ReadBelow(destination, offset, length);
}

// A counted handle on a record for the repair step, which takes handles.
bool Repair(IOStreamRecord* record) {
  HTFILERecord handle(record);
  return RepairMember(&handle);
}

// --- Metadata layer (0x200) ---

bool MetadataOpen(LayerDescriptor*, IORequest* r) {
  IOStreamRecord* s = r->stream;
  // On a reopen the block entry in the request is the record's own, already in place.
  if (!(r->flags & kRequestMetadataReopen)) {
    if (!r->blockEntry) return false;
    s->entry = *r->blockEntry;
  }
  // The archive references are taken once: here, and the member layer
  // keeps them when the record moves to its delta stack.
  System_TFile::ArchiveRecord* archive = s->archive;
  if (!archive || !archive->file || !TakeMemberArchives(s)) return false;
  // Without either flag the header is left unread, and the record stays on the metadata stack
  // until its first read.
  if (!(r->flags & kRequestReadMetadata) && !(archive->flags & kArchiveRawPatches)) return true;
  // On failure the layer bit tells how far it got: with LAYER_METADATA still set the stack was not
  // switched, so the references are still this layer's to release.
  if (ReadAndInitializeMetadata(s)) return true;
  // A failed move released the references with the rest.
  if (s->stack->bits & LAYER_METADATA) ReleaseMemberArchives(s);
  return false;
}

// Only reached while the header was never read: nothing below is open.
bool MetadataClose(LayerDescriptor*, IORequest* r) {
  IOStreamRecord* s = r->stream;
  // A handler can exist here although the header was not read successfully, since the MD5 view is
  // attached before the read.
  Destroy(s->handler);
  s->handler = nullptr;
  ReleaseMemberArchives(s);
  return true;
}

bool MetadataRead(LayerDescriptor*, IORequest* r) {
  IOStreamRecord* s = r->stream;
  if (!ReadAndInitializeMetadata(s)) return false;
  // The record now has another stack, so the request starts again at its top and passes through
  // the delta layer. The descriptor given to this function belongs to the old stack.
  return CallSlot(s->stack, r);
}

bool MetadataGetSize(LayerDescriptor*, IORequest* r) {
  IOStreamRecord* s = r->stream;
  if (!(s->stack->bits & LAYER_METADATA)) return CallSlot(s->stack, r);
  // Before the move the entry still holds the size of the patched file, so the size is known
  // without reading the header.
  r->offset = static_cast<int64_t>(s->entry.memberSize);
  return true;
}

const LayerDescriptor kMetadata = {
    LAYER_METADATA,
    nullptr,
    {MetadataOpen, MetadataClose, MetadataRead, nullptr, nullptr, MetadataGetSize, nullptr, nullptr,
     nullptr, nullptr, nullptr},
};

// --- Delta layer (0x400) ---

bool DeltaOpenFailed(LayerDescriptor* d, IORequest* r, bool openedBelow) {
  // Undoes a failed open. openedBelow says who holds the archive references: an opened member
  // layer gives them up when closed, while on a reopen that failed earlier they are released here.
  IOStreamRecord* s = r->stream;
  RecordError(kErrorPatchMember, "%s - error and close", kDeltaOpen);
  FreeDelta(s);
  // Only what opened below is closed: a member layer that failed its own
  // open has released what it took.
  if (openedBelow) {
    IORequest close = {};
    close.code = AIO_CLOSE;
    close.stream = s;
    PassDown(d, &close);
  } else if (r->flags & kRequestMetadataReopen) {
    ReleaseMemberArchives(s);
  }
  // Done last, after the close has gone through the old layers. The terminal's stack makes a later
  // ReadAndInitializeMetadata fail as well.
  Disable(s);
  return false;
}

bool DeltaOpen(LayerDescriptor* d, IORequest* r) {
  // Serves two cases, told apart by the buffer: the reopen from ReadAndInitializeMetadata passes
  // the patch header, while an open without one is for a member being written.
  IOStreamRecord* s = r->stream;
  const auto* header = static_cast<const uint8_t*>(r->buffer);
  if (!header || r->count < kPatchHeaderSize) {
    // A patch member being written.
    if (!PassDown(d, r)) return DeltaOpenFailed(d, r, false);
    DeltaData* delta = Construct<DeltaData>();
    if (!delta) {
      RecordError(kErrorPatchMember, "%s - stack open error", kDeltaOpen);
      return DeltaOpenFailed(d, r, true);
    }
    delta->record = s;
    // Requests started at this layer bypass the delta layer, so ReadBelow and WriteBack see stored
    // patch data.
    delta->below = d->next;
    delta->memberOffset = s->entry.offset;
    delta->writing = (r->flags & kRequestWrite) != 0;
    s->delta = delta;
    return true;
  }

  DeltaData* delta = Construct<DeltaData>();
  if (!delta) {
    RecordError(kErrorPatchMember, "%s - InitializeDeltaData error", kDeltaOpen);
    return DeltaOpenFailed(d, r, false);
  }
  s->delta = delta;
  delta->record = s;
  delta->below = d->next;
  // The size stands at byte 8 and the MD5 of the patch data at byte 12, as WriteBack lays them
  // out.
  delta->patchSize = LoadLe32(header + 8);
  std::memcpy(delta->patchMD5, header + 12, 16);
  // Taken before AdjustHandleBlockEntry, which overwrites the entry's member size with the patch
  // size.
  delta->resultSize = s->entry.memberSize;
  delta->memberOffset = s->entry.offset;
  if (!delta->AdjustHandleBlockEntry()) {
    RecordError(kErrorPatchMember, "%s - InitializeDeltaData error", kDeltaOpen);
    return DeltaOpenFailed(d, r, false);
  }
  // Sector counts are rounded up. With 4096-byte sectors a 9000-byte patch takes 3 and a 5000-byte
  // result 2, so the flag is set; equal counts leave it clear. The sum is made in 64 bits so that
  // a large patch size cannot wrap.
  const uint32_t sectorSize = s->archive->sectorSize;
  if (sectorSize && delta->patchSize >= sectorSize &&
      (delta->resultSize + sectorSize - 1) / sectorSize <
          (uint64_t(delta->patchSize) + sectorSize - 1) / sectorSize)
    r->flags |= kRequestFromDelta;

  // The member layer makes the handler of the patch data; the one that read
  // the header hands over the stream it read through (the MD5 view).
  IOHandler* previous = s->handler;
  s->handler = nullptr;
  // The record no longer points at the previous handler, so if the open below fails it has to be
  // destroyed here.
  if (!PassDown(d, r)) {
    Destroy(previous);
    return DeltaOpenFailed(d, r, false);
  }
  if (previous) {
    if (IOStreamRecord* view = previous->source()) s->handler->SetSource(view);
    Destroy(previous);
  }
  // An incomplete chain lets the open succeed with patchChainComplete
  // clear; the reads then fail without a retry.
  if (!RawPatches(s)) delta->ResolveChain(false);
  // Reached for an incomplete chain too; the result of ResolveChain is not looked at.
  return true;
}

bool DeltaClose(LayerDescriptor* d, IORequest* r) {
  DeltaData* delta = DeltaOf(r->stream);
  // Has to run while the layers below are open and the DeltaData exists. headerParsed is set by
  // Write alone, so reading streams and streams that wrote nothing have nothing to put back.
  const bool ok = !delta || !delta->headerParsed || delta->WriteBack();
  FreeDelta(r->stream);
  // The close below runs whatever WriteBack returned; its failure shows in the result.
  return PassDown(d, r) && ok;
}

bool DeltaWrite(LayerDescriptor* d, IORequest* r) {
  DeltaData* delta = DeltaOf(r->stream);
  if (!delta || !delta->writing) return PassDown(d, r);
  return delta->Write(r);
}

bool DeltaRead(LayerDescriptor* d, IORequest* r) {
  IOStreamRecord* s = r->stream;
  DeltaData* delta = DeltaOf(s);
  if (!delta || RawPatches(s)) return PassDown(d, r);
  // The open looked for the direct base; the levels beyond it are walked at the first read. After
  // a successful walk the flag spares later reads the same work.
  if (!delta->chainResolved) {
    if (!delta->ResolveChain(true)) return false;
    delta->chainResolved = 1;
  }
  return delta->Read(r);
}

bool DeltaGetSize(LayerDescriptor*, IORequest* r) {
  IOStreamRecord* s = r->stream;
  DeltaData* delta = DeltaOf(s);
  if (!delta) return false;
  // While writing, the size is what has been gathered so far, which is also the one offset Write
  // accepts next.
  if (delta->writing) {
    r->offset = static_cast<int64_t>(delta->writtenSize);
    return true;
  }
  // Matches what reads deliver: the patch data in raw mode, the patched file otherwise.
  r->offset = static_cast<int64_t>(RawPatches(s) ? delta->patchSize : delta->resultSize);
  return true;
}

const LayerDescriptor kDelta = {
    LAYER_DELTA,
    nullptr,
    {DeltaOpen, DeltaClose, DeltaRead, DeltaWrite, nullptr, DeltaGetSize, nullptr, nullptr, nullptr,
     nullptr, nullptr},
};

}  // namespace

const LayerDescriptor& MetadataLayerTemplate() { return kMetadata; }
const LayerDescriptor& DeltaLayerTemplate() { return kDelta; }

bool ReadAndInitializeMetadata(IOStreamRecord* s) {
  // May be called again after the move: a record without the metadata layer returns at once, so
  // MetadataRead and the chain walk need not know whether the header was read or whether the
  // member is a patch.
  if (!s || !s->stack) return false;
  // A record whose delta open failed stands on the terminal alone.
  if (!(s->stack->bits & LAYER_METADATA)) return s->stack->bits != 0;
  System_TFile::ArchiveRecord* archive = s->archive;
  if (!archive || !archive->file) return false;
  const uint32_t rawChunkSize = System_TFile::RawChunkSize(archive);
  // The view is attached once; a later attempt finds the handler and reuses it.
  if (rawChunkSize > 0 && !s->handler && !AttachMD5View(s, rawChunkSize)) {
    RecordError(kErrorPatchRead, "%s - fail in readFunc ", kReadMetadata);
    return false;
  }
  // Never more than the member stores.
  uint8_t header[kPatchHeaderRead];
  uint32_t count = kPatchHeaderRead;
  // Without the cap a short member's read would run into whatever follows it in the archive.
  if (s->entry.storedSize < count) count = static_cast<uint32_t>(s->entry.storedSize);
  // The two ways count differently: the handler reads from offset 0 of the member, the archive
  // stream from the member's place in the archive.
  if (s->handler) {
    if (!s->readFunction(s->handler, header, 0, &count)) {
      RecordError(kErrorPatchRead, "%s - fail in readFunc ", kReadMetadata);
      return false;
    }
  } else if (!StreamRead(archive->file->record(), header, s->entry.offset, &count)) {
    RecordError(kErrorPatchRead, "%s - fail in Read", kReadMetadata);
    return false;
  }
  // The size and MD5 of the patch data are part of the header.
  if (count < kPatchHeaderSize) {
    // count now holds what was really read, which may be less than was asked.
    RecordError(kErrorPatchRead, "%s - read incomplete %d", kReadMetadata, static_cast<int>(count));
    return false;
  }
  const uint32_t flags = LoadLe32(header + 4);
  // The first field is little-endian, so a nonzero third byte would mean a size of 65536 or more.
  if (header[2] != 0 || flags != kPatchHeaderFlags) {
    RecordError(kErrorPatchMember, "%s - meta corrupted %u %d", kReadMetadata, flags,
                static_cast<int>(LoadLe32(header)));
    return false;
  }
  // The same stack with the delta layer in place of the metadata layer.
  const uint32_t mask = (MaskOf(s->stack) & ~LAYER_METADATA) | LAYER_DELTA;
  LayerDescriptor* stack = IOStackManager::GetStack(mask);
  // The record is still on its old stack here, so MetadataOpen releases the references itself.
  if (!stack) return false;
  s->stack = stack;
  IORequest open = {};
  open.code = AIO_OPEN;
  open.stream = s;
  open.name = s->name;
  open.flags = kRequestMetadataReopen;
  open.blockEntry = &s->entry;
  // Points at a local array, which is enough because DeltaOpen copies what it needs during the
  // call.
  open.buffer = header;
  open.count = count;
  if (CallSlot(stack, &open)) return true;
  // Whichever handler the failed open left on the record, the one that read the header or a newer
  // one, is destroyed here.
  Destroy(s->handler);
  s->handler = nullptr;
  return false;
}

bool DeltaData::AdjustHandleBlockEntry() {
  // Moves the record's own entry past the header, so that for the layers below the member consists
  // of the patch data alone.
  System_TFile::BlockEntry& e = record->entry;
  if (patchSize == 0) {
    RecordError(kErrorPatchSize, "%s - m_deltaSize is 0",
                "System_Tavrak::DeltaData::AdjustHandleBlockEntry");
    return false;
  }
  // The first comparison protects the subtraction in the second from wrapping, and the third
  // protects the addition to the offset.
  if (e.storedSize < kPatchHeaderSize || e.storedSize - kPatchHeaderSize < patchSize ||
      e.offset > UINT64_MAX - kPatchHeaderSize) {
    RecordError(kErrorPatchSize, "%s - patch size %u beyond the stored %llu bytes",
                "System_Tavrak::DeltaData::AdjustHandleBlockEntry", patchSize,
                static_cast<unsigned long long>(e.storedSize));
    return false;
  }
  e.offset += kPatchHeaderSize;
  e.storedSize -= kPatchHeaderSize;
  e.memberSize = patchSize;
  return true;
}

bool DeltaData::ReadBelow(void* buffer, uint64_t offset, uint32_t count) {
  // Fills the whole request or fails, repeating after short reads. Offset 0 is the first byte
  // after the patch header, because the entry was shifted.
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    IORequest read = {};
    read.code = AIO_READ;
    read.stream = record;
    read.buffer = out;
    read.offset = static_cast<int64_t>(offset);
    read.count = count;
    // A read of nothing would loop for good, and a count above the request would wrap the
    // remainder, so both end in failure.
    if (!CallSlot(below, &read) || read.count == 0 || read.count > count) return false;
    out += read.count;
    offset += read.count;
    count -= read.count;
  }
  return true;
}

bool DeltaData::OpenSrcFile() {
  // An open base is kept, so calling this again costs nothing.
  if (source) return true;
  System_TFile::HTARCHIVE archive =
      record->archiveHandle ? record->archiveHandle : record->archive->handle;
  HTFILE file = nullptr;
  // beforeMD5 picks the version the patch was made for, which is why ResolveChain reads the MD5
  // chunk before it calls this. The lookup flag leaves out this patch's own archive, so the patch
  // does not find itself.
  if (!TFileOpenFileEx(record->name, beforeMD5, archive, System_TFile::kLookupAfterArchive,
                       &file)) {
    RecordError(kErrorPatchBase, "%s - fail to open ", "System_Tavrak::DeltaData::OpenSrcFile");
    return false;
  }
  source = file;
  return true;
}

// With walk false it stops at the direct base, which is enough for an open; with walk true it
// follows the bases down to a plain member.
bool DeltaData::ResolveChain(bool walk) {
  // Looks for digests in the patch while both are still unknown. A patch without the MD5 chunk
  // goes on without them, and PatchLevel then asks the patch object to verify its source.
  if (IsZero(beforeMD5) && IsZero(afterMD5) && patchSize >= Korvath::Patch::kPatchChunkSize) {
    uint8_t tag[4];
    uint64_t at = 0;
    if (ReadBelow(tag, 0, 4) && LoadLe32(tag) == Korvath::Patch::kTagPatch &&
        Korvath::Patch::FindChunkInFile(&ReadPatchChunk, this, patchSize, Korvath::Patch::kTagMd5,
                                        &at)) {
      uint8_t chunk[Korvath::Patch::kMd5ChunkSize];
      // The chunk must end inside the patch data: its position was found by a search and is not
      // taken on trust.
      if (at + sizeof chunk > patchSize || !ReadBelow(chunk, at, sizeof chunk)) {
        RecordError(kErrorPatchRead, "%s - MD5 chunk unreadable - %s", kResolveChain, record->name);
        record->patchChainComplete = 0;
        return false;
      }
      std::memcpy(beforeMD5, chunk + Korvath::Patch::kMd5ChunkSource, 16);
      std::memcpy(afterMD5, chunk + Korvath::Patch::kMd5ChunkTarget, 16);
    }
  }
  if (!OpenSrcFile()) {
    record->patchChainComplete = 0;
    return false;
  }
  if (!walk) return record->patchChainComplete != 0;

  IOStreamRecord* level = source->record();
  for (uint32_t depth = 1;; ++depth) {
    // For a base that is a patch this moves it to its own delta stack, and that open looks for the
    // next base. So every step makes the link the following one uses.
    bool ok = depth < kMaxLevels && ReadAndInitializeMetadata(level);
    DeltaData* next = ok ? DeltaOf(level) : nullptr;
    // For a patch on a patch on a plain file, depth 1 finds a DeltaData with a source and depth 2
    // finds none, which ends the walk.
    if (ok && !next) return true;  // a plain member ends the chain
    if (!ok || !next->source || !next->record->patchChainComplete) {
      if (ok && depth >= kMaxLevels) ok = false;
      RecordError(kErrorPatchBase, "%s - patch chain broken at level %u - %s", kResolveChain, depth,
                  record->name);
      // A break at any depth drops the direct base, and closing it lets go of the levels behind
      // it.
      CloseFile(source);
      source = nullptr;
      record->patchChainComplete = 0;
      return false;
    }
    level = next->source->record();
  }
}

bool DeltaData::Read(IORequest* r) {
  // An offset equal to the size is allowed and gives an empty read.
  if (r->offset < 0 || static_cast<uint64_t>(r->offset) > resultSize) {
    RecordError(kErrorPatchSize, "%s - offset:%lld out of range (0, %llu)", kDeltaRead,
                static_cast<long long>(r->offset), static_cast<unsigned long long>(resultSize));
    return false;
  }
  const uint64_t offset = static_cast<uint64_t>(r->offset);
  uint32_t count = r->count;
  // Trims a read across the end: 1000 bytes at 4500 of a 5000-byte result become 500.
  if (count > resultSize - offset) count = static_cast<uint32_t>(resultSize - offset);
  r->count = count;
  if (count == 0) return true;
  if (!applied) {
    bool ok = resultSize <= kMaxWholeFile;
    // This path keeps no copy, so a second read of the whole file applies the patches again.
    if (ok && offset == 0 && count == resultSize) {
      // The whole file goes straight into the caller's buffer.
      ok = PatchIntoBuffer(static_cast<uint8_t*>(r->buffer));
    } else if (ok) {
      // A partial read builds the whole result once; later reads are copied from it until
      // FreeDelta frees it.
      applied = static_cast<uint8_t*>(Allocate(static_cast<size_t>(resultSize)));
      ok = applied && PatchIntoBuffer(applied);
      if (ok) {
        appliedSize = resultSize;
      } else {
        // Cleared again so that a later read does not take the incomplete buffer for a result.
        Free(applied);
        applied = nullptr;
      }
    }
    if (!ok) {
      RecordError(kErrorPatchMember, "%s - PatchIntoAppliedBuffer error %lld %d %llu", kDeltaRead,
                  static_cast<long long>(offset), static_cast<int>(count),
                  static_cast<unsigned long long>(resultSize));
      return false;
    }
    // Still null after success, so the bytes are already in the caller's buffer.
    if (!applied) return true;
  }
  if (offset + count > appliedSize) return false;
  std::memcpy(r->buffer, applied + offset, count);
  return true;
}

// On success the caller owns the returned buffer and frees it.
bool DeltaData::ReadSource(uint8_t** bytes, uint64_t* size) {
  *bytes = nullptr;
  IOStreamRecord* base = source ? source->record() : nullptr;
  const uint64_t total = StreamGetSize(base);
  if (!base || total == UINT64_MAX || total > kMaxWholeFile) {
    RecordError(kErrorPatchRead, "%s - Read source error %u", kReadSource, 0u);
    return false;
  }
  // The extra byte keeps the request above zero when the base is empty.
  uint8_t* data = static_cast<uint8_t*>(Allocate(static_cast<size_t>(total) + 1));
  if (!data) return false;
  // The second attempt follows a successful repair of the base and reads it from the start. If the
  // repair fails, or the second attempt does, the buffer is freed and the read fails.
  for (int attempt = 0; attempt < 2; ++attempt) {
    uint64_t done = 0;
    bool ok = true;
    while (ok && done < total) {
      // Fits in 32 bits, because total was limited to kMaxWholeFile above.
      uint32_t got = static_cast<uint32_t>(total - done);
      ok = StreamRead(source->record(), data + done, done, &got) && got > 0;
      done += got;
    }
    if (ok && HasMd5(data, total, beforeMD5)) {
      *bytes = data;
      *size = total;
      return true;
    }
    RecordError(kErrorPatchRead, "%s - Read source error %u", kReadSource,
                static_cast<unsigned>(attempt));
    if (attempt == 0 && !RepairMember(source)) break;
  }
  Free(data);
  return false;
}

bool DeltaData::PatchLevel(const uint8_t* sourceBytes, uint64_t sourceSize, uint8_t* output) {
  uint8_t* patch = static_cast<uint8_t*>(Allocate(patchSize));
  if (!patch) return false;
  bool ok = false;
  for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
    // Checks the patch data against the digest from the header before any of it is interpreted.
    ok = ReadBelow(patch, 0, patchSize) && HasMd5(patch, patchSize, patchMD5);
    if (!ok) {
      RecordError(kErrorPatchRead, "%s - Read delta error %lld %u", kPatchLevel,
                  static_cast<long long>(patchSize), static_cast<unsigned>(attempt));
      if (attempt == 0 && !Repair(record)) break;
    }
  }
  if (ok) {
    const char* message = nullptr;
    Korvath::Patch::Patch* object = Korvath::Patch::CreatePatch(patch, patchSize, &message);
    // The output buffer was sized from resultSize, so a patch that announces another target size
    // is refused before Apply can write.
    ok = object != nullptr && sourceSize <= UINT32_MAX && object->GetTargetSize() == resultSize;
    if (!object)
      RecordError(kErrorPatchMember, "%s - %s - %s", kPatchLevel, message ? message : "no patch",
                  record->name);
    // A patch without MD5s is checked against the source its own way.
    char mismatch[Korvath::Patch::kPatchMessageSize] = {};
    if (ok && IsZero(beforeMD5) &&
        !object->VerifySource(sourceBytes, static_cast<uint32_t>(sourceSize), mismatch,
                              sizeof mismatch)) {
      RecordError(kErrorPatchMember, "%s - %s - %s", kPatchLevel, mismatch, record->name);
      ok = false;
    }
    ok = ok && object->Apply(sourceBytes, static_cast<uint32_t>(sourceSize), output,
                             static_cast<uint32_t>(resultSize));
    // The object goes before the patch bytes it was created from.
    delete object;
  }
  Free(patch);
  // The last check covers the outcome itself, whatever the earlier steps accepted.
  if (ok && !HasMd5(output, resultSize, afterMD5)) {
    RecordError(kErrorPatchMember, "%s - result MD5 differs - %s", kPatchLevel, record->name);
    ok = false;
  }
  if (!ok) RecordError(kErrorPatchMember, "%s - PatchLevel error", kPatchIntoBuffer);
  return ok;
}

bool DeltaData::PatchIntoBuffer(uint8_t* destination) {
  // Index 0 is the member being read and the last index the patch that stands directly on the
  // plain base.
  std::vector<DeltaData*> levels;
  for (DeltaData* level = this; level;
       level = level->source ? DeltaOf(level->source->record()) : nullptr) {
    // A level without a source has nothing to be applied to, so an incomplete chain ends here
    // before any buffer is filled.
    if (!level->source || levels.size() >= kMaxLevels) {
      RecordError(kErrorPatchMember, "%s - patch chain incomplete - %s", kPatchIntoBuffer,
                  record->name);
      return false;
    }
    levels.push_back(level);
  }
  uint8_t* current = nullptr;
  uint64_t currentSize = 0;
  // The innermost level alone reads a stored base; the others take the result of the level
  // beneath.
  if (!levels.back()->ReadSource(&current, &currentSize)) return false;
  // With patch A on patch B on plain C, the levels are A and B: B turns C into a temporary buffer,
  // then A turns that into the destination.
  for (size_t i = levels.size(); i-- > 0;) {
    DeltaData* level = levels[i];
    uint8_t* out =
        i == 0 ? destination
               : static_cast<uint8_t*>(Allocate(static_cast<size_t>(level->resultSize) + 1));
    const bool ok =
        out && level->resultSize <= kMaxWholeFile && level->PatchLevel(current, currentSize, out);
    // Freed as soon as it has been used, so a long chain keeps no more than one input and one
    // output at a time here.
    Free(current);
    current = nullptr;
    if (!ok) {
      // The destination belongs to the caller and is left alone.
      if (out != destination) Free(out);
      return false;
    }
    if (i != 0) {
      current = out;
      currentSize = level->resultSize;
    }
  }
  record->entry.deltaFlag = 1;
  return true;
}

bool DeltaData::Write(IORequest* r) {
  const char* who = "System_Tavrak::DeltaData::Write";
  const auto* bytes = static_cast<const uint8_t*>(r->buffer);
  // Data can only be appended: after 3000 bytes the next write must come at 3000. Since
  // writtenSize stays within kMaxWholeFile, the subtraction cannot wrap.
  if (r->offset < 0 || static_cast<uint64_t>(r->offset) != writtenSize ||
      r->count > kMaxWholeFile - writtenSize) {
    RecordError(kErrorPatchSize, "%s - write of %u at %lld refused (written %llu) - %s", who,
                r->count, static_cast<long long>(r->offset),
                static_cast<unsigned long long>(writtenSize), record->name);
    return false;
  }
  // The first write must bring the PTCH and MD5_ chunks whole. Their target size and digests are
  // kept for WriteBack; later writes skip this.
  if (!headerParsed) {
    namespace P = Korvath::Patch;
    constexpr uint32_t kChunks = P::kPatchChunkSize + P::kMd5ChunkSize;
    // The length is tested first, so both tags are known to lie inside the buffer.
    if (r->count < kChunks || LoadLe32(bytes) != P::kTagPatch ||
        LoadLe32(bytes + P::kPatchChunkSize) != P::kTagMd5) {
      RecordError(kErrorPatchMember, "%s - no PTCH and MD5_ chunks at the start - %s", who,
                  record->name);
      return false;
    }
    resultSize = LoadLe32(bytes + P::kPatchChunkTargetSize);
    std::memcpy(beforeMD5, bytes + P::kPatchChunkSize + P::kMd5ChunkSource, 16);
    std::memcpy(afterMD5, bytes + P::kPatchChunkSize + P::kMd5ChunkTarget, 16);
    headerParsed = 1;
  }
  const uint64_t end = writtenSize + r->count;
  // The buffer grows to at least twice its size, so many small writes do not each cause a copy: a
  // full one of 1000 bytes that gets 100 more becomes 2000. writtenSize tells how much of it is in
  // use.
  if (end > written.size() &&
      !written.Resize(std::max<uint64_t>(end, 2 * uint64_t(written.size())))) {
    RecordError(kErrorPatchMember, "%s - no memory for %llu bytes - %s", who,
                static_cast<unsigned long long>(end), record->name);
    return false;
  }
  if (r->count) std::memcpy(written.data() + writtenSize, bytes, r->count);
  writtenSize = end;
  return true;
}

bool DeltaData::WriteBack() {
  const char* who = "System_Tavrak::DeltaData::WriteBack";
  IOStreamRecord* s = record;
  // Having nothing to write, or nowhere to write it, is a failure, which DeltaClose passes on.
  if (!s->archive || !(s->archive->flags & System_TFile::ARCHIVE_WRITABLE) || writtenSize == 0)
    return false;
  // The header goes in front of the patch data, in the member's own space:
  // both are written in one piece where the member is placed.
  const uint64_t total = kPatchHeaderSize + writtenSize;
  uint8_t* image = static_cast<uint8_t*>(Allocate(static_cast<size_t>(total)));
  if (!image) return false;
  const uint32_t header[3] = {kPatchHeaderSize, kPatchHeaderFlags,
                              static_cast<uint32_t>(writtenSize)};
  for (int i = 0; i < 3; ++i)
    for (int b = 0; b < 4; ++b) image[4 * i + b] = static_cast<uint8_t>(header[i] >> (8 * b));
  // PatchLevel compares the patch data with this digest when the member is read.
  Korvath::Hash::MD5::Digest(patchMD5, written.data(), static_cast<size_t>(writtenSize));
  std::memcpy(image + 12, patchMD5, 16);
  std::memcpy(image + kPatchHeaderSize, written.data(), static_cast<size_t>(writtenSize));
  IORequest grow = {};
  grow.code = AIO_SET_SIZE;
  grow.stream = s;
  // The space has to hold the header as well as the patch data, so it is sized before the write.
  grow.offset = static_cast<int64_t>(total);
  IORequest write = {};
  write.code = AIO_WRITE;
  write.stream = s;
  write.buffer = image;
  write.count = static_cast<uint32_t>(total);
  // A failed resize stops the write, and a short write counts as a failure.
  bool ok = CallSlot(below, &grow) && CallSlot(below, &write) && write.count == total;
  Free(image);
  // The entry describes the patched file: its size, and the MD5 by which a
  // later patch finds it as its base.
  if (ok && s->blockIndex >= 0) {
    System_TFile::BlockEntry& e = s->entry;
    e.memberSize = resultSize;
    std::memcpy(e.md5, afterMD5, 16);
    // Makes the new size and digest known to the archive's table. A record without a block index
    // has no slot there, so this is skipped for it.
    ok = System_TFile::StoreBlockEntry(s->archive, s->blockIndex, e);
  }
  if (!ok)
    RecordError(kErrorPatchMember, "%s - writing the patch member failed - %s", who, s->name);
  return ok;
}

}  // namespace System_Tavrak
