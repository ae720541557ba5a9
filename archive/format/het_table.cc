/*
 * Finds block indices by name hash in an open-addressed table with linear probing. A masked hash
 * is split in two: its top 8 bits go into the HET slot beside the block index, the rest into the
 * BET under that index, so a match needs both tables. CreateHetTable fixes the slot count and
 * widths, HetInsert fills slots, and HetLookup walks the same probe path. BuildHetTable drives
 * these over a name list, and LoadHetTable recomputes the sizes through CreateHetTable to check
 * stored data. The BET's name-hash width must be set before the first insertion.
 */
#include <cstring>
#include <new>

#include "archive/format/het_bet.h"
#include "archive/format/tvk_cipher.h"
#include "archive/format/tvk_tables.h"
#include "core/util/little_endian.h"

namespace System_TFile {
namespace {

using Korvath::Util::LoadLe32;
using Korvath::Util::StoreLe32;

// Rounds down: 100 gives 133, 3 gives 4, 0 gives 0. For 1 and 2 the result equals the used count,
// so a filled table has no empty slot and probes must also stop after one round. The product is
// 64-bit so that a large count cannot wrap.
uint64_t SlotsFor(uint32_t usedCount) { return uint64_t(usedCount) * 100 / 75; }

struct NameKey {
  uint8_t nameByte;
  uint64_t hashPart;
  uint32_t startSlot;
};

// With 20 hash bits and 4 slots, hash 0x12345 becomes 0x92345 once bit 19 is set: name byte 0x92,
// hash part 0x345, start slot 1. The forced top bit keeps the name byte at 0x80 or more, so it
// cannot be the 0 that marks an empty slot. slotCount must not be 0.
NameKey KeyOf(const HetTable& het, uint64_t nameHash) {
  const uint64_t v = (nameHash & het.andMask) | het.orMask;
  const uint32_t partBits = het.hashBits - 8;
  NameKey key;
  key.nameByte = static_cast<uint8_t>(v >> partBits);
  // With 8 hash bits no part is left, and the shift by 64 that the mask would need is undefined.
  key.hashPart = partBits == 0 ? 0 : v & (~0ull >> (64 - partBits));
  key.startSlot = static_cast<uint32_t>(v % het.slotCount);
  return key;
}

bool ReadSlotIndex(const HetTable& het, uint32_t slot, uint64_t* index) {
  const uint64_t position = uint64_t(slot) * het.indexLayout.width;
  if (!BitFieldFits(het.indexBits.size(), position, het.indexLayout.width)) return false;
  *index = ReadBits(het.indexBits.data(), position, het.indexLayout.width);
  return true;
}

bool ReadBetHashPart(const BetTable& bet, uint64_t index, uint64_t* part) {
  // Bounding the index by the 32-bit entry count first also keeps the multiplication below from
  // overflowing.
  if (index >= bet.entryCount) return false;
  const uint64_t position = index * bet.hashLayout.width;
  if (!BitFieldFits(bet.hashBits.size(), position, bet.hashLayout.width)) return false;
  *part = ReadBits(bet.hashBits.data(), position, bet.hashLayout.width);
  return true;
}

bool SetMasks(HetTable* het, uint32_t hashBits) {
  if (hashBits < 8 || hashBits > 64) return false;
  het->hashBits = hashBits;
  // A shift by 64 is undefined, so the full width has its own case.
  het->andMask = hashBits == 64 ? ~0ull : (1ull << hashBits) - 1;
  het->orMask = 1ull << (hashBits - 1);
  return true;
}

}  // namespace

std::unique_ptr<HetTable> CreateHetTable(uint32_t usedCount, uint32_t hashBits) {
  const uint64_t slots = SlotsFor(usedCount);
  if (slots == 0 || usedCount > kMaxTableEntries) return nullptr;
  std::unique_ptr<HetTable> het(new (std::nothrow) HetTable);
  if (!het || !SetMasks(het.get(), hashBits)) return nullptr;
  het->usedCount = usedCount;
  het->slotCount = static_cast<uint32_t>(slots);
  // The width is that of the count, not of the highest index: 8 entries get 4 bits though index 7
  // needs 3. A value of all ones is thus at least the used count, and the 0xFF fill of unused
  // slots does not read as one of the table's indices.
  het->indexLayout.SetWidth(BitLength(usedCount));
  if (!het->nameBytes.Assign(slots, 0)) return nullptr;
  return het;
}

std::unique_ptr<HetTable> LoadHetTable(const uint8_t* data, uint32_t length) {
  if (length < kHetFixedSize || LoadLe32(data) > length) return nullptr;
  const uint32_t usedCount = LoadLe32(data + 4);
  const uint32_t slotCount = LoadLe32(data + 8);
  const uint32_t hashBits = LoadLe32(data + 12);
  // The name bytes must lie inside the data before any are allocated.
  if (SlotsFor(usedCount) != slotCount || uint64_t(kHetFixedSize) + slotCount > length)
    return nullptr;
  // Also checks the hash bits and the entry cap, and derives the index width that the stored
  // layout is compared with.
  std::unique_ptr<HetTable> het = CreateHetTable(usedCount, hashBits);
  if (!het || het->slotCount != slotCount) return nullptr;
  BitFieldLayout1 stored;
  std::memcpy(&stored, data + 16, sizeof stored);
  if (!stored.IsConsistent() || stored.width != het->indexLayout.width) return nullptr;
  const uint32_t indexBytes = LoadLe32(data + 28);
  // 13 slots of 4 bits need 7 bytes. A longer array is accepted as long as it lies inside the
  // data.
  if (indexBytes < BitArrayBytes(uint64_t(slotCount) * stored.width)) return nullptr;
  if (uint64_t(kHetFixedSize) + slotCount + indexBytes > length) return nullptr;
  // Each entry takes one slot: a table with more taken slots has no empty
  // slot to end a lookup that misses, which would walk every slot.
  uint64_t taken = 0;
  for (uint32_t i = 0; i < slotCount; ++i) taken += data[kHetFixedSize + i] != 0;
  if (taken > usedCount) return nullptr;
  het->indexLayout = stored;
  std::memcpy(het->nameBytes.data(), data + kHetFixedSize, slotCount);
  if (!het->indexBits.Resize(indexBytes)) return nullptr;
  if (indexBytes) std::memcpy(het->indexBits.data(), data + kHetFixedSize + slotCount, indexBytes);
  return het;
}

// HetInsert relies on this check for its unchecked write into the BET's hash array. Hash bits are
// at least 8 in a created table, so the subtraction cannot wrap.
bool HetMatchesBet(const HetTable& het, const BetTable& bet) {
  return bet.hashLayout.width == het.hashBits - 8 &&
         bet.hashBits.size() >= BitArrayBytes(uint64_t(bet.entryCount) * bet.hashLayout.width);
}

uint64_t HetDataSize(const HetTable& het) {
  return uint64_t(kHetFixedSize) + het.slotCount + het.indexBits.size();
}

bool SaveHashEntryTableToBuffer(const HetTable& het, uint8_t* buffer, uint32_t size) {
  const uint64_t total = HetDataSize(het);
  // Compared in 64 bits; past this point the total fits the 32-bit size field.
  if (size < total) return false;
  StoreLe32(buffer, static_cast<uint32_t>(total));
  StoreLe32(buffer + 4, het.usedCount);
  StoreLe32(buffer + 8, het.slotCount);
  StoreLe32(buffer + 12, het.hashBits);
  std::memcpy(buffer + 16, &het.indexLayout, sizeof het.indexLayout);
  StoreLe32(buffer + 28, static_cast<uint32_t>(het.indexBits.size()));
  std::memcpy(buffer + kHetFixedSize, het.nameBytes.data(), het.slotCount);
  if (!het.indexBits.empty())
    std::memcpy(buffer + kHetFixedSize + het.slotCount, het.indexBits.data(), het.indexBits.size());
  return true;
}

int64_t HetLookup(const HetTable& het, uint64_t nameHash, const BetTable& bet) {
  if (het.slotCount == 0 || het.nameBytes.size() < het.slotCount) return -1;
  const NameKey key = KeyOf(het, nameHash);
  uint32_t slot = key.startSlot;
  // Tests the start slot before comparing it, so a full table is walked exactly once. An empty
  // slot ends the search early, because an insertion would have used it.
  do {
    const uint8_t nameByte = het.nameBytes[slot];
    if (nameByte == 0) return -1;
    uint64_t index, part;
    // A slot whose index lies outside the BET is damage: it matches nothing.
    if (nameByte == key.nameByte && ReadSlotIndex(het, slot, &index) &&
        ReadBetHashPart(bet, index, &part) && part == key.hashPart)
      return static_cast<int64_t>(index);
    slot = slot + 1 == het.slotCount ? 0 : slot + 1;
  } while (slot != key.startSlot);
  return -1;
}

// Every refusal comes before the first slot or hash part is written, so a failed insertion adds no
// name; at most it leaves the index array allocated.
bool HetInsert(HetTable* het, const char* name, uint32_t blockIndex, BetTable* bet) {
  if (het->slotCount == 0 || !HetMatchesBet(*het, *bet) || blockIndex >= bet->entryCount)
    return false;
  // A used count of 3 gives 2-bit indices, so block index 4 would lose its top bit and is refused.
  if (het->indexLayout.width < 32 && (uint64_t(blockIndex) >> het->indexLayout.width) != 0)
    return false;
  if (het->indexBits.empty() &&
      !het->indexBits.Assign(BitArrayBytes(uint64_t(het->slotCount) * het->indexLayout.width),
                             0xFF))
    return false;
  const NameKey key = KeyOf(*het, HashName64(name));
  uint32_t slot = key.startSlot;
  while (het->nameBytes[slot] != 0) {
    uint64_t index, part;
    // Equality is judged by the masked hash, not the text, so two different names that agree in
    // all the hash bits kept also count as the same.
    if (het->nameBytes[slot] == key.nameByte && ReadSlotIndex(*het, slot, &index) &&
        ReadBetHashPart(*bet, index, &part) && part == key.hashPart)
      return false;
    slot = slot + 1 == het->slotCount ? 0 : slot + 1;
    if (slot == key.startSlot) return false;
  }
  const uint64_t position = uint64_t(slot) * het->indexLayout.width;
  if (!BitFieldFits(het->indexBits.size(), position, het->indexLayout.width)) return false;
  WriteBits(het->indexBits.data(), position, het->indexLayout.width, blockIndex);
  het->nameBytes[slot] = key.nameByte;
  WriteBits(bet->hashBits.data(), uint64_t(blockIndex) * bet->hashLayout.width,
            bet->hashLayout.width, key.hashPart);
  return true;
}

// Starts at the given hash bits and adds one after each failed insertion, since names that collide
// in few bits may differ in more. Each round starts with a new HET and zeroed BET hashes, because
// parts of the earlier width would be misread. On success the BET's width matches the HET
// returned.
std::unique_ptr<HetTable> BuildHetTable(uint32_t hashBits, const char* const* names,
                                        uint32_t nameCount, const HashEntry* hashEntries,
                                        uint32_t hashCount, BetTable* bet) {
  for (uint32_t bits = hashBits; bits <= 64; ++bits) {
    std::unique_ptr<HetTable> het = CreateHetTable(bet->entryCount, bits);
    if (!het || !bet->ResetNameHashes(bits - 8)) return nullptr;
    bool complete = true;
    for (uint32_t i = 0; i < nameCount && complete; ++i) {
      int64_t slot = HashTableLookup(hashEntries, hashCount, names[i]);
      if (slot < 0) continue;
      const uint32_t blockIndex = hashEntries[slot].blockIndex;
      // A name listed twice is in the table already.
      if (HetLookup(*het, HashName64(names[i]), *bet) == int64_t(blockIndex)) continue;
      // A different name with the same masked hash gets here, as the lookup gave another block
      // index. The insertion then fails and the next width is tried.
      complete = HetInsert(het.get(), names[i], blockIndex, bet);
    }
    if (complete) return het;
  }
  return nullptr;
}

}  // namespace System_TFile
