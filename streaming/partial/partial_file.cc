/*
 * Keeps a streamed file on disk together with the map of chunks that have arrived, and restores
 * that map at the next open. OpenPartialFile takes the lock, opens the data stream and calls Load,
 * which reads the map behind the data or has RebuildHeader write a new one. As chunks arrive,
 * AfterChunksWritten widens a dirty range that Flush writes from time to time, and Close writes
 * the map if its digest differs from the loaded one. Map writes need the lock; without it, changes
 * to the map stay in memory.
 */
#include "streaming/partial/partial_file.h"

#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "core/file/file.h"
#include "core/hash/md5.h"
#include "core/time/time.h"
#include "core/util/little_endian.h"

namespace Korvath {
namespace Storage {

const char kTrailerMagic[4] = {'p', 't', 'v', '3'};

namespace {

constexpr uint32_t kDataOpenFlags = File::OPEN_READ | File::OPEN_WRITE | File::OPEN_SHARE_READ |
                                    File::OPEN_SHARE_WRITE | File::OPEN_APPEND |
                                    File::OPEN_PREALLOCATE_FAST | File::OPEN_PREALLOCATE_SLOW;
static_assert(kDataOpenFlags == 0x620F, "data file open flags");

constexpr char kDiskFullMessage[] = "Failed to create data archive - Insufficient disk space";
constexpr char kRebuildFailedMessage[] =
    "Storage::PartialFile::RebuildHeader - Failed to write to disk";

// Makes versions 5 and -5 compare equal. Widening to 64 bits first lets even the lowest 32-bit
// value be negated.
int64_t AbsVersion(uint32_t v) {
  const int64_t s = static_cast<int32_t>(v);
  return s < 0 ? -s : s;
}

// Bitfield bytes of a file of `size` bytes in chunks of `chunkSize`; -1
// when the bit count does not fit a bitfield.
int64_t BitfieldBytes(uint64_t size, uint64_t chunkSize) {
  if (chunkSize == 0) return -1;
  // Rounds up by testing the remainder, since adding chunkSize - 1 to a very large size could
  // wrap.
  const uint64_t chunks = size / chunkSize + (size % chunkSize != 0);
  if (chunks > static_cast<uint64_t>(kMaxBitCount)) return -1;
  return static_cast<int64_t>((chunks + 7) / 8);
}

}  // namespace

void EncodeTrailer(const PartialTrailer& trailer, uint8_t out[kTrailerSize]) {
  memcpy(out, kTrailerMagic, 4);
  Util::StoreLe32(out + 4, trailer.version);
  Util::StoreLe32(out + 8, trailer.fileVersion);
  Util::StoreLe64(out + 12, trailer.size);
  Util::StoreLe32(out + 20, trailer.chunkSize);
}

// The lengths must add up exactly: 40000 bytes in chunks of 16384 make 3 chunks and 1 map byte, so
// the file must be 40025 bytes long. `out` is written only on success.
bool DecodeTrailer(const uint8_t bytes[kTrailerSize], uint64_t fileLength, PartialTrailer* out) {
  if (memcmp(bytes, kTrailerMagic, 4) != 0) return false;
  PartialTrailer t = {Util::LoadLe32(bytes + 4), Util::LoadLe32(bytes + 8),
                      Util::LoadLe64(bytes + 12), Util::LoadLe32(bytes + 20)};
  if (t.version != kTrailerVersion || t.chunkSize == 0) return false;
  if (t.chunkSize > static_cast<uint32_t>(INT32_MAX)) return false;
  // The length is tested first because the unsigned subtraction would wrap for a file shorter than
  // a trailer.
  if (fileLength < kTrailerSize || t.size > fileLength - kTrailerSize) return false;
  const int64_t bytesOfMap = BitfieldBytes(t.size, t.chunkSize);
  if (bytesOfMap < 0) return false;
  if (t.size + static_cast<uint64_t>(bytesOfMap) != fileLength - kTrailerSize) return false;
  *out = t;
  return true;
}

PartialFile::PartialFile(uint64_t size, int32_t fileVersion, File::StreamRecord* data)
    : PartialFileBase(size, kDefaultChunkSize, fileVersion), data(data) {}

// Close has to run here, while the bitfield and lock still exist; the base destructor then frees
// them. Close nulls `data`, so the stream is not closed twice.
PartialFile::~PartialFile() {
  if (mustClose) Close();
  if (data) File::Close(data);
  data = nullptr;
}

// Widens the pending range without a lock: 4 to 6 joined with 2 to 5 becomes 2 to 6. A failed
// exchange reloads `seen`, so each loop tests again against the newest value.
void PartialFile::MarkDirty(int64_t firstChunk, int64_t lastChunk) {
  if (firstChunk < 0 || lastChunk < firstChunk || lastChunk >= ChunkCount()) return;
  const int32_t first = static_cast<int32_t>(firstChunk);
  const int32_t last = static_cast<int32_t>(lastChunk);
  int32_t seen = firstDirty.load();
  while ((seen < 0 || first < seen) && !firstDirty.compare_exchange_weak(seen, first)) {
  }
  seen = lastDirty.load();
  while (last > seen && !lastDirty.compare_exchange_weak(seen, last)) {
  }
}

bool PartialFile::WriteBitfieldRange(int64_t first, int64_t last) {
  if (!lock.Held()) lock.RetakeIfStale();
  // Without the lock another process owns the map: the bits stay in memory.
  if (!lock.Held()) return true;
  if (!bitfield || first < 0 || last < first || last >= bitfield->bitCount) return false;
  // Bits are written as whole bytes: bits 10 to 20 lie in bytes 1 and 2, so two bytes go out.
  const int64_t firstByte = first / 8;
  uint32_t count = static_cast<uint32_t>(last / 8 - firstByte + 1);
  if (!File::WriteAtExact(data, bitfield->data + firstByte, BitfieldOffset() + firstByte, &count))
    return false;
  // Renews the lock file's write time, by which RetakeIfStale in other processes judges whether
  // the holder is still there.
  lock.Touch();
  return true;
}

// The range is taken before the write, so chunks marked meanwhile stay pending for the next flush.
// After a failure it is merged back in.
bool PartialFile::Flush() {
  const int32_t first = firstDirty.exchange(-1);
  const int32_t last = lastDirty.exchange(-1);
  if (first < 0 || last < first) return true;
  if (!WriteBitfieldRange(first, last)) {
    MarkDirty(first, last);
    return false;
  }
  lastFlushMs = Time::MonotonicMilliseconds();
  return true;
}

// An unchanged map is not written again; a rebuilt one has no loaded digest and is written in
// full. The stream is closed even when the flush fails, and the result reports that failure. A
// second call returns true.
bool PartialFile::Close() {
  if (!open) return true;
  bool result = true;
  if (bitfield) {
    uint8_t digest[16];
    Hash::MD5::Digest(digest, bitfield->data, bitfield->byteCount);
    if (!hasLoadedDigest || Hash::MD5::Differs(digest, loadedDigest)) {
      MarkDirty(0, ChunkCount() - 1);
      result = Flush();
    }
  }
  File::Close(data);
  data = nullptr;
  open = 0;
  mustClose = 0;
  return result;
}

// Limits map writes to one per interval. If the process ends abruptly, chunks since the last flush
// have data but no bit on disk and count as missing at the next load. A failed flush leaves
// lastFlushMs alone, so the next chunk tries again.
void PartialFile::AfterChunksWritten(int64_t offset, int64_t first, int64_t last) {
  MarkDirty(first, last);
  const uint64_t interval = static_cast<uint64_t>(offset % 4096) + kFlushIntervalMs;
  const uint64_t now = Time::MonotonicMilliseconds();
  if (now - lastFlushMs >= interval) Flush();
  if (AllBitsSet()) complete.store(1);
}

// Works in order: file length, map, trailer, then a flush of the stream. The trailer goes last,
// after the map it describes.
bool PartialFile::RebuildHeader() {
  bool ok = lock.Held() && bitfield;
  if (ok) {
    File::FileInfo info = {};
    ok = File::CopyStreamInfo(data, &info);
    if (ok && info.size != preallocation.targetSize)
      ok = File::SetSize(data, preallocation.targetSize);
  }
  if (ok && bitfield->byteCount > 0) {
    uint32_t count = static_cast<uint32_t>(bitfield->byteCount);
    ok = File::WriteAtExact(data, bitfield->data, BitfieldOffset(), &count);
  }
  if (ok) {
    uint8_t trailer[kTrailerSize];
    EncodeTrailer({kTrailerVersion, static_cast<uint32_t>(fileVersion), size,
                   static_cast<uint32_t>(chunkSize)},
                  trailer);
    uint32_t count = kTrailerSize;
    ok = File::WriteAtExact(data, trailer, BitfieldOffset() + bitfield->byteCount, &count) &&
         File::Flush(data);
  }
  if (ok) {
    lock.Touch();
    // The digest no longer stands for what is on disk, so Close will write the map.
    hasLoadedDigest = false;
    return true;
  }
  // Looks at the thread's error code before pushing records of its own, so the disk-full record
  // comes ahead of the general one.
  File::ThreadErrorState* state = File::GetThreadErrorState();
  if (state && state->code == File::FILE_ERROR_DISK_FULL)
    File::PushErrorRecord(File::FILE_ERROR_DISK_FULL, kDiskFullMessage,
                          File::ERROR_SOURCE_PARTIAL_FILE);
  // A record from this source also tells OpenPartialFile to stop trying.
  File::PushErrorRecord(0, kRebuildFailedMessage, File::ERROR_SOURCE_PARTIAL_FILE);
  return false;
}

// Decides by length and trailer: a file of exactly `size` bytes is complete, a matching trailer
// brings its map back, and anything else starts with an empty map. The first and last cases write
// to the file and so fail without the lock; the second works without it. A bitfield left by a
// failed load is freed with the object.
bool PartialFile::Load() {
  File::FileInfo info = {};
  if (!File::CopyStreamInfo(data, &info)) return false;
  const int64_t n = ChunkCount();

  if (info.size == size) {
    // A plain, complete file: append a full map and a trailer.
    bitfield = LocalBitfieldFactory::Instance().Create(static_cast<int32_t>(n));
    if (!bitfield) return false;
    memset(bitfield->data, 0xFF, bitfield->byteCount);
    complete.store(1);
    return RebuildHeader();
  }

  if (info.size >= kTrailerSize) {
    uint8_t bytes[kTrailerSize];
    uint32_t count = kTrailerSize;
    PartialTrailer trailer;
    if (File::ReadAtExact(data, bytes, info.size - kTrailerSize, &count) &&
        DecodeTrailer(bytes, info.size, &trailer) && trailer.size == size &&
        trailer.chunkSize == static_cast<uint32_t>(kDefaultChunkSize) &&
        AbsVersion(trailer.fileVersion) == AbsVersion(static_cast<uint32_t>(fileVersion))) {
      const int64_t chunks =
          static_cast<int64_t>((trailer.size + trailer.chunkSize - 1) / trailer.chunkSize);
      Bitfield* loaded = LocalBitfieldFactory::Instance().Create(static_cast<int32_t>(chunks));
      if (!loaded) return false;
      uint32_t mapBytes = static_cast<uint32_t>(loaded->byteCount);
      if (mapBytes > 0 && !File::ReadAtExact(data, loaded->data, size, &mapBytes)) {
        LocalBitfieldFactory::Instance().Destroy(loaded);
        return false;
      }
      // Set never touches padding, so clearing it before the digest is taken keeps stray bits from
      // looking like a change in Close.
      loaded->ClearPadding();
      bitfield = loaded;
      chunkSize = static_cast<int32_t>(trailer.chunkSize);
      preallocation.targetSize = info.size;
      Hash::MD5::Digest(loadedDigest, bitfield->data, bitfield->byteCount);
      hasLoadedDigest = true;
      complete.store(AllBitsSet() ? 1 : 0);
      return true;
    }
  }

  // No usable map: start over with nothing local. A map in chunks of another
  // size counts as none: fetched chunks arrive in 16 KB slots.
  bitfield = LocalBitfieldFactory::Instance().Create(static_cast<int32_t>(n));
  if (!bitfield || !lock.Held()) return false;
  if (!File::Preallocate(data, &preallocation)) return false;
  return RebuildHeader();
}

PartialFile* OpenPartialFile(const File::LayerRef& stack, const char* path, uint64_t size,
                             int32_t fileVersion) {
  // Half the signed range leaves room to add the map and trailer lengths without overflow.
  if (!path || !*path || size > static_cast<uint64_t>(INT64_MAX) / 2) return nullptr;
  const int64_t mapBytes = BitfieldBytes(size, kDefaultChunkSize);
  if (mapBytes < 0) return nullptr;
  if (!File::CreateParentDirectory(path)) return nullptr;

  PartialFileBase::Locking lock;
  // The result is not checked: without the lock, a file whose trailer matches can still be opened.
  lock.Take(std::string(path) + kLockSuffix);

  for (int attempt = 0; attempt < kOpenTries; ++attempt) {
    if (attempt > 0) OpenRetrySleep(kOpenRetryWaits[attempt - 1]);
    File::StreamRecord* stream = nullptr;
    if (!File::OpenOnStack(stack, path, kDataOpenFlags, &stream) || !stream) continue;

    PartialFile* file = new (std::nothrow) PartialFile(size, fileVersion, stream);
    if (!file) {
      File::Close(stream);
      continue;
    }
    file->mustClose = 1;
    // The lock now belongs to the file, and the local copy is emptied so that only one of them
    // releases it.
    file->lock = lock;
    lock = PartialFileBase::Locking();
    // For 40000 bytes in 16 KB chunks this is 40000 + 1 + 24 = 40025.
    file->preallocation.targetSize = size + static_cast<uint64_t>(mapBytes) + kTrailerSize;
    const uint32_t firstRecord = NextRecordIndex();
    if (file->Load()) {
      file->open = 1;
      file->lastFlushMs = Time::MonotonicMilliseconds();
      return file;
    }
    // Takes the lock back before the delete; otherwise the base destructor would release it and
    // the next try would run without it.
    lock = file->lock;
    file->lock = PartialFileBase::Locking();
    file->mustClose = 0;
    delete file;  // closes the data stream
    // Failures that left no such record, such as a failed open or read, are tried again.
    if (HasRecordSince(firstRecord, File::ERROR_SOURCE_PARTIAL_FILE)) break;
  }
  lock.Release();
  return nullptr;
}

}  // namespace Storage
}  // namespace Korvath
