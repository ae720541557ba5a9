#include "archive/write/archive_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/api/tfile.h"
#include "archive/base/error.h"
#include "archive/base/hashes.h"
#include "archive/compression/tcomp.h"
#include "archive/format/tvk_cipher.h"
#include "archive/format/tvk_constants.h"
#include "archive/open/archive_open.h"
#include "archive/special/attributes.h"
#include "archive/special/listfile.h"
#include "archive/write/space_manager.h"
#include "core/file/file.h"
#include "core/string/string.h"
#include "core/lock/lock.h"

namespace System_TFile {
namespace {

namespace File = Korvath::File;
using Korvath::Lock::ScopedSection;
using Korvath::Tavrak::DebugPrint;
using Korvath::Tavrak::RecordError;

constexpr char kSideFileSuffix[] = ".writeCacheBackup";
constexpr uint32_t kSideDescriptorSize = 32;
constexpr uint32_t kErrorRefused = 87;
constexpr uint32_t kErrorWrite = 29;
// Create flags: replace, disk file, and the bits that go to the stream.
constexpr uint32_t kStreamFlagBits = 0x424;
constexpr uint32_t kCreateSectorFlag = 0x200;
constexpr uint32_t kFlagSectorChecksums = 0x04000000;
// Key bits a writer cannot honour: it never encrypts.
constexpr uint32_t kEncryptionBits = kFlagEncryptedMask | kFlagKeyAdjusted;

ArrayBuffer<HashEntry>& Hashes(ArchiveRecord* r) { return r->tables.classic.hashEntries; }
ArrayBuffer<BlockEntry>& Blocks(ArchiveRecord* r) { return r->tables.classic.blockEntries; }
System_Tavrak::IOStreamRecord* Host(ArchiveRecord* r) { return r->file->record(); }

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  Put32(p, static_cast<uint32_t>(v));
  Put32(p + 4, static_cast<uint32_t>(v >> 32));
}

uint32_t StoredHeaderSize(uint16_t version) {
  if (version == 0) return kHeaderSizeV0;
  if (version <= 2) return kHeaderSizeV1;  // a version 2 header is kept as version 1
  return kHeaderSizeV3;
}

// Reads or writes archive offsets through the host stream.
bool ReadArchive(ArchiveRecord* r, void* buffer, uint64_t offset, uint32_t count) {
  uint32_t got = count;
  return count == 0 || (System_Tavrak::StreamRead(Host(r), buffer, offset, &got) && got == count);
}
bool WriteArchive(ArchiveRecord* r, const void* buffer, uint64_t offset, uint32_t count) {
  uint32_t put = count;
  if (count && (!System_Tavrak::StreamWrite(Host(r), buffer, offset, &put) || put != count)) return false;
  NoteWrittenEnd(r, offset + count);
  return true;
}

// The lowest archive offset of the special members, or UINT64_MAX.
uint64_t LowestSpecialOffset(ArchiveRecord* r) {
  uint64_t lowest = UINT64_MAX;
  for (const char* name : {kAttributesName, kListfileName, kSignatureName}) {
    BlockEntry e;
    int32_t index = -1;
    if (FindArchiveMember(r, name, &e, &index) && e.offset != UINT64_MAX) lowest = std::min(lowest, e.offset);
  }
  return lowest;
}

// The lowest archive offset of the tables the header names.
uint64_t LowestTableOffset(const TvkHeader& h) {
  uint64_t lowest = UINT64_MAX;
  for (uint64_t offset : {HashTableOffset64(h), BlockTableOffset64(h), h.hiBlockTableOffset, h.hetTableOffset,
                          h.betTableOffset})
    if (offset) lowest = std::min(lowest, offset);
  return lowest;
}

uint32_t FindFreeSlot(const ArrayBuffer<HashEntry>& hashes, const char* name) {
  const uint32_t count = static_cast<uint32_t>(hashes.size());
  if (count == 0) return UINT32_MAX;
  const uint32_t start = HashString(name, kHashTableIndex) & (count - 1);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t slot = (start + i) & (count - 1);
    if (hashes[slot].blockIndex >= kHashEntryDeleted) return slot;
  }
  return UINT32_MAX;
}

// Appends `size` table bytes at the end of used space; `*offset` is where.
bool AppendTable(ArchiveRecord* r, const uint8_t* data, uint32_t size, uint64_t* offset) {
  const uint64_t at = AllocateSpace(r, size, false, true);
  if (at == kNoSpace) return false;
  if (!WriteArchive(r, data, at, size)) {
    ShrinkSpace(r, at, size, 0, true);
    return false;
  }
  *offset = at;
  return true;
}

