// One storage unit per streamed file: it serves reads of any range from the
// partial file and the content servers, and hands fetched chunks to the
// "Streaming Storage Thread", which writes them back into the partial file.
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>

#include "streaming/partial/partial_file_base.h"
#include "streaming/queue/queued_request.h"
#include "streaming/queue/slot_allocator.h"
#include "streaming/partial/storage_source.h"
#include "streaming/transport/transport.h"

namespace Korvath {
namespace Storage {

constexpr uint32_t kFetchErrorCode = 104;
constexpr uint32_t kFetchErrorSource = 4;
// Bytes one write-back call writes before it yields (the last record may
// carry it past).
constexpr uint64_t kWriteBackCap = 1048576;
// How long a stop waits for the storage thread to end.
constexpr uint32_t kStopWaitMs = 60000;

// Holds nothing in memory.
class CacheSource : public StorageSource {
 public:
  CacheSource() : StorageSource(SOURCE_KIND_CACHE) {}
  bool Read(void*, int64_t, uint32_t) override { return false; }
  bool SkipAvailable(Span&) override { return false; }
  bool MeasureMissing(Span&) override { return false; }
  int32_t AlignSpan(Span&) override { return 0; }
};

// Fetches the file's bytes through the transport, with a context built for
// each read from the manifest: the chosen server's URL, the file's remote
// path and layout, the retries of the server chosen and the manifest's
// download servers. A failed read deactivates the servers that may be.
class HttpSource : public StorageSource {
 public:
  HttpSource(int32_t fileId, uint64_t fileSize)
      : StorageSource(SOURCE_KIND_HTTP), fileId(fileId), fileSize(fileSize) {}
  bool Read(void* destination, int64_t offset, uint32_t length) override;
  bool SkipAvailable(Span&) override { return false; }
  bool MeasureMissing(Span&) override { return false; }
  int32_t AlignSpan(Span&) override { return 0; }

  int32_t fileId;
  uint64_t fileSize;
};

// Retries of a file's reads when no server of the manifest matches its URL.
constexpr int32_t kDefaultMaxRetry = 10;

// While it lives, HTTP reads on the calling thread stop (and fail) once
// `*cancel` is set: a fetch request's pass runs under one.
class ScopedFetchCancel {
 public:
  explicit ScopedFetchCancel(const std::atomic<bool>* cancel);
  ~ScopedFetchCancel();
  ScopedFetchCancel(const ScopedFetchCancel&) = delete;
  ScopedFetchCancel& operator=(const ScopedFetchCancel&) = delete;

 private:
  const std::atomic<bool>* previous_;
};

// A scheduling pass fetches the missing run that goes on past its request's
// end in the same request, up to this many chunks (about 2 MB, leaving four
// of the 128 slots to reads), within the slots granted: a sequential walk
// then makes at most one request per megabyte.
constexpr int32_t kReadAheadChunks = 124;

// A queued fetch request as the unit sees it: a fixed range, and one
// reference plus one outstanding count per pending write-back.
class WriteBackRequest : public Streaming::QueuedRequest {
 public:
  virtual uint64_t RangeOffset() const = 0;
  virtual uint64_t RangeLength() const = 0;
  // Adds one outstanding count (the caller adds the reference).
  virtual void AddOutstanding() = 0;
};

struct PendingWrite {
  WriteBackRequest* request;
  SlotRun slots;
  uint64_t offset;
  int32_t length;
};

class StorageUnit {
 public:
  explicit StorageUnit(int32_t fileId);
  ~StorageUnit();
  StorageUnit(const StorageUnit&) = delete;
  StorageUnit& operator=(const StorageUnit&) = delete;

  // Replaces the stores (taking ownership) and the size, under the storage
  // lock. Null stores are allowed.
  void ReplaceStores(uint64_t size, PartialFileBase* backing, StorageSource* cache,
                     StorageSource* http);

  // Reads [offset, offset + *count) (clipped to the file) into destination;
  // *count becomes the clipped count. False, with one record, when any piece
  // could not be had.
  bool FetchData(uint64_t offset, uint64_t* count, void* destination);
  bool IsRangeLocal(uint64_t offset, uint64_t length);
  // One pass over a queued request: a Streaming::PassResult.
  int32_t ScheduleRequest(WriteBackRequest* request);
  bool QueueWrite(WriteBackRequest* request, SlotRun slots, uint64_t offset, int32_t length);
  // Writes queued chunks back (about 1 MB at most); true when the queue is
  // now empty. Under the storage lock, on the storage thread or at stop.
  bool WritePending(uint64_t cap = kWriteBackCap);
  // Writes back everything queued (storage lock taken inside).
  void DrainPending();
  // The next run of missing chunks at or after offset; the result is
  // whether the span reaches offset + length.
  bool NextMissingSpan(uint64_t offset, uint64_t length, Span* span);
  size_t PendingCount();

  int32_t fileId;
  uint64_t totalSize = 0;
  int32_t chunkSize = kDefaultChunkSize;
  int32_t references = 1;  // under the storage lock
  PartialFileBase* backingStore = nullptr;
  StorageSource* cacheSource = nullptr;
  StorageSource* httpSource = nullptr;
  std::deque<PendingWrite> pendingWrites;

 private:
  bool FetchAligned(void* destination, uint64_t offset, uint64_t length);
  bool FetchUnaligned(void* destination, uint64_t offset, uint64_t length);
  void DropPending();
};

bool StartStorage();
void StopStorage();
bool IsStorageInitialized();
// Units created and not yet destroyed, registered or not.
int32_t LiveUnitCount();
StorageUnit* AcquireUnit(int32_t fileId, bool lookupOnly);
void ReleaseUnit(StorageUnit* unit);

// The storage lock (recursive); null when the storage is not started.
Lock::CriticalSection* StorageLock();

// Holds one unit reference for its lifetime.
class StorageRef {
 public:
  StorageRef() = default;
  StorageRef(int32_t fileId, bool lookupOnly) : unit_(AcquireUnit(fileId, lookupOnly)) {}
  ~StorageRef() { ReleaseUnit(unit_); }
  StorageRef(const StorageRef&) = delete;
  StorageRef& operator=(const StorageRef&) = delete;
  StorageUnit* Get() const { return unit_; }
  StorageUnit* operator->() const { return unit_; }
  explicit operator bool() const { return unit_ != nullptr; }

 private:
  StorageUnit* unit_ = nullptr;
};

}  // namespace Storage
}  // namespace Korvath
