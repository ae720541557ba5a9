// A partial file keeps its chunk map inside the data file, behind the data:
//
//   [0, S)                   the file's data (missing chunks: zeros or stale bytes)
//   [S, S + B)               the bitfield, B = ceil(N / 8) bytes for N chunks
//   [S + B, S + B + 24)      the trailer: "ptv3", uint32 3, uint32 file version,
//                            uint64 S, uint32 chunk size (little-endian)
//
// Only the process holding the lock file writes the chunk map; the data
// file is shared for reading and writing.
#pragma once

#include <stdint.h>

#include <atomic>

#include "core/file/layer.h"
#include "core/file/preallocate.h"
#include "streaming/partial/partial_file_base.h"

namespace Korvath {
namespace Storage {

constexpr uint32_t kTrailerSize = 24;
constexpr uint32_t kTrailerVersion = 3;
extern const char kTrailerMagic[4];  // "ptv3"
// Least time between two chunk-map writes while chunks arrive.
constexpr uint64_t kFlushIntervalMs = 28000;

struct PartialTrailer {
  uint32_t version;
  uint32_t fileVersion;
  uint64_t size;
  uint32_t chunkSize;
};

void EncodeTrailer(const PartialTrailer& trailer, uint8_t out[kTrailerSize]);
// Decodes a trailer and checks it against the length of the file it ends;
// false when it is not a valid trailer of a file that long.
bool DecodeTrailer(const uint8_t bytes[kTrailerSize], uint64_t fileLength, PartialTrailer* out);

class PartialFile : public PartialFileBase {
 public:
  ~PartialFile() override;

  bool Flush() override;
  bool Close() override;
  void MarkDirty(int64_t firstChunk, int64_t lastChunk) override;

  // Writes the whole chunk map and trailer, setting the file's length first.
  // Needs the lock. On failure pushes source-22 records (first the disk-full
  // one when the thread's code is 11) and returns false.
  bool RebuildHeader();

  uint64_t TargetLength() const { return preallocation.targetSize; }

 private:
  friend PartialFile* OpenPartialFile(const File::LayerRef&, const char*, uint64_t, int32_t);

  PartialFile(uint64_t size, int32_t fileVersion, File::StreamRecord* data);

  File::StreamRecord* DataStream() const override { return data; }
  void AfterChunksWritten(int64_t offset, int64_t first, int64_t last) override;

  bool Load();
  bool WriteBitfieldRange(int64_t first, int64_t last);
  uint64_t BitfieldOffset() const { return size; }

  File::StreamRecord* data;
  File::PreallocateRequest preallocation;
  std::atomic<int32_t> firstDirty{-1};
  std::atomic<int32_t> lastDirty{-1};
  std::atomic<uint64_t> lastFlushMs{0};
  uint8_t loadedDigest[16] = {};
  bool hasLoadedDigest = false;
  uint8_t open = 0;
  uint8_t mustClose = 0;
};

// Opens (or creates) the partial file `path` of `size` bytes through
// `stack`, the layers below the streaming layer, with up to eleven tries.
// Null when every try failed or a try failed for good (a source-22 record).
// The caller owns the result.
PartialFile* OpenPartialFile(const File::LayerRef& stack, const char* path, uint64_t size,
                             int32_t fileVersion);

}  // namespace Storage
}  // namespace Korvath