// Compresses `data` with zlib when `compress` (keeping the raw bytes when
// that gains nothing), then encrypts it with `key`.
bool CodeTable(const void* data, uint32_t size, bool compress, uint32_t key, ArrayBuffer<uint8_t>* out) {
  if (!out->Resize(size)) return false;
  uint32_t stored = size;
  if (compress && size > 0) {
    const System_TComp::CompressionCandidate zlib = {System_TComp::kMethodZlib, 0};
    if (!System_TComp::Compress(out->data(), &stored, nullptr, data, size, 1, &zlib)) return false;
    if (!out->Resize(stored)) return false;
  } else if (size) {
    std::memcpy(out->data(), data, size);
  }
  EncryptData(out->data(), stored, key);
  return true;
}

// Writes one table in 16-byte records and fills its header fields.
bool WriteHashTable(ArchiveRecord* r) {
  ArrayBuffer<uint8_t> stored;
  const ArrayBuffer<HashEntry>& hashes = Hashes(r);
  const uint32_t bytes = static_cast<uint32_t>(hashes.size() * sizeof(HashEntry));
  uint64_t offset = 0;
  if (!CodeTable(hashes.data(), bytes, r->tablesCompressed != 0, kHashTableKey, &stored) ||
      !AppendTable(r, stored.data(), uint32_t(stored.size()), &offset)) {
    DebugPrint("*** WriteArchiveChanges: writing hash table failed\n");
    return false;
  }
  TvkHeader& h = r->header;
  h.hashTableOffset = static_cast<uint32_t>(offset);
  h.hashTableOffsetHigh = static_cast<uint16_t>(offset >> 32);
  h.hashEntryCount = static_cast<uint32_t>(hashes.size());
  h.hashTableSize = stored.size();
  Korvath::Tavrak::Md5Digest(h.hashTableMd5, stored.data(), stored.size());
  return true;
}

bool WriteBlockTables(ArchiveRecord* r) {
  const ArrayBuffer<BlockEntry>& blocks = Blocks(r);
  std::vector<BlockRecord> records(blocks.size());
  std::vector<uint16_t> high(blocks.size());
  bool needHigh = false;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const BlockEntry& e = blocks[i];
    const uint64_t offset = e.offset == UINT64_MAX ? 0 : e.offset;
    records[i] = {static_cast<uint32_t>(offset), static_cast<uint32_t>(e.storedSize),
                  static_cast<uint32_t>(e.memberSize), e.flags};
    high[i] = static_cast<uint16_t>(offset >> 32);
    needHigh = needHigh || (offset >> 32) != 0;
  }
  TvkHeader& h = r->header;
  if (needHigh && h.formatVersion == 0) {
    DebugPrint("*** WriteBlockTable: archive is unable to support 64 bit offsets\n");
    RecordError(kErrorRefused, "%s - offsets above 4 GB in a version 0 archive - %s",
                "System_TFile::WriteArchiveChanges", r->path);
    return false;
  }
  ArrayBuffer<uint8_t> stored;
  uint64_t offset = 0;
  const uint32_t bytes = static_cast<uint32_t>(records.size() * sizeof(BlockRecord));
  if (!CodeTable(records.data(), bytes, r->tablesCompressed != 0, kBlockTableKey, &stored) ||
      !AppendTable(r, stored.data(), uint32_t(stored.size()), &offset)) {
    DebugPrint("*** WriteArchiveChanges: writing block table failed\n");
    return false;
  }
  h.blockTableOffset = static_cast<uint32_t>(offset);
  h.blockTableOffsetHigh = static_cast<uint16_t>(offset >> 32);
  h.blockEntryCount = static_cast<uint32_t>(blocks.size());
  h.blockTableSize = stored.size();
  Korvath::Tavrak::Md5Digest(h.blockTableMd5, stored.data(), stored.size());
  h.archiveSize64 = offset + stored.size();
  h.hiBlockTableOffset = 0;
  h.hiBlockTableSize = 0;
  std::memset(h.hiBlockTableMd5, 0, sizeof h.hiBlockTableMd5);
  if (!needHigh) return true;
  std::vector<uint8_t> words(high.size() * 2);
  for (size_t i = 0; i < high.size(); ++i) {
    words[2 * i] = static_cast<uint8_t>(high[i]);
    words[2 * i + 1] = static_cast<uint8_t>(high[i] >> 8);
  }
  if (!AppendTable(r, words.data(), uint32_t(words.size()), &offset)) {
    DebugPrint("*** WriteArchiveChanges: writing extended block table failed\n");
    return false;
  }
  h.hiBlockTableOffset = offset;
  h.hiBlockTableSize = words.size();
  Korvath::Tavrak::Md5Digest(h.hiBlockTableMd5, words.data(), words.size());
  h.archiveSize64 = offset + words.size();
  return true;
}

