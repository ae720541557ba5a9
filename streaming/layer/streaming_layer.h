// The streaming layer of the file stack: while streaming is on it sits on
// top of the global stack and serves the manifest's files from partial
// files, fetching missing chunks from the content servers as they are read.
// One path maps to one open stream record, however many times it is opened.
#pragma once

#include <stdint.h>

#include "core/file/file_types.h"
#include "core/file/layer.h"
#include "streaming/storage/storage_unit.h"

namespace FileStack_Streaming {

// Behind a streamed stream record's streaming link. Owned by the layer;
// openCount is guarded by the open-file registry's lock.
struct StreamExtension {
  explicit StreamExtension(int32_t fileId) : storage(fileId, false), id(fileId) {}

  Korvath::File::StreamingLink link;  // attached: this extension
  Korvath::Storage::StorageRef storage;
  int32_t id;
  int32_t openCount = 0;
  Korvath::File::FileInfo savedInfo = {};
};

// The layer's operation table.
const Korvath::File::LayerTable& Table();

// The extension of a streamed stream; null for any other stream.
StreamExtension* ExtensionOf(Korvath::File::StreamRecord* stream);

// The unit of a streamed stream, held by the stream while it is open; null
// for any other stream.
Korvath::Storage::StorageUnit* UnitOf(Korvath::File::StreamRecord* stream);

// Writes back what was fetched for every open streamed file, then closes
// and frees their records (their partial and lock files are closed with
// the last unit reference). Streaming's shutdown.
void ReleaseOpenStreams();

// Streams open through the layer now.
size_t OpenStreamedCount();

}  // namespace FileStack_Streaming
