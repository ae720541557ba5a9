/*
 * Turns "(listfile)" text into a record's list of known names and writes such text back.
 * AcquireListfile loads the tables, reads the listfile once per record through ListfileSplitter,
 * and pairs names with block indexes through the HET or the hash table. The last ReleaseListfile
 * drops that list, while the names read stay in the record's pool, so a later acquire rebuilds
 * without reading again. The lists hold pointers, not copies, and are good for as long as the pool
 * is.
 */
#include "archive/special/listfile.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include "archive/base/error.h"
#include "archive/base/memory.h"
#include "archive/format/het_bet.h"
#include "archive/format/tvk_cipher.h"
#include "archive/io/io_stream.h"
#include "archive/open/archive_open.h"
#include "core/string/string.h"
#include "core/lock/lock.h"

namespace System_TFile {

// State lives across calls: `carry_` holds the start of an unfinished line, `overlong_` says that
// the current line is already too long, and `swallowLineFeed_` that the last character ended a
// line. The piece is written to, and the pointer given to `line` should be used during the
// callback only.
void ListfileSplitter::Feed(char* piece, size_t length,
                            const std::function<void(const char* line, size_t length)>& line) {
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    // The flag is dropped at the very next character, whatever it is, and it survives a piece
    // boundary: "a\r" followed by "\nb\n" gives "a" and "b".
    if (swallowLineFeed_) {
      swallowLineFeed_ = false;
      if (piece[i] == '\n') {
        start = i + 1;
        continue;
      }
    }
    if (piece[i] != '\r' && piece[i] != '\n') continue;
    const size_t size = i - start;
    // The line began in an earlier piece: "on" and then "e\n" are joined to "one". An overlong
    // line is dropped here, and the reset lets the next line start afresh.
    if (!carry_.empty() || overlong_) {
      if (!overlong_ && carry_.size() + size <= kMaxListfileLine) {
        carry_.append(piece + start, size);
        line(carry_.c_str(), carry_.size());
      }
      carry_.clear();
      overlong_ = false;
    } else if (size > 0 && size <= kMaxListfileLine) {
      // Overwrites the line end, which the scan has already passed.
      piece[i] = 0;
      line(piece + start, size);
    }
    swallowLineFeed_ = true;
    start = i + 1;
  }
  // Keeps the unfinished tail for the next call. Past 1024 bytes the text is thrown away and just
  // the flag remains, so a huge line cannot make `carry_` grow.
  const size_t rest = length - start;
  if (overlong_ || carry_.size() + rest > kMaxListfileLine) {
    carry_.clear();
    overlong_ = true;
  } else {
    carry_.append(piece + start, rest);
  }
}

void SplitListfileLines(char* text, size_t length,
                        const std::function<void(const char* line)>& line) {
  ListfileSplitter splitter;
  splitter.Feed(text, length, [&line](const char* name, size_t) { line(name); });
}

bool IsReservedName(const char* name) {
  using Korvath::String::EqualNoCase;
  return EqualNoCase(name, kListfileName) || EqualNoCase(name, kAttributesName) ||
         EqualNoCase(name, kSignatureName) || EqualNoCase(name, kPatchMetadataName);
}