// Appends a HET or BET table, then (with a raw chunk size) one MD5 per
// chunk of its stored bytes.
bool AppendExtTable(ArchiveRecord* r, const ArrayBuffer<uint8_t>& stored, uint64_t* offset, uint8_t* digest) {
  if (!AppendTable(r, stored.data(), uint32_t(stored.size()), offset)) return false;
  Korvath::Tavrak::Md5Digest(digest, stored.data(), stored.size());
  const uint32_t chunk = RawChunkSize(r);
  if (chunk == 0) return true;
  std::vector<uint8_t> table;
  for (size_t at = 0; at < stored.size(); at += chunk) {
    uint8_t md5[16];
    Korvath::Tavrak::Md5Digest(md5, stored.data() + at, std::min<size_t>(chunk, stored.size() - at));
    table.insert(table.end(), md5, md5 + 16);
  }
  uint64_t ignored = 0;
  return AppendTable(r, table.data(), uint32_t(table.size()), &ignored);
}

// HET and BET tables from the block entries and the listfile's names.
bool WriteHetBet(ArchiveRecord* r, const std::vector<const char*>& names) {
  TvkHeader& h = r->header;
  std::unique_ptr<BetTable> bet =
      BuildBetTable(Blocks(r).data(), uint32_t(Blocks(r).size()), r->flags | kOpenBetMd5 | kOpenBetCrc);
  std::unique_ptr<HetTable> het;
  if (bet)
    het = BuildHetTable(kHetHashBits, names.data(), uint32_t(names.size()), Hashes(r).data(),
                        uint32_t(Hashes(r).size()), bet.get());
  ArrayBuffer<uint8_t> data, stored;
  if (!het || !data.Resize(HetDataSize(*het)) ||
      !SaveHashEntryTableToBuffer(*het, data.data(), uint32_t(data.size()))) {
    DebugPrint("*** WriteArchiveChanges: SaveHashEntryTableToBuffer failed.\n");
    return false;
  }
  if (!EncodeExtTable(data.data(), uint32_t(data.size()), kHetMagic, kHashTableKey, r->tablesCompressed != 0,
                      &stored) ||
      !AppendExtTable(r, stored, &h.hetTableOffset, h.hetTableMd5)) {
    DebugPrint("*** WriteArchiveChangesNew: writing hash table failed\n");
    return false;
  }
  h.hetTableSize = stored.size();
  if (!data.Resize(BetDataSize(*bet)) || !SaveBlockTableToBuffer(*bet, data.data(), uint32_t(data.size()))) {
    DebugPrint("*** WriteArchiveChanges: SaveBlockTableToBuffer failed.\n");
    return false;
  }
  if (!EncodeExtTable(data.data(), uint32_t(data.size()), kBetMagic, kBlockTableKey, r->tablesCompressed != 0,
                      &stored) ||
      !AppendExtTable(r, stored, &h.betTableOffset, h.betTableMd5)) {
    DebugPrint("*** WriteArchiveChangesNew: writing block table failed\n");
    return false;
  }
  h.betTableSize = stored.size();
  return true;
}

bool WriteHeader(ArchiveRecord* r) {
  TvkHeader h = r->header;
  h.magic = kHeaderMagic;
  if (h.formatVersion == 2) h.formatVersion = 1;
  h.headerSize = StoredHeaderSize(h.formatVersion);
  h.archiveSize32 = static_cast<uint32_t>(h.archiveSize64);
  uint16_t shift = 0;
  while ((uint32_t(kBaseSectorSize) << shift) < r->sectorSize && shift < kMaxSectorShift) ++shift;
  h.sectorShift = shift;
  if (h.formatVersion >= 3) Korvath::Tavrak::Md5Digest(h.headerMd5, &h, kHeaderDigestedSize);
  if (!WriteArchive(r, &h, 0, h.headerSize)) {
    DebugPrint("*** WriteArchiveChanges: writing archive header failed\n");
    return false;
  }
  r->header = h;
  return true;
}

