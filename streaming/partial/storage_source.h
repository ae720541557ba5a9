// The abstract sources of a streamed file's bytes and the span record that
// the read and schedule paths pass between them.
#pragma once

#include <stdint.h>

namespace Korvath {
namespace Storage {

// A run of a file's bytes being looked at.
struct Span {
  uint64_t start;
  uint64_t length;
  int32_t chunkCount;
  uint8_t reachesEnd;
};

enum SourceKind : int32_t {
  SOURCE_KIND_HTTP = 0,
  SOURCE_KIND_PARTIAL_FILE = 3,
  SOURCE_KIND_CACHE = 4,
};

// A source of file bytes. Queries may come from several threads; each
// implementation says what it locks.
class StorageSource {
 public:
  explicit StorageSource(int32_t kind) : sourceKind(kind) {}
  virtual ~StorageSource() = default;
  StorageSource(const StorageSource&) = delete;
  StorageSource& operator=(const StorageSource&) = delete;

  // Reads exactly `length` bytes at `offset`; false when they are not there.
  virtual bool Read(void* destination, int64_t offset, uint32_t length) = 0;
  // Moves span.start over what the source holds; true when something
  // missing remains before the span's end.
  virtual bool SkipAvailable(Span& span) = 0;
  // Sets span.length to the run of missing bytes at span.start; true when
  // the run is not empty.
  virtual bool MeasureMissing(Span& span) = 0;
  // Aligns the span to the source's units; returns its unit count.
  virtual int32_t AlignSpan(Span& span) = 0;

  int32_t sourceKind;
};

// Marks a source that a storage unit writes fetched bytes back into.
class BackingStore {};

}  // namespace Storage
}  // namespace Korvath
