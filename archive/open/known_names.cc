/*
 * Packs names into heap chunks that are never moved, so returned pointers last until the
 * KnownNames object is destroyed.
 */
#include "archive/open/known_names.h"

#include <algorithm>
#include <cstring>

#include "archive/base/memory.h"

namespace System_TFile {

KnownNames::~KnownNames() {
  for (char* chunk : chunks) Korvath::Tavrak::Free(chunk);
}

const char* KnownNames::Store(const char* text, size_t length) {
  if (chunks.empty() || chunkSize - chunkUsed < length + 1) {
    // A name too long for a standard chunk gets one of its exact size; the previous chunk's
    // remainder stays unused.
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

}  // namespace System_TFile