// Drops block entries that hold neither a member nor a free region and
// renumbers the hash entries and known names; a slot whose entry is gone
// or holds no member becomes a deleted slot.
bool CompactBlockEntries(ArchiveRecord* r) {
  RebuildFreeMap(r);
  ArrayBuffer<BlockEntry>& blocks = Blocks(r);
  std::vector<uint32_t> newIndex(blocks.size(), UINT32_MAX);
  std::vector<BlockEntry> kept;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const BlockEntry& e = blocks[i];
    if ((e.flags & kFlagExists) || (e.storedSize && e.offset != UINT64_MAX)) {
      newIndex[i] = static_cast<uint32_t>(kept.size());
      kept.push_back(e);
    }
  }
  ArrayBuffer<HashEntry>& hashes = Hashes(r);
  for (size_t i = 0; i < hashes.size(); ++i) {
    HashEntry& s = hashes[i];
    if (s.blockIndex >= kHashEntryDeleted) continue;
    const bool member = s.blockIndex < blocks.size() && (blocks[s.blockIndex].flags & kFlagExists);
    s.blockIndex = member ? newIndex[s.blockIndex] : kHashEntryDeleted;
    s.locale = 0;
    s.platform = 0;
  }
  // A name whose member was never finished is no longer listed.
  for (KnownName& k : r->knownNames.list)
    if (k.blockIndex >= 0)
      k.blockIndex = uint32_t(k.blockIndex) < newIndex.size() && newIndex[k.blockIndex] != UINT32_MAX &&
                             (blocks[k.blockIndex].flags & kFlagExists)
                         ? static_cast<int32_t>(newIndex[k.blockIndex])
                         : -1;
  if (!blocks.Resize(kept.size())) return false;
  if (!kept.empty()) std::memcpy(blocks.data(), kept.data(), kept.size() * sizeof(BlockEntry));
  // The free map names entries by index: rebuild it for the new order.
  RebuildFreeMap(r);
  return true;
}

void SortNames(std::vector<KnownName>* list) {
  std::stable_sort(list->begin(), list->end(), [](const KnownName& a, const KnownName& b) {
    const int c = Korvath::String::CompareNoCase(a.name, b.name);
    return c != 0 ? c < 0 : a.blockIndex < b.blockIndex;
  });
}

// Writes one whole member through a new writing stream.
bool WriteSpecialMember(ArchiveRecord* r, const char* name, const void* data, uint32_t size, const char* failCreate,
                        const char* failWrite, const char* failClose) {
  HTFILE file = nullptr;
  if (!CreateArchiveMember(r, name, size, kCreateSectorFlag, &file)) {
    DebugPrint("%s", failCreate);
    return false;
  }
  bool ok = size == 0 || TFileWriteFile(file, data, size);
  if (!ok) DebugPrint("%s", failWrite);
  if (!TFileCloseFile(file)) {
    if (ok) DebugPrint("%s", failClose);
    ok = false;
  }
  return ok;
}

bool WriteListFile(ArchiveRecord* r, std::vector<const char*>* names) {
  SortNames(&r->knownNames.list);
  std::string text;
  for (const KnownName& k : r->knownNames.list) {
    if (k.blockIndex < 0 || IsReservedName(k.name)) continue;
    text += k.name;
    text += "\r\n";
    names->push_back(k.name);
  }
  if (text.size() > UINT32_MAX) return false;
  return WriteSpecialMember(r, kListfileName, text.data(), uint32_t(text.size()),
                            "*** WriteArchiveChanges: creating listfile failed\n",
                            "*** WriteArchiveChanges: writing listfile failed\n",
                            "*** WriteArchiveChanges: closing listfile failed\n");
}

