// Repair on demand: damaged byte ranges of a streamed archive are sent back
// to the streaming layer as remote, so that the next read fetches them from
// the content servers again, and read once more; a cached member that
// cannot be repaired so is deleted and reloaded from the next archive.
// Every step goes to "Logs/repair-on-demand.log" through the core log
// files. Repairs run on the reading thread, under the stream's locks.
#pragma once

#include <cstdint>

#include "archive/io/error_handler.h"
#include "archive/io/io_stream.h"

namespace Korvath {
namespace Tavrak {

constexpr char kRepairLogName[] = "Logs/repair-on-demand.log";
// Error code of repair failures (source 4).
constexpr uint32_t kErrorRepair = 1006;

// Process-wide hooks told of repairs; each may be null (none is set in this
// program). Set them before archives are read; not synchronised.
struct RepairHooks {
  void (*detected)(const char* event, int64_t position, uint32_t amount);
  void (*repaired)(const char* event, uint32_t amount, int64_t position);
  void (*failed)(const char* event, uint32_t amount, int64_t position, const char* reason);
};
RepairHooks& GetRepairHooks();

// Where the repair log's lines go: the core log files by default. Tests
// swap it; not synchronised.
using RepairLogWriter = void (*)(const char* line);
RepairLogWriter& GetRepairLogWriter();

class TvkRepairOnDemandErrorHandler : public TvkErrorHandler {
 public:
  bool HandleInitSectorTableError(System_Tavrak::IOStreamRecord* stream, void* table,
                                  uint64_t offset, uint32_t length, uint32_t size) override;
  bool HandleMD5BlockError(System_Tavrak::IOStreamRecord* stream, void* chunk, uint64_t dataSize,
                           uint32_t index, uint32_t chunkSize, uint32_t length,
                           uint8_t* entry) override;
  bool HandleNonStreamableFileError(System_Tavrak::IOStreamRecord* stream, void* buffer,
                                    uint64_t offset, uint32_t length, uint32_t* count) override;

  // An archive header of version 3 whose MD5 failed, in the `read` bytes of
  // a window at host `offset` of `archiveFile`: true when the window, fetched
  // again, holds a header that verifies. With a null window the range is
  // only fetched again, and the caller reads and checks it.
  static bool HandleTVKHeaderV3Error(System_Tavrak::IOStreamRecord* archiveFile, void* window,
                                     uint64_t offset, uint32_t read);
  // A table whose MD5 failed: true when its host range was fetched again
  // and may be read once more.
  static bool HandleLoadAndVerify(System_Tavrak::IOStreamRecord* archiveFile, uint64_t offset,
                                  uint32_t length);
};

// Marks `length` bytes at `offset` inside the member's stored data remote.
bool MarkOffsetRemote(System_Tavrak::IOStreamRecord* stream, uint32_t length, uint64_t offset);
// Marks a host range of the archive file remote, with its log lines.
bool RepairChunk(System_Tavrak::IOStreamRecord* archiveFile, uint32_t length, uint64_t offset);
// A damaged section of a member: marked remote with its MD5s and read again
// into `buffer`, else RepairCacheFile.
bool RepairFile(System_Tavrak::IOStreamRecord* stream, void* buffer, uint64_t offset,
                uint32_t length);
// Deletes the member from its archive and reads it again from the open
// archives ("*.wav" members are deleted only).
bool RepairCacheFile(System_Tavrak::IOStreamRecord* stream, void* buffer, uint64_t offset,
                     uint32_t length);

// Whether a repair can write the archive file's storage: a streamed file.
bool StorageWritable(const System_Tavrak::IOStreamRecord* archiveFile);

// Writes one formatted line to the repair log.
void RepairLog(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

}  // namespace Tavrak
}  // namespace Korvath

namespace System_TFile {
// A host range of the archive file fetched again, when its storage allows.
bool RepairRange(System_Tavrak::IOStreamRecord* archiveFile, uint32_t length, uint64_t offset);
// The header search found no header in the `read` bytes at host `offset`.
bool RepairHeaderWindow(System_Tavrak::IOStreamRecord* archiveFile, uint32_t read, uint64_t offset);
}  // namespace System_TFile
