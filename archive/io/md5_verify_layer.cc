/*
 * Guards a member's stored bytes with a table of MD5 digests, one per chunk, kept right after the
 * data. AttachMD5View puts a view record between the member's handler and its source, so reads
 * pass through Md5Read to ValidateRead, which loads the table on first use, hashes whole chunks
 * and lets the error handler try to repair a mismatch. Writes pass through Md5Write, which updates
 * digests in memory, and Md5Close stores the table after the last written byte. The view's handler
 * must be in place before bytes move and must outlive that closing write.
 */
#include "archive/io/md5_verify_layer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "archive/base/error.h"
#include "archive/base/memory.h"
#include "archive/io/error_handler.h"
#include "archive/io/io_handler.h"
#include "archive/io/io_layers.h"
#include "archive/io/io_stream.h"
#include "archive/io/repair_on_demand.h"
#include "archive/open/archive_record.h"
#include "core/hash/md5.h"
#include "core/lock/lock.h"

namespace System_Tavrak {
namespace {

using Korvath::Hash::MD5;
using Korvath::Tavrak::RecordError;
using Korvath::Tavrak::TvkErrorHandler;

constexpr uint32_t kErrorRange = 87;
// One round is a call to the error handler, and a new hash if that call reports success.
constexpr int kRepairRounds = 3;
constexpr const char* kValidateRead = "System_Tavrak::MD5VerifyData::ValidateRead";
constexpr const char* kValidateBlock = "System_Tavrak::MD5VerifyData::ValidateBlock";

using Korvath::Tavrak::Construct;
using Korvath::Tavrak::Destroy;

// Views get repair on demand unless the no-repair setting is on.
TvkErrorHandler* CreateViewHandler(IOStreamRecord*) {
  bool noRepair;
  {
    Korvath::Lock::ScopedSection lock(System_TFile::GetConfigLock());
    noRepair = System_TFile::GetConfig().noRepair != 0;
  }
  if (noRepair) return Construct<TvkErrorHandler>();
  return Construct<Korvath::Tavrak::TvkRepairOnDemandErrorHandler>();
}
void DestroyHandler(TvkErrorHandler* handler) { Destroy(handler); }

// Views fetch `destroy` from here when they close, not when they are made, so replacing the pair
// while a view is open hands its handler to the new function.
MD5ViewErrorHandlers g_errorHandlers = {&CreateViewHandler, &DestroyHandler};

MD5VerifyData* State(IORequest* r) { return static_cast<MD5VerifyData*>(r->stream->md5Verify); }

// Rounds up without adding to `size`, which could wrap: 40000 bytes in chunks of 4096 give 9, plus
// 1 for the 3136 left over.
uint64_t ChunksOf(uint64_t size, uint64_t chunk) { return size / chunk + (size % chunk ? 1 : 0); }

bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// The relative offset of an archive offset inside the member's stored bytes.
bool Relative(const MD5VerifyData* s, int64_t offset, uint64_t* relative) {
  // Negative offsets are refused before the cast would turn them into huge ones. With a base of
  // 512, archive offset 5000 becomes 4488.
  if (offset < 0 || static_cast<uint64_t>(offset) < s->base) return false;
  *relative = static_cast<uint64_t>(offset) - s->base;
  return true;
}

void FreeView(IOStreamRecord* view) {
  Destroy(view->handler);
  view->handler = nullptr;
  if (view->errorHandler) g_errorHandlers.destroy(view->errorHandler);
  view->errorHandler = nullptr;
}

bool Md5Open(LayerDescriptor*, IORequest* r) {
  IOStreamRecord* view = r->stream;
  if (r->blockEntry) view->entry = *r->blockEntry;
  // For this open request `count` carries the chunk size, not a byte count.
  const uint32_t chunkSize = r->count;
  if (chunkSize == 0 || chunkSize > INT32_MAX) {
    RecordError(kErrorMd5Chunk, "%s - bad raw chunk size %u", "System_Tavrak::MD5VerifyData",
                chunkSize);
    return false;
  }
  auto* s = Construct<MD5VerifyData>();
  if (!s) return false;
  s->chunkSize = static_cast<int32_t>(chunkSize);
  s->dataSize = view->entry.storedSize ? view->entry.storedSize : view->entry.memberSize;
  s->chunkCount = ChunksOf(s->dataSize, chunkSize);
  s->base = view->entry.offset;
  s->record = view;
  s->writeMode = (r->flags & kRequestWrite) != 0;
  // Writing starts from a zeroed table, marked as loaded so that nothing is read from storage; for
  // reading, the table waits until the first checked read.
  if (s->writeMode) {
    const uint64_t bytes = s->chunkCount * kMd5EntrySize;
    if (s->chunkCount > UINT32_MAX / kMd5EntrySize ||
        (bytes && !s->table.Resize(static_cast<size_t>(bytes)))) {
      Destroy(s);
      return false;
    }
    if (bytes) std::memset(s->table.Data(), 0, static_cast<size_t>(bytes));
    s->tableLoaded = 1;
  }
  view->md5Verify = s;
  return true;
}

bool Md5Close(LayerDescriptor*, IORequest* r) {
  IOStreamRecord* view = r->stream;
  MD5VerifyData* s = State(r);
  bool ok = true;
  // Only the entries up to the last written byte are saved, straight after that byte; a view that
  // wrote nothing leaves storage alone.
  if (s && s->writeMode && s->writtenEnd) {
    const uint64_t bytes =
        ChunksOf(s->writtenEnd, static_cast<uint64_t>(s->chunkSize)) * kMd5EntrySize;
    ok = bytes <= s->table.Size() &&
         s->WriteStored(s->table.Data(), s->writtenEnd, static_cast<uint32_t>(bytes));
  }
  Destroy(s);
  view->md5Verify = nullptr;
  // This destroys the handler that WriteStored uses, so it has to come after the table is written.
  FreeView(view);
  return ok;
}

bool Md5Read(LayerDescriptor*, IORequest* r) {
  MD5VerifyData* s = State(r);
  IOStreamRecord* view = r->stream;
  if (!s) {
    // Without state the bytes go unchecked to the view's handler.
    uint32_t count = r->count;
    if (r->offset < 0 || static_cast<uint64_t>(r->offset) < view->entry.offset || !view->handler ||
        !view->readFunction)
      return false;
    if (!view->readFunction(view->handler, r->buffer,
                            static_cast<uint64_t>(r->offset) - view->entry.offset, &count))
      return false;
    r->count = count;
    return true;
  }
  uint64_t relative = 0;
  if (!Relative(s, r->offset, &relative)) {
    RecordError(kErrorRange, "%s - offset %lld before the data", kValidateRead,
                static_cast<long long>(r->offset));
    return false;
  }
  // Skipping the check still keeps the read inside the data, so the table behind it cannot be
  // reached this way. Comparing `relative` first stops the subtraction from wrapping.
  if (r->flags & kRequestSkipMd5) {
    if (relative > s->dataSize || r->count > s->dataSize - relative) return false;
    return s->ReadStored(r->buffer, relative, r->count);
  }
  return s->ValidateRead(r->buffer, relative, r->count, r->code, r->offset);
}

bool Md5Write(LayerDescriptor* d, IORequest* r) {
  MD5VerifyData* s = State(r);
  if (!s || !s->writeMode) return PassDown(d, r);
  uint64_t relative = 0;
  if (!Relative(s, r->offset, &relative)) return false;
  return s->Write(static_cast<const uint8_t*>(r->buffer), relative, r->count);
}

bool Md5Span(LayerDescriptor*, IORequest* r) {
  MD5VerifyData* s = State(r);
  if (!s || r->offset < 0) return s != nullptr;
  const uint64_t chunk = static_cast<uint64_t>(s->chunkSize);
  const uint64_t offset = static_cast<uint64_t>(r->offset);
  // Widens the range to chunk edges, as a chunk can be checked only when read whole. With
  // 4096-byte chunks and 40000 bytes of data, 100 bytes at 5000 become 4096 bytes at 4096, and
  // 1000 bytes at 39000 become 3136 at 36864. An offset past the data ends as a count of 0.
  uint64_t start = std::min(offset / chunk * chunk, s->dataSize);
  uint64_t end = offset + r->count;
  end = end / chunk * chunk + (end % chunk ? chunk : 0);
  end = std::min(end, s->dataSize);
  if (end < start) end = start;
  r->offset = static_cast<int64_t>(start);
  r->count = static_cast<uint32_t>(std::min<uint64_t>(end - start, UINT32_MAX));
  return true;
}

// The view is the bottom of its own stack in effect: open and close do not
// pass down, since the terminal below would refuse them.
const LayerDescriptor kMd5Verify = {
    LAYER_MD5_CHUNKS,
    nullptr,
    {Md5Open, Md5Close, Md5Read, Md5Write, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     Md5Span},
};

}  // namespace

uint32_t MD5VerifyData::ChunkLength(uint64_t index) const {
  const uint64_t start = index * static_cast<uint64_t>(chunkSize);
  if (start >= dataSize) return 0;
  return static_cast<uint32_t>(
      std::min<uint64_t>(static_cast<uint64_t>(chunkSize), dataSize - start));
}

// `offset` counts from the member's first stored byte, and LoadTable passes `dataSize` to reach
// the table. A short read counts as failure.
bool MD5VerifyData::ReadStored(void* into, uint64_t offset, uint32_t n) {
  if (n == 0) return true;
  uint32_t got = n;
  return record->handler && record->readFunction &&
         record->readFunction(record->handler, into, offset, &got) && got == n;
}

bool MD5VerifyData::WriteStored(const void* from, uint64_t offset, uint32_t n) {
  if (n == 0) return true;
  uint32_t done = n;
  return record->handler && record->writeFunction &&
         record->writeFunction(record->handler, from, offset, &done) && done == n;
}

bool MD5VerifyData::EnsureScratch() {
  // A member smaller than a chunk needs only its own size. `dataSize` can grow while writing, so
  // callers ask again before each use.
  const uint64_t want =
      std::min<uint64_t>(static_cast<uint64_t>(chunkSize), std::max<uint64_t>(dataSize, 1));
  if (scratch.Size() >= want) return true;
  return scratch.Resize(static_cast<size_t>(want));
}

bool MD5VerifyData::LoadTable(int32_t kind, int64_t requestOffset) {
  const uint64_t bytes = chunkCount * kMd5EntrySize;
  bool ok = chunkCount <= UINT32_MAX / kMd5EntrySize;
  // The table must lie inside the archive before a byte of it is allocated.
  if (ok && record->handler) {
    // A size of UINT64_MAX passes as unknown. The other tests run in an order that keeps each
    // subtraction from wrapping: base 512 and 40000 data bytes in 40700 leave 188 bytes for the
    // table.
    const uint64_t size = StreamGetSize(record->handler->source());
    ok = size == UINT64_MAX ||
         (base <= size && dataSize <= size - base && bytes <= size - base - dataSize);
  }
  ok = ok && (bytes == 0 || table.Resize(static_cast<size_t>(bytes)));
  ok = ok && ReadStored(table.Data(), dataSize, static_cast<uint32_t>(bytes));
  if (!ok) {
    RecordError(kErrorMd5Chunk, "%s - InitializeMD5Buffer fail %d %lld", kValidateRead, kind,
                static_cast<long long>(requestOffset));
    // `tableLoaded` stays unset, so the next checked read tries to load the table again.
    table.Resize(0);
    return false;
  }
  tableLoaded = 1;
  return true;
}

MD5VerifyData::Kind MD5VerifyData::Classify(uint64_t offset, uint32_t n) {
  const uint64_t chunk = static_cast<uint64_t>(chunkSize);
  if (offset > dataSize || n > dataSize - offset || n == 0) return kPastEnd;
  const uint64_t end = offset + n;
  startsInside = offset % chunk != 0;
  // An end at `dataSize` is a true boundary even when the last chunk is short: with 4096-byte
  // chunks, 3136 bytes at 36864 of 40000 set `lastShort` but not `endsInside`.
  endsInside = end % chunk != 0 && end != dataSize;
  lastShort = dataSize % chunk != 0 && end > dataSize / chunk * chunk;
  if (offset == 0 && end == dataSize) return kWholeMember;
  if (offset / chunk == (end - 1) / chunk) return kInsideOneChunk;
  return kAcrossChunks;
}

bool MD5VerifyData::ValidateBlock(uint8_t* chunk, uint64_t index, uint32_t length, bool* reread) {
  uint8_t* entry = table.Data() + index * kMd5EntrySize;
  // While writing, an all-zero entry stands for a chunk that has not been hashed yet, so there is
  // nothing to compare.
  if (writeMode && AllZero(entry, kMd5EntrySize)) return true;
  uint8_t digest[MD5::kDigestSize];
  MD5::Digest(digest, chunk, length);
  if (!MD5::Differs(digest, entry)) return true;
  // The handler may replace the bytes of `chunk` in place, so its success is believed only after a
  // new hash matches. A refusal uses up a round too, and a failed check records one error per
  // round, three in all.
  for (int round = 1; round <= kRepairRounds; ++round) {
    bool result = record->errorHandler && record->errorHandler->HandleMD5BlockError(
                                              record, chunk, dataSize, static_cast<uint32_t>(index),
                                              static_cast<uint32_t>(chunkSize), length, entry);
    if (result) {
      *reread = true;
      MD5::Digest(digest, chunk, length);
      if (!MD5::Differs(digest, entry)) return true;
    }
    RecordError(kErrorMd5Chunk, "%s - ValidateBlock fail %d %d %d %d", kValidateBlock,
                static_cast<int>(index), static_cast<int>(length), round, result ? 1 : 0);
  }
  return false;
}

bool MD5VerifyData::ValidateRead(void* out, uint64_t offset, uint32_t n, int32_t kind,
                                 int64_t requestOffset) {
  buffer = out;
  count = n;
  if (n == 0 && offset <= dataSize) return true;
  const Kind sort = Classify(offset, n);
  if (sort == kPastEnd) {
    RecordError(kErrorRange, "%s - offset %llu amount %u past the data size %llu", kValidateRead,
                static_cast<unsigned long long>(offset), n,
                static_cast<unsigned long long>(dataSize));
    return false;
  }
  if (!tableLoaded && !LoadTable(kind, requestOffset)) {
    std::memset(out, 0, n);
    return false;
  }
  const uint64_t chunk = static_cast<uint64_t>(chunkSize);
  const uint64_t end = offset + n;
  auto* bytes = static_cast<uint8_t*>(out);
  bool ok = true;
  uint64_t i = offset / chunk;
  const uint64_t last = (end - 1) / chunk;
  // Each pass handles a run of whole chunks or one edge chunk. For 10000 bytes at 5000 with chunks
  // of 4096 and enough data, chunk 1 goes through scratch, chunk 2 straight to the caller, and
  // chunk 3, wanted up to 15000, through scratch again.
  while (ok && i <= last) {
    const uint64_t start = i * chunk;
    if (start >= offset && start + ChunkLength(i) <= end) {
      // A run of whole chunks goes straight into the caller's buffer.
      uint64_t j = i;
      while (j < last && (j + 1) * chunk + ChunkLength(j + 1) <= end) ++j;
      // The run is read in one call but hashed chunk by chunk; only its final chunk can be short,
      // so `(k - i) * chunk` locates every start.
      const uint64_t runEnd = j * chunk + ChunkLength(j);
      uint8_t* at = bytes + (start - offset);
      ok = ReadStored(at, start, static_cast<uint32_t>(runEnd - start));
      for (uint64_t k = i; ok && k <= j; ++k) {
        bool reread = false;
        ok = ValidateBlock(at + (k - i) * chunk, k, ChunkLength(k), &reread);
      }
      i = j + 1;
    } else {
      // An edge chunk is read whole into scratch and the wanted part copied
      // out after it is checked (again after a repair replaced it).
      const uint32_t length = ChunkLength(i);
      bool reread = false;
      ok = EnsureScratch() && ReadStored(scratch.Data(), start, length) &&
           ValidateBlock(scratch.Data(), i, length, &reread);
      if (ok) {
        const uint64_t from = std::max(start, offset);
        const uint64_t to = std::min(start + length, end);
        std::memcpy(bytes + (from - offset), scratch.Data() + (from - start),
                    static_cast<size_t>(to - from));
      }
      ++i;
    }
  }
  // One bad chunk clears the whole output, including chunks that passed, so a failed read never
  // leaves unchecked bytes with the caller.
  if (!ok) std::memset(out, 0, n);
  return ok;
}

bool MD5VerifyData::GrowTable(uint64_t newDataSize) {
  const uint64_t chunks = ChunksOf(newDataSize, static_cast<uint64_t>(chunkSize));
  if (chunks > UINT32_MAX / kMd5EntrySize) return false;
  const size_t old = table.Size();
  const size_t bytes = static_cast<size_t>(chunks * kMd5EntrySize);
  if (bytes > old) {
    if (!table.Resize(bytes)) return false;
    // New entries must start as zero, which ValidateBlock takes as not hashed yet.
    std::memset(table.Data() + old, 0, bytes - old);
  }
  dataSize = newDataSize;
  chunkCount = chunks;
  return true;
}

// Hashes the chunks that [offset, offset + n) touches, as they will read
// once the bytes are written: a chunk the range covers only in part is
// merged with the bytes already written below.
bool MD5VerifyData::HashRange(const uint8_t* bytes, uint64_t offset, uint32_t n) {
  // Expects `offset` to be no further than `writtenEnd`; Write fills any gap first, since the
  // merge below would otherwise hash leftover scratch bytes.
  const uint64_t chunk = static_cast<uint64_t>(chunkSize);
  const uint64_t end = offset + n;
  const uint64_t newEnd = std::max(writtenEnd, end);
  for (uint64_t i = offset / chunk; i * chunk < end; ++i) {
    const uint64_t start = i * chunk;
    const uint64_t chunkEnd = std::min(start + chunk, newEnd);
    uint8_t* entry = table.Data() + i * kMd5EntrySize;
    if (offset <= start && end >= chunkEnd) {
      MD5::Digest(entry, bytes + (start - offset), static_cast<size_t>(chunkEnd - start));
      continue;
    }
    if (!EnsureScratch()) return false;
    // With 1000 bytes written and 500 more at 1000, the old 1000 are read back, the new 500 are
    // laid after them, and the hash covers 1500.
    const uint64_t below = std::min(chunkEnd, writtenEnd);
    if (below > start && !ReadStored(scratch.Data(), start, static_cast<uint32_t>(below - start)))
      return false;
    const uint64_t from = std::max(start, offset);
    const uint64_t to = std::min(chunkEnd, end);
    std::memcpy(scratch.Data() + (from - start), bytes + (from - offset),
                static_cast<size_t>(to - from));
    MD5::Digest(entry, scratch.Data(), static_cast<size_t>(chunkEnd - start));
  }
  return true;
}

bool MD5VerifyData::Write(const uint8_t* bytes, uint64_t offset, uint32_t n) {
  if (n == 0) return true;
  if (offset > UINT64_MAX - n) return false;
  const uint64_t end = offset + n;
  // Growing comes first because HashRange writes into the table and sizes scratch by `dataSize`.
  if (end > dataSize && !GrowTable(end)) return false;
  // A gap before the write is filled with zeros, chunk by chunk, and hashed
  // like written data so that the table matches what a reader finds there.
  if (writtenEnd < offset) {
    if (!EnsureScratch()) return false;
    Korvath::Tavrak::HeapBlock zeros(
        static_cast<size_t>(std::min<uint64_t>(chunkSize, offset - writtenEnd)));
    if (!zeros.get()) return false;
    while (writtenEnd < offset) {
      const uint64_t chunk = static_cast<uint64_t>(chunkSize);
      // Pieces stop at chunk edges, so none outgrows the zero block: from 1000 to 10000 with
      // chunks of 4096 they are 3096, 4096 and 1808 bytes.
      const uint64_t pieceEnd = std::min(offset, (writtenEnd / chunk + 1) * chunk);
      const uint32_t piece = static_cast<uint32_t>(pieceEnd - writtenEnd);
      std::memset(zeros.get(), 0, piece);
      if (!HashRange(zeros.bytes(), writtenEnd, piece) ||
          !WriteStored(zeros.get(), writtenEnd, piece))
        return false;
      writtenEnd = pieceEnd;
    }
  }
  if (!HashRange(bytes, offset, n) || !WriteStored(bytes, offset, n)) return false;
  // Rewriting earlier bytes must not pull the end back, as Md5Close places the table there.
  writtenEnd = std::max(writtenEnd, end);
  return true;
}

const LayerDescriptor& MD5VerifyLayerTemplate() { return kMd5Verify; }

MD5ViewErrorHandlers& GetMD5ViewErrorHandlers() { return g_errorHandlers; }

bool AttachMD5View(IOStreamRecord* member, uint32_t rawChunkSize, int32_t requestFlags) {
  if (!member || rawChunkSize == 0) return false;
  if (!member->handler) {
    IOStreamRecord* file =
        member->archive && member->archive->file ? member->archive->file->record() : nullptr;
    if (!file) return false;
    member->handler = Construct<IOHandler>(member, file, member->entry.offset);
    if (!member->handler) return false;
    member->readFunction = &IOHandler::ReadEntryInitialize;
    member->writeFunction = &IOHandler::WriteEntryData;
  }
  IOStreamRecord* source = member->handler->source();
  IOStreamRecord* view = NewStreamRecord(member->name);
  if (!source || !view) {
    if (view) FreeStreamRecord(view);
    return false;
  }
  view->archive = member->archive;
  view->archiveHandle = member->archiveHandle;
  view->fileStream = member->fileStream;
  view->blockIndex = member->blockIndex;
  view->baseOffset = member->entry.offset;
  IORequest request = {};
  request.blockEntry = &member->entry;
  request.count = rawChunkSize;
  request.flags = requestFlags & kRequestWrite;
  HTFILE file = OpenOnStack(LAYER_MD5_CHUNKS, view, &request);
  if (!file) return false;
  // The open moves no bytes, so the view's handlers can be made after it; the source is the one
  // the member used until now.
  view->handler = Construct<IOHandler>(view, source, member->entry.offset);
  view->errorHandler = g_errorHandlers.create(view);
  if (!view->handler || !view->errorHandler) {
    CloseFile(file);
    return false;
  }
  view->readFunction = &IOHandler::ReadEntryData;
  view->writeFunction = &IOHandler::WriteEntryData;
  // From here the member's reads and writes pass through the view. This has to come before
  // CloseFile, which gives up the reference from the open.
  member->handler->SetSource(view);
  // The member's handler holds the view from here on.
  CloseFile(file);
  return true;
}

}  // namespace System_Tavrak