bool WriteAttributeFile(ArchiveRecord* r, bool result) {
  const ArrayBuffer<BlockEntry>& blocks = Blocks(r);
  const size_t n = blocks.size();
  std::vector<uint32_t> crcs(n + 1, 0);
  std::vector<uint64_t> times(n + 1, 0);
  std::vector<uint8_t> md5s((n + 1) * 16, 0);
  std::vector<uint8_t> delta((n + 7) / 8, 0);
  uint32_t flags = 0;
  static const uint8_t kZero[16] = {};
  for (size_t i = 0; i < n; ++i) {
    const BlockEntry& e = blocks[i];
    crcs[i] = e.crc32;
    times[i] = e.fileTime;
    std::memcpy(&md5s[i * 16], e.md5, 16);
    if (e.deltaFlag) delta[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    if (e.crc32) flags |= kAttributesCrc32;
    if (e.fileTime) flags |= kAttributesFileTime;
    if (std::memcmp(e.md5, kZero, 16) != 0) flags |= kAttributesMd5;
    if (e.deltaFlag) flags |= kAttributesDelta;
  }
  if (flags == 0) return result;
  // Only the arrays whose flags are set are written.
  std::vector<uint8_t> data(kAttributesHeaderSize);
  Put32(&data[0], kAttributesVersion);
  Put32(&data[4], flags);
  auto append = [&data](const void* p, size_t size) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    data.insert(data.end(), b, b + size);
  };
  if (flags & kAttributesCrc32) append(crcs.data(), crcs.size() * 4);
  if (flags & kAttributesFileTime) append(times.data(), times.size() * 8);
  if (flags & kAttributesMd5) append(md5s.data(), md5s.size());
  if (flags & kAttributesDelta) append(delta.data(), delta.size());
  HTFILE file = nullptr;
  if (!CreateArchiveMember(r, kAttributesName, uint32_t(data.size()), kCreateSectorFlag, &file)) {
    DebugPrint("*** WriteAttributeFile: creating attributes file failed\n");
    return false;
  }
  struct Part {
    uint32_t flag;
    size_t size;
    const char* failure;
  };
  const Part parts[] = {
      {0, kAttributesHeaderSize, "*** WriteAttributeFile: writing attributes file header failed\n"},
      {kAttributesCrc32, crcs.size() * 4, "*** WriteAttributeFile: writing attributes file CRC block failed\n"},
      {kAttributesFileTime, times.size() * 8, "*** WriteAttributeFile: writing attributes file time block failed\n"},
      {kAttributesMd5, md5s.size(), "*** WriteAttributeFile: writing attributes file MD5 block failed\n"},
      {kAttributesDelta, delta.size(), "*** WriteAttributeFile: writing attributes file deltaFlag block failed\n"},
  };
  bool ok = true;
  size_t at = 0;
  for (const Part& part : parts) {
    if (part.flag && !(flags & part.flag)) continue;
    if (part.size && !TFileWriteFile(file, data.data() + at, uint32_t(part.size))) {
      DebugPrint("%s", part.failure);
      ok = false;
      break;
    }
    at += part.size;
  }
  if (!TFileCloseFile(file)) {
    if (ok) DebugPrint("*** WriteAttributeFile: closing attributes file failed\n");
    ok = false;
  }
  return ok && result;
}

// The hash table size for `blocks` block entries after a write.
uint32_t FinalHashCount(size_t blocks) {
  if (blocks >= 32768 && blocks <= 65535) return 65536;
  uint64_t count = 4;
  while (count * 3 < uint64_t(blocks) * 4) count *= 2;
  return static_cast<uint32_t>(std::min<uint64_t>(count, kMaxTableEntries));
}

bool AllHashedNamesKnown(ArchiveRecord* r) { return r->knownNames.listfileComplete != 0; }

}  // namespace

std::string SideFilePath(const char* path) { return std::string(path) + kSideFileSuffix; }

bool WriteSideFile(ArchiveRecord* r, uint64_t tailPosition) {
  const std::string sidePath = SideFilePath(r->path);
  const uint32_t headerLength = StoredHeaderSize(r->header.formatVersion);
  const uint64_t archiveSize = r->archiveEnd - r->archiveBase;
  if (tailPosition > archiveSize || archiveSize - tailPosition > UINT32_MAX) {
    RecordError(kErrorRefused, "%s - tail too large to back up - %s", "System_TFile::BeginWrite", r->path);
    return false;
  }
  const uint32_t tailLength = static_cast<uint32_t>(archiveSize - tailPosition);
  std::vector<uint8_t> body(kSideDescriptorSize + size_t(headerLength) + tailLength);
  Put64(&body[0], r->archiveBase);
  Put32(&body[8], headerLength);
  Put64(&body[16], r->archiveBase + tailPosition);
  Put32(&body[24], tailLength);
  if (!ReadArchive(r, &body[kSideDescriptorSize], 0, headerLength) ||
      !ReadArchive(r, &body[kSideDescriptorSize + headerLength], tailPosition, tailLength)) {
    RecordError(kErrorWrite, "%s - cannot read the header and tail - %s", "System_TFile::BeginWrite", r->path);
    return false;
  }
  uint8_t digest[16];
  Korvath::Tavrak::Md5Digest(digest, body.data(), body.size());
  body.insert(body.end(), digest, digest + 16);
  File::StreamRecord* side = nullptr;
  bool ok = File::Open(sidePath.c_str(), File::OPEN_READ | File::OPEN_WRITE | File::OPEN_CREATE_ALWAYS, &side);
  if (ok) {
    uint32_t count = static_cast<uint32_t>(body.size());
    ok = File::WriteAtExact(side, body.data(), 0, &count) && File::Flush(side);
    ok = File::Close(side) && ok;
  }
  if (!ok) {
    File::Delete(sidePath.c_str());
    RecordError(kErrorWrite, "%s - cannot write %s", "System_TFile::BeginWrite", sidePath.c_str());
  }
  return ok;
}

