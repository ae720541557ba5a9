// A split partial file keeps the data file at exactly the file's size and
// the chunk map in a side file, the path with ".meta" appended:
//
//   [0, 24)        "PARTIAL1", uint64 S, uint32 file version, uint32 chunk
//                  size (little-endian)
//   [24, 24 + B)   the bitfield, B = ceil(N / 8) bytes for N chunks
//
// The meta file is rewritten whole after every chunk write, by the process
// holding the lock file only.
#pragma once

#include <stdint.h>

#include "core/file/layer.h"
#include "streaming/partial/partial_file_base.h"

namespace Korvath {
namespace Storage {

constexpr uint32_t kMetaHeaderSize = 24;
extern const char kMetaMagic[8];  // "PARTIAL1"
extern const char kMetaSuffix[];  // ".meta"

struct MetaHeader {
  uint64_t size;
  uint32_t fileVersion;
  uint32_t chunkSize;
};

void EncodeMetaHeader(const MetaHeader& header, uint8_t out[kMetaHeaderSize]);
// Decodes a header and checks it against the meta file's length; false
// when it is not a valid header of a meta file that long.
bool DecodeMetaHeader(const uint8_t bytes[kMetaHeaderSize], uint64_t metaLength, MetaHeader* out);

class SplitPartialFile : public PartialFileBase {
 public:
  ~SplitPartialFile() override;

  bool Flush() override;
  bool Close() override;
  void MarkDirty(int64_t, int64_t) override {}

 private:
  friend SplitPartialFile* OpenSplitPartialFile(const File::LayerRef&, const char*, uint64_t,
                                                int32_t);

  SplitPartialFile(uint64_t size, int32_t fileVersion, File::StreamRecord* data,
                   File::StreamRecord* meta);

  File::StreamRecord* DataStream() const override { return data; }
  void AfterChunksWritten(int64_t offset, int64_t first, int64_t last) override;

  // Reads the meta file; a header that does not describe this file leaves
  // every chunk missing. False when out of memory.
  bool LoadMeta();
  // Writes the header and bitfield and sets the meta file's length; true
  // when skipped for want of the lock.
  bool WriteMeta();

  File::StreamRecord* data;
  File::StreamRecord* meta;
};

// Opens (or creates) the split partial file `path` of `size` bytes through
// `stack` with up to eleven tries; null when every try failed. The caller
// owns the result.
SplitPartialFile* OpenSplitPartialFile(const File::LayerRef& stack, const char* path, uint64_t size,
                                       int32_t fileVersion);

}  // namespace Storage
}  // namespace Korvath
