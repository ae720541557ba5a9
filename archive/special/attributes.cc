#include "archive/special/attributes.h"

#include <cstring>

#include "archive/base/memory.h"
#include "archive/format/het_bet.h"
#include "archive/open/archive_open.h"
#include "archive/special/listfile.h"

namespace System_TFile {
namespace {

uint32_t Load32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint64_t Load64(const uint8_t* p) { return Load32(p) | (uint64_t(Load32(p + 4)) << 32); }

// Entries the BET or the block table holds.
uint32_t EntryCount(const ArchiveRecord* record) {
  if (record->tables.het && record->tables.bet) return record->tables.bet->entryCount;
  return static_cast<uint32_t>(record->tables.classic.blockEntries.size());
}

}  // namespace

bool ParseAttributes(const uint8_t* data, size_t size, uint32_t entryCount, AttributeTables* t) {
  const uint64_t n = entryCount;
  if (size < kAttributesHeaderSize || size > 512 * n + kAttributesHeaderSize) return false;
  t->version = Load32(data);
  t->flags = Load32(data + 4);
  const uint64_t dataSize = size - kAttributesHeaderSize;
  uint64_t expected = 0;
  if (t->flags & kAttributesCrc32) expected += 4 * n;
  if (t->flags & kAttributesFileTime) expected += 8 * n;
  if (t->flags & kAttributesMd5) expected += 16 * n;
  const uint64_t deltaBits = n > 0 ? (n - 1 + 7) / 8 : 0;
  bool deltaWords = false;
  if (t->flags & kAttributesDelta) {
    if (expected + deltaBits == dataSize) {
      expected += deltaBits;
    } else {
      expected += 4 * n;
      deltaWords = true;
    }
  }
  if (dataSize < expected) return false;
  if (!(t->flags & ~uint32_t(0xF)) && dataSize != expected) return false;
  const uint8_t* p = data + kAttributesHeaderSize;
  if (t->flags & kAttributesCrc32) {
    t->crc32s.resize(n);
    for (uint64_t i = 0; i < n; ++i, p += 4) t->crc32s[i] = Load32(p);
  }
  if (t->flags & kAttributesFileTime) {
    t->fileTimes.resize(n);
    for (uint64_t i = 0; i < n; ++i, p += 8) t->fileTimes[i] = Load64(p);
  }
  if (t->flags & kAttributesMd5) {
    t->md5s.assign(p, p + 16 * n);
    p += 16 * n;
  }
  if (t->flags & kAttributesDelta) {
    t->deltaFlags.assign(n, 0);
    for (uint64_t i = 0; i < n; ++i) {
      if (deltaWords) t->deltaFlags[i] = Load32(p + 4 * i) != 0;
      else if (i + 1 < n) t->deltaFlags[i] = (p[i / 8] & (0x80 >> (i % 8))) != 0;
    }
  }
  return true;
}

bool ReadAttributes(ArchiveRecord* record, bool streamed) {
  // Streamed archives are not opened by this library yet; their bytes
  // would have to be local before they are read.
  if (streamed) return false;
  BlockEntry entry;
  int32_t index = -1;
  if (!record->file || !FindArchiveMember(record, kAttributesName, &entry, &index)) return true;
  const uint32_t n = EntryCount(record);
  if (entry.memberSize < kAttributesHeaderSize || entry.memberSize > 512ull * n + kAttributesHeaderSize) return false;
  HTFILE file = System_Tavrak::OpenMemberStream(kAttributesName, record, record->handle, entry, index, 0);
  if (!file) return false;
  const uint64_t size = System_Tavrak::StreamGetSize(file->record());
  bool ok = size == entry.memberSize;
  Korvath::Tavrak::HeapBlock block(ok ? static_cast<size_t>(size) : 0);
  if (ok) {
    uint32_t count = static_cast<uint32_t>(size);
    ok = block.get() && System_Tavrak::StreamRead(file->record(), block.get(), 0, &count) && count == size;
  }
  System_Tavrak::CloseFile(file);
  AttributeTables t;
  if (!ok || !ParseAttributes(block.bytes(), static_cast<size_t>(size), n, &t)) return false;

  record->knownNames.attributeFlags = t.flags & 0xF;
  if (record->tables.het && record->tables.bet) {
    BetTable& bet = *record->tables.bet;
    for (uint32_t i = 0; i < n; ++i) {
      if (!t.crc32s.empty() && i < bet.crc32s.size()) bet.crc32s[i] = t.crc32s[i];
      if (!t.fileTimes.empty() && i < bet.fileTimes.size()) bet.fileTimes[i] = t.fileTimes[i];
      if (!t.md5s.empty() && 16ull * i + 16 <= bet.md5s.size()) std::memcpy(&bet.md5s[16 * i], &t.md5s[16 * i], 16);
      if (!t.deltaFlags.empty() && i < bet.deltaFlags.size()) bet.deltaFlags[i] = t.deltaFlags[i];
    }
    for (size_t i = 0; i < bet.checkBits.size(); ++i) bet.checkBits[i] = 0;
  } else {
    ArrayBuffer<BlockEntry>& entries = record->tables.classic.blockEntries;
    for (uint32_t i = 0; i < n; ++i) {
      BlockEntry& e = entries[i];
      if (!t.crc32s.empty()) e.crc32 = t.crc32s[i];
      if (!t.fileTimes.empty()) e.fileTime = t.fileTimes[i];
      if (!t.md5s.empty()) std::memcpy(e.md5, &t.md5s[16 * i], 16);
      if (!t.deltaFlags.empty()) e.deltaFlag = t.deltaFlags[i];
    }
  }
  ArrayBuffer<BlockEntry>& entries = record->tables.classic.blockEntries;
  for (size_t i = 0; i < entries.size(); ++i) entries[i].checkFlag = 0;
  return true;
}

}  // namespace System_TFile