bool BeginWrite(ArchiveRecord* record) {
  if (!(record->flags & ARCHIVE_WRITABLE)) {
    RecordError(kErrorRefused, "%s - archive is not writable - %s", "System_TFile::BeginWrite", record->path);
    return false;
  }
  if (!record->file) return true;
  if (record->parent) {
    // A view changes its parent's archive.
    ArchiveRef parent(record->parent);
    return parent && BeginWrite(parent.get());
  }
  ScopedSection lock(&record->lock);
  if (record->closeCallback) return true;
  if (!LoadArchiveTables(record) || record->tables.bet) {
    RecordError(kErrorRefused, "%s - tables cannot be loaded - %s", "System_TFile::BeginWrite", record->path);
    return false;
  }
  if (!StartSpaceManager(record)) return false;
  // Everything from the lowest of the specials, the tables and the end of
  // used space may be overwritten: that tail is backed up. Without the side
  // file no change is made, since an interrupted write would lose the
  // archive.
  uint64_t tail = std::min(LowestSpecialOffset(record), LowestTableOffset(record->header));
  {
    ScopedSection space(&record->spaceLock);
    tail = std::min(tail, record->usedEnd);
  }
  tail = std::min(tail, record->archiveEnd - record->archiveBase);
  // Only an archive that is a disk file of its own is opened by path again,
  // which is when a side file is restored.
  const bool diskFile = Host(record)->fileStream && File::GetFileType(record->path) == File::FILE_TYPE_FILE;
  if (diskFile && !WriteSideFile(record, tail)) return false;
  AcquireListfile(record);
  for (const char* name : {kAttributesName, kSignatureName, kListfileName}) RemoveMember(record, name);
  const uint8_t zero[4] = {};
  if (!WriteArchive(record, zero, 0, sizeof zero) || !System_Tavrak::StreamFlush(Host(record))) {
    // The side file restores whatever reached the file.
    ReleaseListfile(record);
    record->closeCallback = nullptr;
    RecordError(kErrorWrite, "%s - cannot mark the archive as being written - %s", "System_TFile::BeginWrite",
                record->path);
    record->flags &= ~ARCHIVE_WRITABLE;
    return false;
  }
  record->closeCallback = &WriteArchiveChanges;
  return true;
}

bool CreateHashEntry(ArchiveRecord* record, const char* name, const BlockEntry& entry, uint32_t blockIndex) {
  if (blockIndex != Blocks(record).size()) return false;
  uint32_t slot = FindFreeSlot(Hashes(record), name);
  if (slot == UINT32_MAX) {
    const uint64_t grown = std::max<uint64_t>(uint64_t(Hashes(record).size()) * 2, kMinimumGrownHashCount);
    if (grown >= kHashCountWarning) DebugPrint("TFileCreateFile: warning - hash table about to exceed 2^24 items!\n");
    if (grown <= kMaxTableEntries && ResizeHashTable(record, static_cast<uint32_t>(grown)))
      slot = FindFreeSlot(Hashes(record), name);
    if (slot == UINT32_MAX) {
      DebugPrint("TFileCreateFile: unable to insert an entry into the hash table!\n");
      return false;
    }
  }
  // The entry may lie inside the block entries, which the append moves.
  const BlockEntry copy = entry;
  ArrayBuffer<BlockEntry>& blocks = Blocks(record);
  if (!blocks.Resize(blocks.size() + 1)) return false;
  blocks[blockIndex] = copy;
  HashEntry& s = Hashes(record)[slot];
  s.nameHashA = HashString(name, kHashNameA);
  s.nameHashB = HashString(name, kHashNameB);
  s.locale = record->locale;
  s.platform = record->platform;
  s.reserved = 0;
  s.blockIndex = blockIndex;
  return true;
}

