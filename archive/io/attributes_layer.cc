/*
 * Hashes member bytes as they pass through the I/O stack and, once the last one has gone by,
 * either checks the digest or stores it. Open chooses an update and a finish function for the
 * stream; Read and Write let the layer below do its work and then hand the bytes to Feed, which
 * calls finish when the hashed position reaches the total. An unfinished verification goes from
 * Close into a process-wide list under its own mutex, where a later Open looks for it. The archive
 * is reached through the replaceable g_hooks table.
 */
#include "archive/io/attributes_layer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "archive/base/error.h"
#include "archive/base/memory.h"
#include "archive/io/io_layers.h"
#include "archive/open/archive_record.h"
#include "core/lock/lock.h"

namespace System_Tavrak {
namespace {

using Korvath::Hash::MD5;
using System_TFile::ArchiveRecord;
using System_TFile::BlockEntry;

constexpr uint32_t kErrorVerify = 1006;
// Parked verifications kept at most; the oldest goes first.
constexpr size_t kMaxSavedStates = 64;

// Null when Open found nothing to hash, so callers test the result before using it.
AttributeState* State(IORequest* r) {
  return static_cast<AttributeState*>(r->stream->attributeState);
}

// A parked verification, with what identifies the member it hashed, so that
// a member changed in between is hashed afresh.
struct SavedState {
  System_TFile::HTARCHIVE archive;
  int32_t blockIndex;
  uint64_t offset;
  uint64_t storedSize;
  uint8_t expected[MD5::kDigestSize];
  // Count of bytes already taken into md5, from the member's start; hashing continues at this
  // offset.
  uint64_t position;
  MD5 md5;
  uint32_t crc;
};

std::mutex g_savedLock;
// Built at the first call. Callers hold g_savedLock for as long as they use the reference.
std::vector<SavedState>& Saved() {
  static std::vector<SavedState> saved;
  return saved;
}

// Handle and block index alone would also match a member rewritten in the same slot, so its place,
// stored size and expected digest must agree too.
bool SameMember(const SavedState& s, const IOStreamRecord* r) {
  return r->archive && s.archive == r->archive->handle && s.blockIndex == r->blockIndex &&
         s.offset == r->entry.offset && s.storedSize == r->entry.storedSize &&
         std::memcmp(s.expected, r->entry.md5, sizeof s.expected) == 0;
}

void Park(const AttributeState* a, const IOStreamRecord* r) {
  if (!r->archive) return;
  SavedState s = {};
  s.archive = r->archive->handle;
  s.blockIndex = r->blockIndex;
  s.offset = r->entry.offset;
  s.storedSize = r->entry.storedSize;
  std::memcpy(s.expected, r->entry.md5, sizeof s.expected);
  s.position = a->position;
  s.md5 = a->md5;
  s.crc = a->crc;
  std::lock_guard<std::mutex> lock(g_savedLock);
  std::vector<SavedState>& saved = Saved();
  // New states are appended, so the front is the oldest: with 64 parked, the next one pushes out
  // index 0.
  if (saved.size() >= kMaxSavedStates) saved.erase(saved.begin());
  saved.push_back(s);
}

// Restores the newest parked state of the member and removes it.
void Resume(AttributeState* a, const IOStreamRecord* r) {
  std::lock_guard<std::mutex> lock(g_savedLock);
  std::vector<SavedState>& saved = Saved();
  // Counts down from the end to meet the newest state first; an empty list ends the loop at once.
  for (size_t i = saved.size(); i-- > 0;) {
    const SavedState& s = saved[i];
    if (s.archive != (r->archive ? r->archive->handle : 0) || s.blockIndex != r->blockIndex)
      continue;
    // A state that no longer fits is not copied but is still erased below, and the hash then
    // starts at 0. The position test matters because the member size is not part of SameMember.
    if (SameMember(s, r) && s.position <= a->total) {
      a->position = s.position;
      a->md5 = s.md5;
      a->crc = s.crc;
    }
    // Comes after the copying, because s refers to the element being erased.
    saved.erase(saved.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

uint32_t ArchiveAttributeFlags(ArchiveRecord* archive) {
  return archive ? archive->knownNames.attributeFlags : 0;
}

void StoreClassicEntry(ArchiveRecord* archive, int32_t blockIndex, const BlockEntry& entry) {
  if (!archive || blockIndex < 0) return;
  EnterCriticalSection(&archive->lock);
  auto& entries = archive->tables.classic.blockEntries;
  // The bounds test and the store share one lock hold, so the table cannot change size between
  // them under that lock.
  if (static_cast<size_t>(blockIndex) < entries.size()) entries[blockIndex] = entry;
  LeaveCriticalSection(&archive->lock);
}

void NoteNothing(ArchiveRecord*, int32_t) {}

void PrintReport(const char* name, const char* report) {
  Korvath::Tavrak::DebugPrint("%s: %s", name ? name : "", report);
}

const AttributeArchiveHooks kDefaultHooks = {&ArchiveAttributeFlags, &StoreClassicEntry,
                                             &NoteNothing, &PrintReport};
AttributeArchiveHooks g_hooks = kDefaultHooks;

void UpdateCrc(AttributeState* a, const uint8_t* b, uint32_t n) {
  a->crc = static_cast<uint32_t>(crc32(a->crc, b, n));
}
void UpdateMd5(AttributeState* a, const uint8_t* b, uint32_t n) { a->md5.Update(b, n); }
void UpdateBoth(AttributeState* a, const uint8_t* b, uint32_t n) {
  UpdateCrc(a, b, n);
  UpdateMd5(a, b, n);
}

// The hook returns nothing, so a store counts as successful even when the index was ignored.
bool StoreEntry(IOStreamRecord* r) {
  g_hooks.storeEntry(r->archive, r->blockIndex, r->entry);
  return true;
}
bool StoreCrc(AttributeState* a, IOStreamRecord* r) {
  r->entry.crc32 = a->crc;
  return StoreEntry(r);
}
// Final runs on a copy, which leaves the running digest in the state untouched.
bool StoreMd5(AttributeState* a, IOStreamRecord* r) {
  MD5 copy = a->md5;
  copy.Final(r->entry.md5);
  return StoreEntry(r);
}
// Sets the CRC first and leaves the storing to StoreMd5, so the hook is called once with both
// values in place.
bool StoreBoth(AttributeState* a, IOStreamRecord* r) {
  r->entry.crc32 = a->crc;
  return StoreMd5(a, r);
}

void ResetHash(AttributeState* a) {
  a->position = 0;
  a->crc = 0;
  a->md5.Init();
}

bool StreamingInitialised() {
  Korvath::Lock::ScopedSection lock(System_TFile::GetConfigLock());
  return System_TFile::GetConfig().streamingActive != 0;
}

bool Verify(AttributeState* a, IOStreamRecord* r) {
  uint8_t digest[MD5::kDigestSize];
  MD5 copy = a->md5;
  copy.Final(digest);
  // Called before the comparison, so a member whose digest differs is noted as well.
  g_hooks.markVerified(r->archive, r->blockIndex);
  if (!MD5::Differs(digest, r->entry.md5)) return true;
  if (!r->repaired && a->position == 0) {
    ResetHash(a);
    return false;
  }
  char hex[MD5::kHexSize];
  MD5::ToHexString(digest, hex);
  char line[96];
  std::snprintf(line, sizeof line, " %lld %d\n", static_cast<long long>(a->total),
                StreamingInitialised() ? 1 : 0);
  std::string report = std::string(hex) + line;
  // One level: the member's own archive (patch levels come with the delta
  // layer).
  report += r->archive ? std::string(r->archive->path) + "\n" : std::string("<<Direct File>>\n");
  if (!r->patchChainComplete) report += "<<Broken Delta File Found>>\n";
  g_hooks.debugReport(r->name, report.c_str());
  Korvath::Tavrak::RecordError(kErrorVerify, "%s - MD5 of %s differs: %s",
                               "System_Tavrak::AttributeState", r->name, hex);
  return false;
}

// Hashes the part of [offset, offset + n) beyond the hashed position.
bool Feed(AttributeState* a, IOStreamRecord* r, const uint8_t* bytes, uint64_t offset, uint32_t n) {
  // Pieces beyond the hashed position leave a gap and pieces wholly before it add nothing; both
  // pass without error. This also keeps a completed hash from finishing twice when the member is
  // read again.
  if (offset > a->position || offset + n <= a->position) return true;
  // With 1000 bytes hashed, a piece of 500 at offset 800 skips 200, hashes 300 and moves the
  // position to 1300.
  const uint64_t skip = a->position - offset;
  a->update(a, bytes + skip, static_cast<uint32_t>(n - skip));
  a->position = offset + n;
  if (a->position == a->total) return a->finish(a, r);
  return true;
}

// Reads the gap between the hashed position and `offset` through the layers
// below and hashes it, when it is small.
bool CatchUp(LayerDescriptor* d, AttributeState* a, IOStreamRecord* r, uint64_t offset) {
  // The caller has checked that offset lies beyond the position, so the difference cannot wrap.
  const uint64_t gap = offset - a->position;
  // Both limits must be exceeded to give up. In a 9000-byte member a gap of 2000 is too large
  // (over 1024 and over 900); in one of 50000 bytes a gap of 3000 is still read. Giving up returns
  // true, since the caller's own read is fine.
  if (gap > kCatchUpPiece && gap > a->total / 10) return true;
  uint8_t piece[kCatchUpPiece];
  while (a->position < offset) {
    IORequest below = {};
    below.code = AIO_READ;
    below.stream = r;
    below.buffer = piece;
    below.offset = static_cast<int64_t>(a->position);
    below.count = static_cast<uint32_t>(std::min<uint64_t>(kCatchUpPiece, offset - a->position));
    // A read of no bytes counts as a failure, because the position would stand still and the loop
    // would not end.
    if (!PassDown(d, &below) || below.count == 0) return false;
    if (!Feed(a, r, piece, a->position, below.count)) return false;
  }
  return true;
}

bool Close(LayerDescriptor* d, IORequest* r) {
  AttributeState* a = State(r);
  bool ok = true;
  if (a) {
    // At position 0 there is nothing worth keeping, and at the total the check has already run.
    if (a->verifyMode && a->position > 0 && a->position < a->total) Park(a, r->stream);
    // A member written short of its size ends at its last byte written (its
    // writer shrinks it as it closes below): the values are those of the
    // bytes it has.
    if (!a->verifyMode && a->position > 0 && a->position < a->total) ok = a->finish(a, r->stream);
    // The state was built by placement new in an allocated block, so its destructor is called by
    // hand before the block is freed.
    a->~AttributeState();
    Korvath::Tavrak::Free(a);
    r->stream->attributeState = nullptr;
  }
  // The layer below is closed first, so a failed finish changes the result but does not leave the
  // stream open.
  return PassDown(d, r) && ok;
}

bool Open(LayerDescriptor* d, IORequest* r) {
  if (!PassDown(d, r)) return false;
  IOStreamRecord* s = r->stream;
  uint32_t repairMode;
  {
    Korvath::Lock::ScopedSection lock(System_TFile::GetConfigLock());
    repairMode = System_TFile::GetConfig().repairHandlerMode;
  }
  const bool verify = s->entry.checkFlag && repairMode != 0 && !(r->flags & kRequestWrite);
  // Verification excludes computing. The mask drops other attribute bits, which would otherwise
  // create a state with nothing to do.
  const uint32_t flags =
      verify ? 0 : g_hooks.attributeFlags(s->archive) & (kAttributeCrc32 | kAttributeMd5);
  if (!verify && !flags) return true;  // nothing to hash
  void* block = Korvath::Tavrak::Allocate(sizeof(AttributeState));
  // The layers below are open by now, so they are closed again before the open is reported as
  // failed.
  if (!block) {
    IORequest close = {};
    close.code = AIO_CLOSE;
    close.stream = s;
    PassDown(d, &close);
    return false;
  }
  auto* a = new (block) AttributeState();
  ResetHash(a);
  // Set before Resume, which compares a parked position with it.
  a->total = s->entry.memberSize;
  a->verifyMode = verify;
  if (verify) {
    a->update = &UpdateMd5;
    a->finish = &Verify;
    Resume(a, s);
  } else if (flags == (kAttributeCrc32 | kAttributeMd5)) {
    a->update = &UpdateBoth;
    a->finish = &StoreBoth;
  } else if (flags == kAttributeCrc32) {
    a->update = &UpdateCrc;
    a->finish = &StoreCrc;
  } else {
    a->update = &UpdateMd5;
    a->finish = &StoreMd5;
  }
  s->attributeState = a;
  return true;
}

bool Read(LayerDescriptor* d, IORequest* r) {
  if (!PassDown(d, r)) return false;
  AttributeState* a = State(r);
  if (!a || r->offset < 0) return true;
  const uint64_t offset = static_cast<uint64_t>(r->offset);
  // The digest depends on byte order, so a gap in front of this piece is hashed before the piece
  // itself.
  bool ok = offset <= a->position || CatchUp(d, a, r->stream, offset);
  ok = ok && Feed(a, r->stream, static_cast<const uint8_t*>(r->buffer), offset, r->count);
  // The bytes of a member that failed its check are not handed out.
  if (!ok && r->count) std::memset(r->buffer, 0, r->count);
  return ok;
}

bool Write(LayerDescriptor* d, IORequest* r) {
  if (!PassDown(d, r)) return false;
  AttributeState* a = State(r);
  if (!a || r->offset < 0) return true;
  // A member stream writes at its own position, whatever the request's
  // offset: the bytes just written end there.
  uint64_t offset = static_cast<uint64_t>(r->offset);
  // After writing 1000 bytes a stream position of 3000 gives offset 2000. The comparison with
  // count keeps the subtraction from wrapping.
  if ((d->bits & LAYER_MEMBER) && r->stream->position >= r->count)
    offset = r->stream->position - r->count;
  // Unlike Read, a write does not catch up: a piece beyond the hashed position is left out by
  // Feed.
  return Feed(a, r->stream, static_cast<const uint8_t*>(r->buffer), offset, r->count);
}

bool SetSize(LayerDescriptor* d, IORequest* r) {
  if (!PassDown(d, r)) return false;
  // The new size travels in the offset field. It is taken over after the layers below accepted it,
  // and moves the point at which Feed finishes.
  if (AttributeState* a = State(r)) a->total = static_cast<uint64_t>(r->offset);
  return true;
}

const LayerDescriptor kAttributes = {
    LAYER_ATTRIBUTES,
    nullptr,
    {Open, Close, Read, Write, nullptr, nullptr, SetSize, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

const LayerDescriptor& AttributesLayerTemplate() { return kAttributes; }

// Hooks are looked up at the moment of each call, not copied at open, so a change also affects
// streams already open.
AttributeArchiveHooks& GetAttributeArchiveHooks() { return g_hooks; }
const AttributeArchiveHooks& DefaultAttributeArchiveHooks() { return kDefaultHooks; }

uint32_t SavedAttributeStateCount() {
  std::lock_guard<std::mutex> lock(g_savedLock);
  return static_cast<uint32_t>(Saved().size());
}

void ClearSavedAttributeStates() {
  std::lock_guard<std::mutex> lock(g_savedLock);
  Saved().clear();
}

}  // namespace System_Tavrak