namespace {

using Korvath::String::CompareNoCase;

// Folds ASCII letters only; other bytes are compared as they are.
char FoldNameChar(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  return c == '/' ? '\\' : c;
}

// Names of one member, told apart as the name hashes tell them: without
// case and with '/' as '\\'.
struct FoldedHash {
  size_t operator()(const char* name) const {
    size_t h = 2166136261u;
    for (const char* p = name; *p; ++p)
      h = (h ^ static_cast<unsigned char>(FoldNameChar(*p))) * 16777619u;
    return h;
  }
};
// Must fold exactly as FoldedHash does, or equal names could land in different buckets. "a/c.txt"
// and "A\C.TXT" are equal.
struct FoldedEqual {
  bool operator()(const char* a, const char* b) const {
    for (; *a && FoldNameChar(*a) == FoldNameChar(*b); ++a, ++b) {
    }
    // Also tells a prefix from a longer name: for "ab" and "abc" the terminator is compared with
    // 'c'.
    return FoldNameChar(*a) == FoldNameChar(*b);
  }
};

constexpr uint32_t kListfilePiece = 64u << 10;

// Reads "(listfile)" piece by piece into the name pool, each name once (in
// its first place, with '\\' separators), so that memory follows the
// distinct names and not the text. A missing listfile leaves no names; a
// damaged one (a read that fails, a size out of range) leaves none either.
void LoadListfile(ArchiveRecord* record) {
  KnownNames& k = record->knownNames;
  // Set before the first possible return, so a missing or damaged listfile is not tried again on a
  // later acquire.
  k.listfileLoaded = 1;
  BlockEntry entry;
  int32_t index = -1;
  if (!record->file || !FindArchiveMember(record, kListfileName, &entry, &index)) return;
  if (entry.memberSize > kMaxListfileSize) {
    Korvath::Tavrak::DebugPrint("Listfile of \"%s\" is too large\n", record->path);
    return;
  }
  HTFILE file =
      System_Tavrak::OpenMemberStream(kListfileName, record, record->handle, entry, index, 0);
  if (!file) return;
  const uint64_t size = System_Tavrak::StreamGetSize(file->record());
  // The block entry's size was checked above; the loop runs to the stream's own size, which is
  // therefore checked as well.
  bool ok = size != UINT64_MAX && size <= kMaxListfileSize;
  std::vector<const char*> names;
  // Compares by text but stores pointers into the pool, so pooled strings must stay where they
  // are.
  std::unordered_set<const char*, FoldedHash, FoldedEqual> seen;
  Korvath::Tavrak::ArrayBuffer<char> piece;
  ListfileSplitter splitter;
  ok = ok && piece.Resize(kListfilePiece);
  for (uint64_t done = 0; ok && done < size;) {
    // The last piece may be shorter: 100000 bytes are read as 65536 and 34464.
    uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kListfilePiece, size - done));
    // A read of zero bytes counts as a failure, otherwise `done` would stand still and the loop
    // would not end.
    ok = System_Tavrak::StreamRead(file->record(), piece.data(), done, &count) && count > 0;
    if (!ok) break;
    done += count;
    splitter.Feed(piece.data(), count, [&](const char* line, size_t length) {
      // The callback cannot stop Feed, so after a failed Store the remaining lines of the piece
      // are passed over.
      if (!ok) return;
      std::string name(line, length);
      std::replace(name.begin(), name.end(), '/', '\\');
      if (seen.count(name.c_str())) return;
      const char* stored = k.Store(name.c_str(), name.size());
      if (!stored) {
        ok = false;
        return;
      }
      // The pooled pointer goes in, not that of `name`, which is gone when the callback returns.
      seen.insert(stored);
      names.push_back(stored);
    });
  }
  System_Tavrak::CloseFile(file);
  // A damaged listfile names nothing; its names stay in the pool unused.
  if (ok) k.listfileNames = std::move(names);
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
  // Binary search, so `entries` must be sorted by (a, b).
  auto it = std::lower_bound(entries.begin(), entries.end(), std::make_pair(a, b),
                             [](const Collected& e, const std::pair<uint32_t, uint32_t>& key) {
                               return std::make_pair(e.a, e.b) < key;
                             });
  if (it == entries.end() || it->a != a || it->b != b) return -1;
  const int64_t index = it->blockIndex;
  // Several hash entries can carry the same pair of hashes. All are marked, or the listfile would
  // seem incomplete, but the index of the first is the one returned.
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
  static const char* const kReserved[] = {kListfileName, kAttributesName, kSignatureName,
                                          kPatchMetadataName};
  // Reserved members are covered without the listfile's help, so leaving them out of it does not
  // make it incomplete. They are listed with -1 in place of their index.
  for (const char* name : kReserved)
    if (Cover(entries, name) >= 0) k.list.push_back({name, -1});
  for (const char* name : k.listfileNames) {
    const int64_t index = IsReservedName(name) ? -1 : Cover(entries, name);
    if (index >= 0)
      k.list.push_back({name, static_cast<int32_t>(index)});
    else if (!IsReservedName(name))
      Korvath::Tavrak::DebugPrint("Listfile references unknown file \"%s\"!\n", name);
  }
  SortKnownNames(&k.list);
  // With no hash entries at all this is true.
  const bool complete =
      std::all_of(entries.begin(), entries.end(), [](const Collected& e) { return e.covered; });
  if (!complete)
    Korvath::Tavrak::DebugPrint("Archive \"%s\" has an incomplete listfile!\n", record->path);
  k.listfileComplete = complete ? 1 : 0;
}

// Unlike the hash table path, names without a match are kept with index -1, reserved names are
// left out, and uncovered members are not looked for.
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
  // Nested acquires share the list built by the first one.
  if (k.acquireCount++ >= 1) return k.listfileComplete;
  LoadArchiveTables(record);
  if (!k.listfileLoaded) LoadListfile(record);
  k.list.clear();
  if (record->tables.het && record->tables.bet)
    BuildThroughHet(record);
  else
    BuildThroughHashTable(record);
  return k.listfileComplete;
}

void ReleaseListfile(ArchiveRecord* record) {
  Korvath::Lock::ScopedSection lock(&record->lock);
  KnownNames& k = record->knownNames;
  if (k.acquireCount <= 0) return;
  if (--k.acquireCount == 0) {
    k.list.clear();
    // clear() alone would keep the memory.
    k.list.shrink_to_fit();
    k.listfileComplete = 0;
  }
}

// Reorders the caller's list. Entries with a negative index are left out: "b" at 1, "a" at 0 and
// "x" at -1 give "a\r\nb\r\n".
std::string ListfileText(std::vector<KnownName>* list, std::vector<const char*>* names) {
  std::stable_sort(list->begin(), list->end(), [](const KnownName& a, const KnownName& b) {
    const int c = Korvath::String::CompareNoCase(a.name, b.name);
    return c != 0 ? c < 0 : a.blockIndex < b.blockIndex;
  });
  std::string text;
  for (const KnownName& k : *list) {
    if (k.blockIndex < 0 || IsReservedName(k.name)) continue;
    text += k.name;
    // The last name needs its line end too, since Feed does not deliver an unended line.
    text += "\r\n";
    names->push_back(k.name);
  }
  return text;
}

bool AddKnownName(ArchiveRecord* record, const char* name, int32_t blockIndex) {
  KnownNames& k = record->knownNames;
  const char* stored = k.Store(name, std::strlen(name));
  if (!stored) return false;
  // Appended without sorting, so the list's order no longer holds afterwards; ListfileText sorts
  // for itself.
  if (k.acquireCount > 0) k.list.push_back({stored, blockIndex});
  return true;
}

}  // namespace System_TFile
