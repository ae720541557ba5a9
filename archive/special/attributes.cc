/*
 * Moves per-entry attribute values between the "(attributes)" member and memory, in both
 * directions. ReadAttributes finds the member, reads it whole and has ParseAttributes turn the
 * bytes into arrays; it stores values in the record after the parse has succeeded, so a bad member
 * changes no entry. EncodeAttributes does the reverse from block entries and needs no record. In
 * all these arrays the position is the block index, and the parts follow each other as CRC-32,
 * file time, MD5 and delta flags.
 */
#include "archive/special/attributes.h"

#include <cstring>

#include "archive/base/memory.h"
#include "archive/format/het_bet.h"
#include "archive/io/io_stream.h"
#include "archive/open/archive_open.h"
#include "archive/special/listfile.h"
#include "core/util/little_endian.h"

namespace System_TFile {
namespace {

// Entries the BET or the block table holds.
uint32_t EntryCount(const ArchiveRecord* record) {
  // ReadAttributes picks its destination with this same test. The two must agree, because its
  // classic branch indexes blockEntries up to this count without a bounds check.
  if (record->tables.het && record->tables.bet) return record->tables.bet->entryCount;
  return static_cast<uint32_t>(record->tables.classic.blockEntries.size());
}

}  // namespace

// On false, `t` may already hold the version and flags. An array whose flag is clear is not
// touched, so a reused `t` keeps its older contents there.
bool ParseAttributes(const uint8_t* data, size_t size, uint32_t entryCount, AttributeTables* t) {
  // Widened to 64 bits because 512 * n would wrap in 32 bits from 8388608 entries on.
  const uint64_t n = entryCount;
  if (size < kAttributesHeaderSize || size > 512 * n + kAttributesHeaderSize) return false;
  Korvath::Util::LeReader in(data, size);
  in.Read32(&t->version);
  in.Read32(&t->flags);
  in.Seek(kAttributesHeaderSize);
  const uint64_t dataSize = size - kAttributesHeaderSize;
  uint64_t expected = 0;
  if (t->flags & kAttributesCrc32) expected += 4 * n;
  if (t->flags & kAttributesFileTime) expected += 8 * n;
  if (t->flags & kAttributesMd5) expected += 16 * n;
  // One bit for each entry but the last, rounded up to bytes: 9 entries need 1 byte, 10 need 2.
  // Zero entries are handled apart because n - 1 would wrap.
  const uint64_t deltaBits = n > 0 ? (n - 1 + 7) / 8 : 0;
  bool deltaWords = false;
  if (t->flags & kAttributesDelta) {
    // The bit form is taken on an exact fit alone. Otherwise the word form is assumed and the
    // checks below decide: 5 entries with CRCs and deltas fit 21 or 40 bytes, while 22 is measured
    // against 40 and refused.
    if (expected + deltaBits == dataSize) {
      expected += deltaBits;
    } else {
      expected += 4 * n;
      deltaWords = true;
    }
  }
  if (dataSize < expected) return false;
  // Flags outside the low four bits may bring data of a size not computed here, so extra bytes are
  // accepted with them.
  if (!(t->flags & ~uint32_t(0xF)) && dataSize != expected) return false;
  // The arrays lie within `expected`, which the data holds.
  if (t->flags & kAttributesCrc32) {
    t->crc32s.resize(n);
    for (uint64_t i = 0; i < n; ++i) in.Read32(&t->crc32s[i]);
  }
  if (t->flags & kAttributesFileTime) {
    t->fileTimes.resize(n);
    for (uint64_t i = 0; i < n; ++i) in.Read64(&t->fileTimes[i]);
  }
  if (t->flags & kAttributesMd5) {
    t->md5s.resize(16 * n);
    if (n) in.ReadBytes(t->md5s.data(), 16 * n);
  }
  if (t->flags & kAttributesDelta) {
    t->deltaFlags.assign(n, 0);
    // The earlier arrays have been consumed by now, so the reader stands at the first delta byte.
    const uint8_t* bits = in.Here();
    for (uint64_t i = 0; i < n; ++i) {
      uint32_t word = 0;
      if (deltaWords)
        t->deltaFlags[i] = in.Read32(&word) && word != 0;
      else if (i + 1 < n)
        t->deltaFlags[i] = (bits[i / 8] & (0x80 >> (i % 8))) != 0;
    }
  }
  return true;
}

AttributesImage EncodeAttributes(const BlockEntry* entries, size_t count) {
  const size_t n = count;
  // The extra slot for the member itself stays zero. `delta` needs no extra bit: ParseAttributes,
  // called with n + 1 entries, expects (n + 7) / 8 bytes as well.
  std::vector<uint32_t> crcs(n + 1, 0);
  std::vector<uint64_t> times(n + 1, 0);
  std::vector<uint8_t> md5s((n + 1) * 16, 0);
  std::vector<uint8_t> delta((n + 7) / 8, 0);
  AttributesImage image;
  uint32_t& flags = image.flags;
  static const uint8_t kZero[16] = {};
  for (size_t i = 0; i < n; ++i) {
    const BlockEntry& e = entries[i];
    crcs[i] = e.crc32;
    times[i] = e.fileTime;
    std::memcpy(&md5s[i * 16], e.md5, 16);
    if (e.deltaFlag) delta[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    // Zero counts as no value. A single non-zero value sets the flag, and the whole array is then
    // written, zeros included.
    if (e.crc32) flags |= kAttributesCrc32;
    if (e.fileTime) flags |= kAttributesFileTime;
    if (std::memcmp(e.md5, kZero, 16) != 0) flags |= kAttributesMd5;
    if (e.deltaFlag) flags |= kAttributesDelta;
  }
  if (flags == 0) return image;
  std::vector<uint8_t>& data = image.data;
  data.resize(kAttributesHeaderSize);
  Korvath::Util::StoreLe32(&data[0], kAttributesVersion);
  Korvath::Util::StoreLe32(&data[4], flags);
  image.partSizes[0] = kAttributesHeaderSize;
  auto append = [&image](int part, const void* p, size_t size) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    image.data.insert(image.data.end(), b, b + size);
    image.partSizes[part] = size;
  };
  // The order of these calls is the order in which ParseAttributes reads the arrays.
  if (flags & kAttributesCrc32) append(1, crcs.data(), crcs.size() * 4);
  if (flags & kAttributesFileTime) append(2, times.data(), times.size() * 8);
  if (flags & kAttributesMd5) append(3, md5s.data(), md5s.size());
  if (flags & kAttributesDelta) append(4, delta.data(), delta.size());
  return image;
}

bool ReadAttributes(ArchiveRecord* record, bool streamed) {
  // Streamed archives are not opened by this library yet; their bytes
  // would have to be local before they are read.
  if (streamed) return false;
  BlockEntry entry;
  int32_t index = -1;
  if (!record->file || !FindArchiveMember(record, kAttributesName, &entry, &index)) return true;
  const uint32_t n = EntryCount(record);
  // The same bounds as in ParseAttributes, applied before a buffer is allocated: 3 entries allow 8
  // to 1544 bytes.
  if (entry.memberSize < kAttributesHeaderSize ||
      entry.memberSize > 512ull * n + kAttributesHeaderSize)
    return false;
  HTFILE file =
      System_Tavrak::OpenMemberStream(kAttributesName, record, record->handle, entry, index, 0);
  if (!file) return false;
  const uint64_t size = System_Tavrak::StreamGetSize(file->record());
  bool ok = size == entry.memberSize;
  Korvath::Tavrak::HeapBlock block(ok ? static_cast<size_t>(size) : 0);
  if (ok) {
    // The comparison with `count` below is made in 64 bits, so a size cut short by this cast fails
    // it.
    uint32_t count = static_cast<uint32_t>(size);
    ok = block.get() && System_Tavrak::StreamRead(file->record(), block.get(), 0, &count) &&
         count == size;
  }
  // Closed before `ok` is looked at, so a failed read releases the stream too.
  System_Tavrak::CloseFile(file);
  AttributeTables t;
  if (!ok || !ParseAttributes(block.bytes(), static_cast<size_t>(size), n, &t)) return false;

  record->knownNames.attributeFlags = t.flags & 0xF;
  if (record->tables.het && record->tables.bet) {
    BetTable& bet = *record->tables.bet;
    // Each BET array is tested against its own size, since one may be shorter than n or empty;
    // values without a slot are dropped.
    for (uint32_t i = 0; i < n; ++i) {
      if (!t.crc32s.empty() && i < bet.crc32s.size()) bet.crc32s[i] = t.crc32s[i];
      if (!t.fileTimes.empty() && i < bet.fileTimes.size()) bet.fileTimes[i] = t.fileTimes[i];
      if (!t.md5s.empty() && 16ull * i + 16 <= bet.md5s.size())
        std::memcpy(&bet.md5s[16 * i], &t.md5s[16 * i], 16);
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
  // The classic check flags are cleared on both paths, even when the values went to the BET.
  ArrayBuffer<BlockEntry>& entries = record->tables.classic.blockEntries;
  for (size_t i = 0; i < entries.size(); ++i) entries[i].checkFlag = 0;
  return true;
}

}  // namespace System_TFile