bool ResizeHashTable(ArchiveRecord* record, uint32_t newCount) {
  if (newCount == 0 || (newCount & (newCount - 1)) || newCount > kMaxTableEntries) return false;
  AcquireListfile(record);
  struct Named {
    uint32_t a, b;
    const char* name;
  };
  std::vector<Named> known;
  for (const KnownName& k : record->knownNames.list)
    known.push_back({HashString(k.name, kHashNameA), HashString(k.name, kHashNameB), k.name});
  std::sort(known.begin(), known.end(),
            [](const Named& x, const Named& y) { return std::make_pair(x.b, x.a) < std::make_pair(y.b, y.a); });
  ArrayBuffer<HashEntry> table;
  bool ok = table.Resize(newCount);
  if (ok) std::memset(table.data(), 0xFF, size_t(newCount) * sizeof(HashEntry));
  const ArrayBuffer<HashEntry>& old = Hashes(record);
  for (size_t i = 0; ok && i < old.size(); ++i) {
    const HashEntry& e = old[i];
    if (e.blockIndex >= kHashEntryDeleted) continue;
    auto it = std::lower_bound(known.begin(), known.end(), std::make_pair(e.nameHashB, e.nameHashA),
                               [](const Named& x, const std::pair<uint32_t, uint32_t>& key) {
                                 return std::make_pair(x.b, x.a) < key;
                               });
    if (it == known.end() || it->a != e.nameHashA || it->b != e.nameHashB) {
      ok = false;
      break;
    }
    const uint32_t slot = FindFreeSlot(table, it->name);
    if (slot == UINT32_MAX) {
      ok = false;
      break;
    }
    table[slot] = e;
  }
  if (ok) Hashes(record) = std::move(table);
  ReleaseListfile(record);
  return ok;
}

bool RemoveMember(ArchiveRecord* record, const char* name) {
  ArrayBuffer<HashEntry>& hashes = Hashes(record);
  const int64_t slot = HashTableLookup(hashes.data(), uint32_t(hashes.size()), name, record->locale,
                                       record->platform, true);
  if (slot < 0) return false;
  std::vector<KnownName>& list = record->knownNames.list;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [name](const KnownName& k) { return Korvath::String::EqualNoCase(k.name, name); }),
             list.end());
  HashEntry& s = hashes[size_t(slot)];
  const uint32_t index = s.blockIndex;
  const size_t next = (size_t(slot) + 1) & (hashes.size() - 1);
  s.blockIndex = hashes[next].blockIndex == kHashEntryEmpty ? kHashEntryEmpty : kHashEntryDeleted;
  if (index >= Blocks(record).size()) return true;
  BlockEntry& e = Blocks(record)[index];
  e.flags &= ~kFlagExists;
  if (e.offset != UINT64_MAX) {
    ShrinkSpace(record, e.offset, e.storedSize, 0, false);
    ScopedSection space(&record->spaceLock);
    if (e.offset == record->usedEnd) e.storedSize = e.memberSize = 0;
  }
  return true;
}

bool CreateArchiveMember(ArchiveRecord* record, const char* name, uint32_t size, uint32_t flags, HTFILE* out) {
  *out = nullptr;
  if (!BeginWrite(record)) return false;
  std::string member = name;
  for (char& c : member)
    if (c == '/') c = '\\';
  if (member.empty() || member.size() >= kArchivePathSize) {
    RecordError(kErrorFileInvalid, "TFileCreateFile - TFILE_ERROR_FILE_INVALID");
    return false;
  }
  BlockEntry existing;
  int32_t existingIndex = -1;
  if (FindArchiveMember(record, member.c_str(), &existing, &existingIndex)) {
    if (!(flags & kCreateReplaceExisting)) {
      RecordError(kErrorFileInvalid, "TFileCreateFile - member exists - %s", member.c_str());
      return false;
    }
    RemoveMember(record, member.c_str());
  }
  if (!ReserveSpace(record, size)) {
    RecordError(kErrorNoSpace, "TFileCreateFile - no room for %u bytes - %s", size, member.c_str());
    return false;
  }
  BlockEntry entry = {};
  entry.offset = UINT64_MAX;
  entry.memberSize = size;
  entry.flags = flags & ~(kStreamFlagBits | kCreateReplaceExisting | kEncryptionBits);
  if ((flags & kCreateSectorFlag) && !(flags & kFlagSingleUnit)) entry.flags |= kFlagSectorChecksums;
  const uint32_t index = static_cast<uint32_t>(Blocks(record).size());
  auto unreserve = [record, size] {
    ScopedSection space(&record->spaceLock);
    const uint64_t need = MemberSpace(record, size);
    record->reservedTotal -= std::min(record->reservedTotal, need);
  };
  if (!CreateHashEntry(record, member.c_str(), entry, index)) {
    unreserve();
    RecordError(kErrorFileInvalid, "TFileCreateFile - TFILE_ERROR_FILE_INVALID");
    return false;
  }
  if (size == 0 || !(entry.flags & kFlagCompressionMask)) entry.flags &= ~kFlagSingleUnit;
  *out = System_Tavrak::OpenMemberWriteStream(member.c_str(), record, flags & kStreamFlagBits, entry,
                                              static_cast<int32_t>(index));
  if (!*out || !AddKnownName(record, member.c_str(), static_cast<int32_t>(index))) {
    System_Tavrak::CloseFile(*out);
    *out = nullptr;
    // The entry stays without its exists bit; its slot is dropped on write.
    ArrayBuffer<HashEntry>& hashes = Hashes(record);
    for (size_t i = 0; i < hashes.size(); ++i)
      if (hashes[i].blockIndex == index) hashes[i].blockIndex = kHashEntryDeleted;
    unreserve();
    RecordError(kErrorFileInvalid, "TFileCreateFile - TFILE_ERROR_FILE_INVALID");
    return false;
  }
  return true;
}

