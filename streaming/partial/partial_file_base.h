// The common part of the two on-disk forms of a streamed file's backing
// store: the chunk arithmetic over the bitfield, the lock file that says
// which process may write the chunk map, and the tracker of chunks written
// in pieces.
//
// Chunk i covers bytes [i * chunkSize, (i + 1) * chunkSize) of [0, size).
// Every range query clips its range to the file: chunks outside it are
// never local, and bits outside the bitfield are never touched. Bits change
// with atomic byte operations, so readers on any thread may query while the
// storage thread writes.
#pragma once

#include <stdint.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "core/file/file_types.h"
#include "streaming/partial/bitfield.h"
#include "streaming/partial/storage_source.h"

namespace Korvath {
namespace Storage {

constexpr int32_t kDefaultChunkSize = 16384;
// Seconds after its last touch after which another process's lock file
// counts as abandoned.
constexpr int64_t kLockStaleSeconds = 50;

extern const char kLockSuffix[];  // ".lock"

// Per chunk, the bytes written so far through arbitrary writes. Its counts
// outlive it: destroyed, it parks them in a process-wide map under its key,
// and a tracker made later for the same key takes them back. Any thread.
class SubChunkTracker {
 public:
  explicit SubChunkTracker(const std::string& key);
  ~SubChunkTracker();
  SubChunkTracker(const SubChunkTracker&) = delete;
  SubChunkTracker& operator=(const SubChunkTracker&) = delete;

  // Adds `bytes` to chunk `chunk`, whose full length is `fullLength`. True
  // when the chunk is now whole; its entry is then removed.
  bool Add(int64_t chunk, int64_t bytes, int64_t fullLength);
  int64_t Count(int64_t chunk) const;

  // Forgets every parked count (when the storage stops).
  static void ClearParked();

 private:
  std::string key_;
  mutable std::mutex mutex_;
  std::map<int64_t, int64_t> counts_;
};

class PartialFileBase : public BackingStore, public StorageSource {
 public:
  // The lock file (the path with ".lock" appended): held open without
  // sharing while this process owns the chunk map. Used by one thread at a
  // time (the object's writer).
  struct Locking {
    File::StreamRecord* stream = nullptr;  // null when not held
    std::string path;

    // Creates the lock file as new and holds it. A leftover file that no
    // process holds open (as after a crash) is removed first; the removal
    // acts on the entry itself, never on what a link points at. On failure
    // pushes "... - Fail to create lock: <path>" (code 3, source 2), sets the
    // thread's code to 3 and returns null.
    static File::StreamRecord* CreateLockFile(const std::string& lockPath);

    bool Held() const { return stream != nullptr; }
    // Takes the lock on `lockPath`; false when it cannot be had.
    bool Take(const std::string& lockPath);
    // When not held, takes it again if the lock file is missing or was last
    // touched more than kLockStaleSeconds ago. True when held afterwards.
    bool RetakeIfStale();
    // Sets the lock file's last-write time to now.
    void Touch();
    // Closes and deletes the lock file; nothing when not held.
    void Release();
  };

  ~PartialFileBase() override;

  // StorageSource.
  bool Read(void* destination, int64_t offset, uint32_t length) override;
  bool SkipAvailable(Span& span) override;
  bool MeasureMissing(Span& span) override;
  int32_t AlignSpan(Span& span) override;

  int32_t GetChunkSize() const { return chunkSize; }
  // Bytes of the file held in local chunks.
  virtual uint64_t GetLocalBytes() const;
  // Writes whole chunks: offset a multiple of the chunk size, length a
  // multiple of it or ending exactly at the file's end. The chunks count as
  // local only when the write succeeded. The storage thread's path.
  virtual bool WriteChunks(const void* buffer, int64_t offset, uint32_t length);
  // Writes the chunk map; true also when it is skipped for want of the lock.
  virtual bool Flush() = 0;
  // Final flush and close; the result is the flush's.
  virtual bool Close() = 0;
  // Writes any range inside the file and records it (MarkWritten).
  virtual bool Write(const void* buffer, int64_t offset, uint32_t length);
  // Records an arbitrary written range: whole chunks become local, partial
  // ones are counted until they are whole.
  virtual void MarkWritten(int64_t offset, int64_t length);
  // True when every chunk the range touches is local; true for an empty
  // range, false for a range outside the file.
  virtual bool IsRangeLocal(int64_t offset, int64_t length) const;
  // Bytes of the range (clipped to the file) that lie in local chunks.
  virtual int64_t CountLocalBytes(int64_t offset, int64_t length) const;
  // Makes the chunks of the range (clipped to the file) missing again.
  virtual bool MarkRemote(int64_t offset, int64_t length);
  virtual bool IsFullyLocal() const { return complete.load() != 0; }
  virtual bool IsUnlocked() const { return !lock.Held(); }
  // The first run of missing chunks of the range into `out` (empty when
  // none); true when that run, or the scan, reaches the range's end.
  virtual bool FindMissingRun(int64_t offset, int64_t length, Span* out) const;
  // Same version and size, and the data file is `path` (either separator,
  // any case).
  virtual bool Matches(const char* path, uint64_t size, int32_t version) const;
  virtual bool HasVersion(int32_t version) const { return version == fileVersion; }
  virtual void MarkDirty(int64_t firstChunk, int64_t lastChunk) = 0;

  uint64_t Size() const { return size; }
  int32_t FileVersion() const { return fileVersion; }
  int64_t ChunkCount() const;
  const Bitfield* GetBitfield() const { return bitfield; }
  const std::string& LockPath() const { return lock.path; }

 protected:
  PartialFileBase(uint64_t size, int32_t chunkSize, int32_t fileVersion);

  virtual File::StreamRecord* DataStream() const = 0;
  // Called after chunks [first, last] became local through WriteChunks.
  virtual void AfterChunksWritten(int64_t offset, int64_t first, int64_t last) = 0;

  // The chunks [first, last] of [offset, offset + length) clipped to the
  // file; false when nothing of it lies inside.
  bool ClipToChunks(int64_t offset, int64_t length, int64_t* first, int64_t* last) const;
  int64_t ChunkLength(int64_t chunk) const;
  // Every chunk's bit is set (ignoring `complete`).
  bool AllBitsSet() const;
  void DestroyBitfield();

  uint64_t size;
  int32_t chunkSize;
  int32_t fileVersion;
  Bitfield* bitfield = nullptr;
  std::atomic<uint8_t> complete{0};
  Locking lock;
  SubChunkTracker* tracker = nullptr;
  std::once_flag trackerOnce;
};

// The wait between open tries; tests swap it with a ScopedOverride before
// any open runs.
using RetrySleepFunction = void (*)(uint32_t milliseconds);
RetrySleepFunction& GetOpenRetrySleep();
void OpenRetrySleep(uint32_t milliseconds);

// The ten waits between the eleven open tries.
constexpr uint32_t kOpenRetryWaits[] = {100,  500,  1000,  2000,  3000,
                                        5000, 7000, 10000, 12000, 15000};
constexpr int kOpenTries = 11;

// Whether a record with `source` was pushed on the calling thread's chain
// since `firstIndex` (the index the next record would have had).
bool HasRecordSince(uint32_t firstIndex, uint32_t source);
uint32_t NextRecordIndex();

// Path text with '/' turned to '\'.
std::string ToBackslashes(const char* path);

}  // namespace Storage
}  // namespace Korvath
