// The names an archive knows: the listfile's names in a name pool, and the
// list of {name, block index} pairs built from them while the list is
// acquired. Part of the archive record; guarded by the record's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace System_TFile {

// Pool chunks for names added after the listfile was read.
constexpr size_t kNamePoolChunkSize = 260000;

struct KnownName {
  const char* name;    // in the name pool
  int32_t blockIndex;  // -1: not a listed member (reserved or unknown)
};

struct KnownNames {
  KnownNames() = default;
  ~KnownNames();
  KnownNames(const KnownNames&) = delete;
  KnownNames& operator=(const KnownNames&) = delete;

  std::vector<KnownName> list;
  std::vector<const char*> listfileNames;  // the listfile's names, in order
  std::vector<char*> chunks;               // the name pool
  size_t chunkUsed = 0;                    // bytes used in the last chunk
  size_t chunkSize = 0;                    // size of the last chunk
  int32_t acquireCount = 0;
  uint8_t listfileComplete = 0;
  uint8_t listfileLoaded = 0;
  uint32_t attributeFlags = 0;  // the "(attributes)" flags found

  // Copies `length` bytes of `text` into the pool, terminated; null when
  // the heap cannot give a chunk.
  const char* Store(const char* text, size_t length);
};

}  // namespace System_TFile
