// Layer 0x2: an archive member as a byte stream, through the handler chosen
// at open.
#include <new>

#include "archive/base/error.h"
#include "archive/base/memory.h"
#include "archive/format/tvk_records.h"
#include "archive/io/error_handler.h"
#include "archive/io/io_handler.h"
#include "archive/io/io_layers.h"
#include "archive/io/repair_on_demand.h"
#include "archive/open/archive_record.h"
#include "archive/write/space_manager.h"
#include "core/lock/lock.h"

namespace System_Tavrak {
namespace {

using Korvath::Tavrak::RecordError;
using namespace System_TFile;

// Besides offsets out of range, this code also marks refused writer opens and reads that could not
// be repaired.
constexpr uint32_t kErrorRange = 87;

using Korvath::Tavrak::Construct;
using Korvath::Tavrak::Destroy;

void ReleaseArchives(IOStreamRecord* s) { ReleaseMemberArchives(s); }

// The repair policy of a member read: stand-alone repair when the open
// asks for it, repair on demand for an archive with MD5 chunks unless the
// no-repair setting is on, else none.
Korvath::Tavrak::TvkErrorHandler* NewErrorHandler(ArchiveRecord* archive, int32_t flags) {
  // Decided before the setting is looked at, so the no-repair setting does not affect stand-alone
  // repair.
  if (flags & kMemberStandaloneRepair)
    return Construct<Korvath::Tavrak::TvkStandaloneRepairErrorHandler>();
  bool noRepair;
  {
    // The setting is copied under the config lock, and the lock is let go before a handler is
    // constructed.
    Korvath::Lock::ScopedSection lock(GetConfigLock());
    noRepair = GetConfig().noRepair != 0;
  }
  if (RawChunkSize(archive) > 0 && !noRepair)
    return Construct<Korvath::Tavrak::TvkRepairOnDemandErrorHandler>();
  return Construct<Korvath::Tavrak::TvkErrorHandler>();
}

// Whether a member may be written as the request asks; records why not.
bool CheckWriterEntry(const IOStreamRecord* s, ArchiveRecord* archive, int32_t flags) {
  const char* who = "System_Tavrak::member_open";
  const BlockEntry& e = s->entry;
  const char* refusal = nullptr;
  // The first test that applies decides the message. An offset of UINT64_MAX marks a member that
  // has no place in the archive yet: a rewrite needs a placed, existing member, an append needs an
  // unplaced one.
  if (!(archive->flags & ARCHIVE_WRITABLE))
    refusal = "archive is not writable";
  else if ((e.flags & kFlagCompressionMask) && (flags & kMemberNoAttributeCheck))
    // Raw bytes written under compression bits could never be read back.
    refusal = "a compressed member cannot be written raw";
  else if (flags & kMemberWritePhase ? e.offset == UINT64_MAX || !(e.flags & kFlagExists)
                                     : e.offset != UINT64_MAX)
    // Rewrites stay inside the member's old bytes; appends place new data.
    refusal = flags & kMemberWritePhase ? "member has no stored bytes to rewrite"
                                        : "member is placed already";
  if (refusal) {
    RecordError(kErrorRange, "%s - %s - %s", who, refusal, s->name);
    return false;
  }
  // Comes after the checks, so a refused request never begins a write on the archive.
  return BeginWrite(archive);
}

// Sets up a member stream: takes the entry, holds the archives, picks a handler by how the member
// is stored and whether it is written, and adds the repair policy. The stream's handler fields are
// filled in after everything has succeeded.
bool MemberOpen(LayerDescriptor*, IORequest* r) {
  IOStreamRecord* s = r->stream;
  ArchiveRecord* archive = s->archive;
  if (!archive || !archive->file) return false;
  // A metadata reopen keeps the entry that is already in the stream; any other open must bring
  // one.
  if (!(r->flags & kRequestMetadataReopen)) {
    if (!r->blockEntry) return false;
    s->entry = *r->blockEntry;
  }
  s->position = 0;
  // A patch member moving to its delta stack holds its references already.
  const bool reopen = (r->flags & kRequestMetadataReopen) != 0;
  if (!reopen && !TakeMemberArchives(s)) return false;
  const bool compressed = (s->entry.flags & kFlagCompressionMask) != 0;
  // With kMemberNoAttributeCheck a compressed member is not treated as sectored, so its stored
  // bytes can be read as they are.
  const bool sectored = compressed && !(r->flags & kMemberNoAttributeCheck);
  const bool inPlace = (r->flags & kMemberWritePhase) != 0;
  // The rewrite flag alone selects a writer, and CheckWriterEntry then refuses if the archive is
  // read-only. A plain write request on a read-only archive gets a read handler instead.
  const bool writing =
      inPlace || ((r->flags & kRequestWrite) && (archive->flags & ARCHIVE_WRITABLE));
  IOStreamRecord* source = archive->file->record();
  IOHandler* handler = nullptr;
  if (writing) {
    // On refusal `handler` stays null and the shared cleanup below ends the open.
    if (CheckWriterEntry(s, archive, r->flags)) {
      // Writers never encrypt: what they write back is stored plainly.
      s->entry.flags &= ~kFlagEncryptedMask;
      const uint64_t base = s->entry.offset;
      if (sectored && inPlace)
        handler = Construct<SectorInPlaceReadWriteHandler>(s, source, base, archive->sectorSize,
                                                           archive->archiveBase);
      else if (sectored)
        handler = Construct<SectorReadWriteHandler>(s, source, base, archive->sectorSize,
                                                    archive->archiveBase);
      else if (inPlace)
        handler = Construct<TavrakInPlaceReadWriteHandler>(s, source, base);
      else
        handler = Construct<TavrakReadWriteHandler>(s, source, base);
    }
  } else if (sectored || (s->entry.flags & kFlagEncryptedMask)) {
    // Encrypted members come here even when they are not compressed, and also when they are opened
    // with kMemberNoAttributeCheck.
    handler = Construct<SectorReadHandler>(s, source, s->entry.offset, archive->sectorSize,
                                           archive->archiveBase);
  } else {
    handler = Construct<TavrakReadHandler>(s, source, s->entry.offset);
  }
  Korvath::Tavrak::TvkErrorHandler* errorHandler =
      handler ? NewErrorHandler(archive, r->flags) : nullptr;
  // A null here covers a missing handler as well as a missing error handler. On a reopen the
  // archive references stay, because this call did not take them.
  if (!errorHandler) {
    Destroy(handler);
    if (!reopen) ReleaseArchives(s);
    return false;
  }
  s->handler = handler;
  s->errorHandler = errorHandler;
  s->fileStream = source->fileStream;
  // MemberRead and MemberWrite call the handler through these pointers.
  s->readFunction = &IOHandler::ReadEntryInitialize;
  s->writeFunction = &IOHandler::WriteEntryData;
  return true;
}

// The result of Finish is kept while the teardown goes on, so a failed finish still frees
// everything. The handlers go before the archive references, since the member's handler works on
// the archive's file.
bool MemberClose(LayerDescriptor*, IORequest* r) {
  IOStreamRecord* s = r->stream;
  bool ok = !s->handler || s->handler->Finish();
  Destroy(s->handler);
  Destroy(s->errorHandler);
  s->handler = nullptr;
  s->errorHandler = nullptr;
  ReleaseArchives(s);
  s->archive = nullptr;
  return ok;
}

bool MemberRead(LayerDescriptor*, IORequest* r) {
  IOStreamRecord* s = r->stream;
  const uint64_t size = s->entry.memberSize;
  // An offset equal to the size is allowed: for a member of 100 bytes, 100 passes and 101 is
  // refused.
  if (r->offset < 0 || static_cast<uint64_t>(r->offset) > size) {
    RecordError(kErrorRange, "%s - offset:%lld out of range (0, %llu)",
                "System_Tavrak::tavrak_read", static_cast<long long>(r->offset),
                static_cast<unsigned long long>(size));
    return false;
  }
  // Set before the read and moved on after success, so after a failure it still names the failed
  // offset, which the error handler and the record use.
  s->position = static_cast<uint64_t>(r->offset);
  uint32_t count = s->handler->ClipRange(r->count, s, s->position);
  if (count == 0) {
    r->count = 0;
    return true;
  }
  if (s->readFunction(s->handler, r->buffer, s->position, &count)) {
    s->position += count;
    r->count = count;
    return true;
  }
  // The handler's answer decides only whether the extra record is added; the read returns false
  // either way.
  if (!s->errorHandler ||
      !s->errorHandler->HandleReadTVKFileError(s, r->buffer, s->position, count))
    RecordError(kErrorRange, "%s - fail to repair offset %lld amount %d",
                "System_Tavrak::tavrak_read", static_cast<long long>(s->position),
                static_cast<int>(count));
  return false;
}

bool MemberWrite(LayerDescriptor*, IORequest* r) {
  IOStreamRecord* s = r->stream;
  uint32_t count = r->count;
  // Writes go to the stream's position, not to `r->offset`. An earlier read moves that position
  // too.
  if (s->writeFunction(s->handler, r->buffer, s->position, &count)) {
    s->position += count;
    r->count = count;
    return true;
  }
  return s->errorHandler && s->errorHandler->HandleWriteFileError(s, r->buffer, s->position);
}

bool MemberFlush(LayerDescriptor*, IORequest* r) { return r->stream->handler->Flush(); }

bool MemberGetSize(LayerDescriptor*, IORequest* r) {
  r->offset = static_cast<int64_t>(r->stream->entry.memberSize);
  return true;
}

// Shrinking changes the recorded size alone. Growing, say from 100 to 150, stores 150 first and
// then asks the handler to prepare; if it refuses, 100 is put back.
bool MemberSetSize(LayerDescriptor*, IORequest* r) {
  IOStreamRecord* s = r->stream;
  if (r->offset < 0) return false;
  const uint64_t size = static_cast<uint64_t>(r->offset);
  const uint64_t old = s->entry.memberSize;
  s->entry.memberSize = size;
  if (size <= old || s->handler->PrepareGrow()) return true;
  s->entry.memberSize = old;
  return false;
}

// Works on local copies, so the request keeps its values when the handler fails.
bool MemberSpan(LayerDescriptor*, IORequest* r) {
  uint64_t offset = static_cast<uint64_t>(r->offset);
  uint32_t count = r->count;
  if (!r->stream->handler->GetPhysicalAddressSpan(&offset, &count, r->allowInit != 0)) return false;
  r->offset = static_cast<int64_t>(offset);
  r->count = count;
  return true;
}

// The slots go by position: the three nulls hold the places of operations this layer does not
// serve and keep MemberSpan in its own place.
const LayerDescriptor kMember = {
    LAYER_MEMBER,
    nullptr,
    {MemberOpen, MemberClose, MemberRead, MemberWrite, MemberFlush, MemberGetSize, MemberSetSize,
     nullptr, nullptr, nullptr, MemberSpan},
};

}  // namespace

const LayerDescriptor& MemberLayerTemplate() { return kMember; }

// Takes one reference on the member's archive and, if the stream was opened through a different
// handle, one on that archive too. Either both are held on return or neither is: when the second
// cannot be taken, the first is given back.
bool TakeMemberArchives(IOStreamRecord* s) {
  ArchiveRecord* archive = s->archive;
  if (!archive) return false;
  const bool view = s->archiveHandle && s->archiveHandle != archive->handle;
  if (view && !GetArchivePtr(true, s->archiveHandle)) return false;
  if (GetArchivePtr(true, archive->handle)) return true;
  if (view)
    if (ArchiveRecord* viewRecord = GetArchivePtr(false, s->archiveHandle))
      ArchiveRecord::Release(viewRecord);
  return false;
}

// Gives back what TakeMemberArchives took. `s->archive` is released last because its handle is
// still needed for the comparison; the caller must clear the pointer afterwards, or a second call
// would release again.
void ReleaseMemberArchives(IOStreamRecord* s) {
  if (!s->archive) return;
  if (s->archiveHandle && s->archiveHandle != s->archive->handle) {
    if (ArchiveRecord* view = GetArchivePtr(false, s->archiveHandle)) ArchiveRecord::Release(view);
  }
  ArchiveRecord::Release(s->archive);
}

}  // namespace System_Tavrak