uint32_t DeleteFile(HTARCHIVE archive, const char* name) {
  if (!name) return kDeleteFailed;
  HTARCHIVE found = 0;
  ArchiveRecord* holder = nullptr;
  int32_t index = -1;
  char path[kArchivePathSize] = {};
  const uint32_t lookup = GetFileBlockEntry(name, nullptr, archive, 0, &found, &holder, &index, path, -1);
  uint32_t result = kDeleteFailed;
  if (lookup == kLookupMember && holder) {
    std::string member = name;
    if (found != holder->handle) {
      ArchiveRef view(found);
      if (view) member = std::string(view->prefix) + name;
    }
    ScopedSection lock(&holder->lock);
    if ((BeginWrite(holder) || (holder->flags & ARCHIVE_DELETE_WITHOUT_WRITE)) &&
        RemoveMember(holder, member.c_str()))
      result = kDeleteMember;
  } else if (lookup == kLookupLooseFile || lookup == kLookupDiskFile) {
    if (File::Delete(path)) result = kDeleteDiskFile;
  }
  if (holder) ArchiveRecord::Release(holder);
  return result;
}

bool WriteArchiveChanges(ArchiveRecord* record) {
  ScopedSection lock(&record->lock);
  record->locale = 0;
  record->platform = 0;
  std::vector<const char*> names;
  bool ok = CompactBlockEntries(record);
  ok = ok && WriteListFile(record, &names);
  ok = ok && WriteAttributeFile(record, ok);
  if (ok) {
    // A table that cannot be rebuilt (a name the listfile misses) is kept:
    // it holds every entry already.
    const uint32_t wanted = FinalHashCount(Blocks(record).size());
    if (wanted != Hashes(record).size()) ResizeHashTable(record, wanted);
  }
  TvkHeader& h = record->header;
  if (ok) {
    h.hetTableOffset = h.betTableOffset = h.hetTableSize = h.betTableSize = 0;
    std::memset(h.hetTableMd5, 0, 16);
    std::memset(h.betTableMd5, 0, 16);
    // HET and BET need every member's name, which an incomplete listfile
    // cannot give; such an archive keeps the classic tables only.
    if (h.formatVersion >= 3 && !names.empty() && AllHashedNamesKnown(record)) {
      names.push_back(kListfileName);
      names.push_back(kAttributesName);
      ok = WriteHetBet(record, names);
    }
  }
  ok = ok && WriteHashTable(record);
  ok = ok && WriteBlockTables(record);
  ok = ok && WriteHeader(record);
  if (ok && record->setFileSize) {
    uint64_t size = h.archiveSize64;
    {
      ScopedSection space(&record->spaceLock);
      size = std::max(size, record->highestWrittenEnd);
    }
    ok = System_Tavrak::StreamSetSize(Host(record), size);
  }
  if (ok && !System_Tavrak::StreamFlush(Host(record))) {
    DebugPrint("*** WriteArchiveChanges: flushing archive failed\n");
    ok = false;
  }
  ReleaseListfile(record);
  if (record->knownNames.acquireCount > 0)
    DebugPrint("*** WriteArchiveChanges: listfile was Acquired more than Released\n");
  if (h.formatVersion >= 3) {
    Hashes(record).Clear();
    Blocks(record).Clear();
  }
  return ok;
}

}  // namespace System_TFile
