#include "archive/special/listfile.h"

#include <algorithm>
#include <cstring>

#include "archive/base/error.h"
#include "archive/base/memory.h"
#include "archive/format/het_bet.h"
#include "archive/format/tvk_cipher.h"
#include "archive/open/archive_open.h"
#include "core/string/string.h"
#include "core/thread/lock.h"

namespace System_TFile {

KnownNames::~KnownNames() {
  for (char* chunk : chunks) Korvath::Tavrak::Free(chunk);
}

const char* KnownNames::Store(const char* text, size_t length) {
  if (chunks.empty() || chunkSize - chunkUsed < length + 1) {
    const size_t size = std::max(kNamePoolChunkSize, length + 1);
    char* chunk = static_cast<char*>(Korvath::Tavrak::Allocate(size));
    if (!chunk) return nullptr;
    chunks.push_back(chunk);
    chunkSize = size;
    chunkUsed = 0;
  }
  char* at = chunks.back() + chunkUsed;
  std::memcpy(at, text, length);
  at[length] = 0;
  chunkUsed += length + 1;
  return at;
}

void SplitListfileLines(char* text, size_t length, const std::function<void(const char* line)>& line) {
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    text[i] = 0;
    if (i > start) line(text + start);
    if (i + 1 < length && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
}

bool IsReservedName(const char* name) {
  using Korvath::String::EqualNoCase;
  return EqualNoCase(name, kListfileName) || EqualNoCase(name, kAttributesName) ||
         EqualNoCase(name, kSignatureName) || EqualNoCase(name, kPatchMetadataName);
}

namespace {

using Korvath::String::CompareNoCase;

// Reads "(listfile)" whole into one pool chunk and splits it. A missing
// listfile leaves no names; a damaged one (a read that fails, a size out of
// range) leaves none either.
void LoadListfile(ArchiveRecord* record) {
  KnownNames& k = record->knownNames;
  k.listfileLoaded = 1;
  BlockEntry entry;
  int32_t index = -1;
  if (!record->file || !FindArchiveMember(record, kListfileName, &entry, &index)) return;
  if (entry.memberSize > kMaxListfileSize) {
    Korvath::Tavrak::DebugPrint("Listfile of \"%s\" is too large\n", record->path);
    return;
  }
  HTFILE file = System_Tavrak::OpenMemberStream(kListfileName, record, record->handle, entry, index, 0);
  if (!file) return;
  const uint64_t size = System_Tavrak::StreamGetSize(file->record());
  char* chunk = nullptr;
  bool ok = size != UINT64_MAX && size <= kMaxListfileSize;
  if (ok && size > 0) {
    chunk = static_cast<char*>(Korvath::Tavrak::Allocate(static_cast<size_t>(size) + 1));
    uint32_t count = static_cast<uint32_t>(size);
    ok = chunk && System_Tavrak::StreamRead(file->record(), chunk, 0, &count) && count == size;
  }
  System_Tavrak::CloseFile(file);
  if (!ok || !chunk) {
    Korvath::Tavrak::Free(chunk);
    return;
  }
  chunk[size] = 0;
  k.chunks.insert(k.chunks.begin(), chunk);
  if (k.chunks.size() == 1) {
    // Created names go to chunks of their own.
    k.chunkSize = 0;
    k.chunkUsed = 0;
  }
  std::vector<const char*> names;
  SplitListfileLines(chunk, static_cast<size_t>(size), [&names](const char* line) { names.push_back(line); });
  // Duplicate lines (without case) are kept once, in their first place.
  std::vector<const char*> sorted = names;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const char* a, const char* b) { return CompareNoCase(a, b) < 0; });
  std::vector<const char*> duplicates;
  for (size_t i = 1; i < sorted.size(); ++i)
    if (CompareNoCase(sorted[i - 1], sorted[i]) == 0) duplicates.push_back(sorted[i]);
  std::sort(duplicates.begin(), duplicates.end());
  for (const char* name : names)
    if (!std::binary_search(duplicates.begin(), duplicates.end(), name)) k.listfileNames.push_back(name);
}

void SortKnownNames(std::vector<KnownName>* list) {
  std::stable_sort(list->begin(), list->end(), [](const KnownName& a, const KnownName& b) {
    int c = CompareNoCase(a.name, b.name);
    return c != 0 ? c < 0 : a.blockIndex < b.blockIndex;
  });
}

struct Collected {
  uint32_t a, b;
  uint32_t blockIndex;
  bool covered;
};

// Marks the collected entries of `name`; the block index of the first, or -1.
int64_t Cover(std::vector<Collected>& entries, const char* name) {
  const uint32_t a = HashString(name, kHashNameA), b = HashString(name, kHashNameB);
  auto it = std::lower_bound(entries.begin(), entries.end(), std::make_pair(a, b),
                             [](const Collected& e, const std::pair<uint32_t, uint32_t>& key) {
                               return std::make_pair(e.a, e.b) < key;
                             });
  if (it == entries.end() || it->a != a || it->b != b) return -1;
  const int64_t index = it->blockIndex;
  for (; it != entries.end() && it->a == a && it->b == b; ++it) it->covered = true;
  return index;
}

void BuildThroughHashTable(ArchiveRecord* record) {
  KnownNames& k = record->knownNames;
  const ArrayBuffer<HashEntry>& hashes = record->tables.classic.hashEntries;
  std::vector<Collected> entries;
  for (size_t i = 0; i < hashes.size(); ++i)
    if (hashes[i].blockIndex < kHashEntryDeleted)
      entries.push_back({hashes[i].nameHashA, hashes[i].nameHashB, hashes[i].blockIndex, false});
  std::sort(entries.begin(), entries.end(), [](const Collected& x, const Collected& y) {
    return std::make_pair(x.a, x.b) < std::make_pair(y.a, y.b);
  });
  static const char* const kReserved[] = {kListfileName, kAttributesName, kSignatureName, kPatchMetadataName};
  for (const char* name : kReserved)
    if (Cover(entries, name) >= 0) k.list.push_back({name, -1});
  for (const char* name : k.listfileNames) {
    const int64_t index = IsReservedName(name) ? -1 : Cover(entries, name);
    if (index >= 0) k.list.push_back({name, static_cast<int32_t>(index)});
    else if (!IsReservedName(name)) Korvath::Tavrak::DebugPrint("Listfile references unknown file \"%s\"!\n", name);
  }
  SortKnownNames(&k.list);
  const bool complete = std::all_of(entries.begin(), entries.end(), [](const Collected& e) { return e.covered; });
  if (!complete) Korvath::Tavrak::DebugPrint("Archive \"%s\" has an incomplete listfile!\n", record->path);
  k.listfileComplete = complete ? 1 : 0;
}

void BuildThroughHet(ArchiveRecord* record) {
  KnownNames& k = record->knownNames;
  const HetTable& het = *record->tables.het;
  const BetTable& bet = *record->tables.bet;
  for (const char* name : k.listfileNames) {
    if (IsReservedName(name)) continue;
    const int64_t index = HetLookup(het, HashName64(name), bet);
    k.list.push_back({name, index >= 0 ? static_cast<int32_t>(index) : -1});
  }
  SortKnownNames(&k.list);
  k.listfileComplete = 1;
}

}  // namespace

uint8_t AcquireListfile(ArchiveRecord* record) {
  Korvath::Lock::ScopedSection lock(&record->lock);
  KnownNames& k = record->knownNames;
  if (k.acquireCount++ >= 1) return k.listfileComplete;
  LoadArchiveTables(record);
  if (!k.listfileLoaded) LoadListfile(record);
  k.list.clear();
  if (record->tables.het && record->tables.bet) BuildThroughHet(record);
  else BuildThroughHashTable(record);
  return k.listfileComplete;
}

void ReleaseListfile(ArchiveRecord* record) {
  Korvath::Lock::ScopedSection lock(&record->lock);
  KnownNames& k = record->knownNames;
  if (k.acquireCount <= 0) return;
  if (--k.acquireCount == 0) {
    k.list.clear();
    k.list.shrink_to_fit();
    k.listfileComplete = 0;
  }
}

bool AddKnownName(ArchiveRecord* record, const char* name, int32_t blockIndex) {
  KnownNames& k = record->knownNames;
  const char* stored = k.Store(name, std::strlen(name));
  if (!stored) return false;
  if (k.acquireCount > 0) k.list.push_back({stored, blockIndex});
  return true;
}

}  // namespace System_TFile
