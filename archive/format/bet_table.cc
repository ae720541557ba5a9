/*
 * Converts a BET table between its serialized bytes, its in-memory arrays and single BlockEntry
 * records. LoadBetTable checks sizes and layouts before it allocates and copies, and
 * SaveBlockTableToBuffer writes the parts back in the same order. BuildBetTable derives the field
 * widths from the largest values, then packs the records through BetSetEntry. Distinct flags
 * values are held once in a shared list, and with two or more of them an entry stores an index
 * into that list.
 */
#include <cstring>
#include <new>

#include "archive/format/het_bet.h"
#include "core/util/little_endian.h"

namespace System_TFile {
namespace {

using Korvath::Util::LoadLe32;
using Korvath::Util::StoreLe32;

// A field starts at index * entryWidth + offset: with 20-bit entries and offset 6, entry 3 has it
// at bit 66. The product is taken in 64 bits so that it cannot wrap, and a field that would end
// past the array gives false.
bool ReadField(const BetTable& bet, uint32_t index, int field, uint64_t* value) {
  const uint32_t width = bet.entryLayout.widths[field];
  const uint64_t position =
      uint64_t(index) * bet.entryLayout.entryWidth + bet.entryLayout.offsets[field];
  if (!BitFieldFits(bet.entryBits.size(), position, width)) return false;
  *value = ReadBits(bet.entryBits.data(), position, width);
  return true;
}

bool WriteField(BetTable* bet, uint32_t index, int field, uint64_t value) {
  const uint32_t width = bet->entryLayout.widths[field];
  const uint64_t position =
      uint64_t(index) * bet->entryLayout.entryWidth + bet->entryLayout.offsets[field];
  if (!BitFieldFits(bet->entryBits.size(), position, width)) return false;
  // A value too wide for its field is refused, not cut: 8 does not fit 3 bits. Shifting by 64 is
  // undefined in C++, so full-width fields skip the test. A field of width 0 accepts only 0.
  if (width < 64 && (value >> width) != 0) return false;
  WriteBits(bet->entryBits.data(), position, width, value);
  return true;
}

}  // namespace

// Sizes just the per-entry arrays that openFlags asks for. BetGetEntry takes an empty checkBits as
// the sign that there are no check bits to read.
bool BetTable::Create(uint32_t count, uint32_t openFlags) {
  entryCount = count;
  if ((openFlags & kOpenBetCrc) && !crc32s.Resize(count)) return false;
  if ((openFlags & kOpenBetMd5) && !md5s.Resize(uint64_t(count) * 16)) return false;
  if ((openFlags & kOpenBetFileTime) && !fileTimes.Resize(count)) return false;
  if ((openFlags & kOpenBetDelta) && !deltaFlags.Resize(count)) return false;
  if ((openFlags & kOpenBetCheckBits) && !checkBits.Resize(BitArrayBytes(count))) return false;
  return true;
}

// Relies on entryCount, so Create must come first. Existing hashes are dropped, and the new array
// starts as zero bits.
bool BetTable::ResetNameHashes(uint32_t width) {
  hashLayout.SetWidth(width);
  return hashBits.Assign(BitArrayBytes(uint64_t(entryCount) * width), 0);
}

std::unique_ptr<BetTable> LoadBetTable(const uint8_t* data, uint32_t length, uint32_t openFlags) {
  if (length < kBetFixedSize || LoadLe32(data) > length) return nullptr;
  const uint32_t count = LoadLe32(data + 4);
  if (count > kMaxTableEntries) return nullptr;
  BitFieldLayout5 entryLayout;
  BitFieldLayout1 hashLayout;
  std::memcpy(&entryLayout, data + 12, sizeof entryLayout);
  std::memcpy(&hashLayout, data + 56, sizeof hashLayout);
  const uint32_t hashBytes = LoadLe32(data + 68);
  const uint32_t flagCount = LoadLe32(data + 72);
  if (!entryLayout.IsConsistent() || !hashLayout.IsConsistent()) return nullptr;
  if (entryLayout.widths[kBetFlagIndex] > 32) return nullptr;
  // Entries of zero bits cannot tell members apart; only a lone entry may
  // have them. This also bounds the per-entry arrays by the data's size.
  if (entryLayout.entryWidth == 0 && count > 1) return nullptr;
  // A consistent entry is at most 5 * 64 = 320 bits wide, so neither these 64-bit products nor the
  // sum checked below can wrap.
  const uint64_t entryBytes = BitArrayBytes(uint64_t(count) * entryLayout.entryWidth);
  if (hashBytes < BitArrayBytes(uint64_t(count) * hashLayout.width)) return nullptr;
  const uint64_t flagsEnd = kBetFixedSize + 4ull * flagCount;
  if (flagsEnd + entryBytes + hashBytes > length) return nullptr;
  std::unique_ptr<BetTable> bet(new (std::nothrow) BetTable);
  if (!bet || !bet->Create(count, openFlags)) return nullptr;
  bet->archiveFlags = LoadLe32(data + 8);
  bet->entryLayout = entryLayout;
  bet->hashLayout = hashLayout;
  if (!bet->flagValues.Resize(flagCount) || !bet->entryBits.Resize(entryBytes) ||
      !bet->hashBits.Resize(hashBytes))
    return nullptr;
  if (flagCount) std::memcpy(bet->flagValues.data(), data + kBetFixedSize, 4ull * flagCount);
  if (entryBytes) std::memcpy(bet->entryBits.data(), data + flagsEnd, entryBytes);
  if (hashBytes) std::memcpy(bet->hashBits.data(), data + flagsEnd + entryBytes, hashBytes);
  return bet;
}

uint64_t BetDataSize(const BetTable& bet) {
  return kBetFixedSize + 4ull * bet.flagValues.size() + bet.entryBits.size() + bet.hashBits.size();
}

bool SaveBlockTableToBuffer(const BetTable& bet, uint8_t* buffer, uint32_t size) {
  const uint64_t total = BetDataSize(bet);
  // Once total is known to fit the 32-bit size, the casts below cannot lose bits.
  if (size < total) return false;
  StoreLe32(buffer, static_cast<uint32_t>(total));
  StoreLe32(buffer + 4, bet.entryCount);
  StoreLe32(buffer + 8, bet.archiveFlags);
  std::memcpy(buffer + 12, &bet.entryLayout, sizeof bet.entryLayout);
  std::memcpy(buffer + 56, &bet.hashLayout, sizeof bet.hashLayout);
  StoreLe32(buffer + 68, static_cast<uint32_t>(bet.hashBits.size()));
  StoreLe32(buffer + 72, static_cast<uint32_t>(bet.flagValues.size()));
  uint8_t* p = buffer + kBetFixedSize;
  if (!bet.flagValues.empty()) std::memcpy(p, bet.flagValues.data(), 4 * bet.flagValues.size());
  p += 4 * bet.flagValues.size();
  if (!bet.entryBits.empty()) std::memcpy(p, bet.entryBits.data(), bet.entryBits.size());
  p += bet.entryBits.size();
  if (!bet.hashBits.empty()) std::memcpy(p, bet.hashBits.data(), bet.hashBits.size());
  return true;
}

bool BetGetEntry(const BetTable& bet, uint32_t index, BlockEntry* entry) {
  if (index >= bet.entryCount) return false;
  // Filled locally, so *entry stays untouched when a read fails.
  BlockEntry e = {};
  if (!ReadField(bet, index, kBetOffset, &e.offset) ||
      !ReadField(bet, index, kBetMemberSize, &e.memberSize) ||
      !ReadField(bet, index, kBetStoredSize, &e.storedSize))
    return false;
  const size_t flagCount = bet.flagValues.size();
  if (flagCount == 0) return false;
  // With a single flags value there is nothing to choose, so no index is read; BuildBetTable gives
  // the index field width 0 in that case.
  if (flagCount == 1) {
    e.flags = bet.flagValues[0];
  } else {
    uint64_t flagIndex;
    if (!ReadField(bet, index, kBetFlagIndex, &flagIndex) || flagIndex >= flagCount) return false;
    e.flags = bet.flagValues[static_cast<size_t>(flagIndex)];
  }
  if (!bet.checkBits.empty())
    e.checkFlag = static_cast<uint8_t>(ReadBits(bet.checkBits.data(), index, 1));
  *entry = e;
  return true;
}

// The entry's flags must already be in flagValues, since nothing is added here. False can come
// after some fields were written, so BuildBetTable drops the whole table then.
bool BetSetEntry(BetTable* bet, uint32_t index, const BlockEntry& entry) {
  if (index >= bet->entryCount) return false;
  if (!WriteField(bet, index, kBetOffset, entry.offset) ||
      !WriteField(bet, index, kBetMemberSize, entry.memberSize) ||
      !WriteField(bet, index, kBetStoredSize, entry.storedSize))
    return false;
  const size_t flagCount = bet->flagValues.size();
  if (flagCount >= 2) {
    size_t at = 0;
    while (at < flagCount && bet->flagValues[at] != entry.flags) ++at;
    if (at == flagCount || !WriteField(bet, index, kBetFlagIndex, at)) return false;
  } else if (flagCount == 0 || bet->flagValues[0] != entry.flags) {
    return false;
  }
  return true;
}

// Works in two passes: the first finds the largest values and the distinct flags, the second packs
// the entries. Packing has to wait because it needs the final widths and the complete flags list.
std::unique_ptr<BetTable> BuildBetTable(const BlockEntry* entries, uint32_t count,
                                        uint32_t openFlags) {
  std::unique_ptr<BetTable> bet(new (std::nothrow) BetTable);
  if (!bet || !bet->Create(count, openFlags)) return nullptr;
  uint64_t maxOffset = 0, maxSize = 0, maxStored = 0;
  ArrayBuffer<uint32_t> flags;
  size_t flagCount = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const BlockEntry& e = entries[i];
    if (e.offset > maxOffset) maxOffset = e.offset;
    if (e.memberSize > maxSize) maxSize = e.memberSize;
    if (e.storedSize > maxStored) maxStored = e.storedSize;
    size_t at = 0;
    while (at < flagCount && flags[at] != e.flags) ++at;
    if (at == flagCount) {
      // Capacity grows 0, 4, 12, 28, while flagCount tracks the slots in use.
      if (flagCount == flags.size() && !flags.Resize(flags.size() * 2 + 4)) return nullptr;
      flags[flagCount++] = e.flags;
    }
  }
  if (!bet->flagValues.Resize(flagCount)) return nullptr;
  if (flagCount) std::memcpy(bet->flagValues.data(), flags.data(), 4 * flagCount);
  // The largest value sets the width, so smaller ones fit too: a maximum offset of 1000 needs 10
  // bits.
  bet->entryLayout.SetWidth(kBetOffset, BitLength(maxOffset));
  bet->entryLayout.SetWidth(kBetMemberSize, BitLength(maxSize));
  bet->entryLayout.SetWidth(kBetStoredSize, BitLength(maxStored));
  // Indexes run up to flagCount - 1 and so fit: four flags values give BitLength(4) = 3 bits for 0
  // to 3.
  bet->entryLayout.SetWidth(kBetFlagIndex, flagCount >= 2 ? BitLength(flagCount) : 0);
  bet->entryLayout.SetWidth(kBetUnused, 0);
  // The entry width is final only after the fifth SetWidth, so the array is sized here: 3 entries
  // of 20 bits take 60 bits, or 8 bytes.
  if (!bet->entryBits.Assign(BitArrayBytes(uint64_t(count) * bet->entryLayout.entryWidth), 0))
    return nullptr;
  for (uint32_t i = 0; i < count; ++i)
    if (!BetSetEntry(bet.get(), i, entries[i])) return nullptr;
  return bet;
}

}  // namespace System_TFile
