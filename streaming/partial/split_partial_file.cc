/*
 * Keeps a partly fetched file as a full-length data file plus a side file recording which chunks
 * have arrived, so progress survives a reopen. OpenSplitPartialFile takes the lock, brings the
 * data to its exact size, then adopts a matching map through LoadMeta or starts an empty one
 * through WriteMeta. From then on AfterChunksWritten leads to Flush, which pushes out the data
 * before the map. Without the lock, map changes stay in memory and the calls still succeed.
 */
#include "streaming/partial/split_partial_file.h"

#include <string.h>

#include <new>
#include <string>

#include "core/file/file.h"
#include "core/file/preallocate.h"
#include "core/util/little_endian.h"

namespace Korvath {
namespace Storage {

// Eight characters with no terminating zero, so it must be copied and compared by length, not as a
// C string.
const char kMetaMagic[8] = {'P', 'A', 'R', 'T', 'I', 'A', 'L', '1'};
const char kMetaSuffix[] = ".meta";

namespace {

constexpr uint32_t kDataOpenFlags = 0x620F;
constexpr uint32_t kMetaOpenFlags = File::OPEN_READ | File::OPEN_WRITE | File::OPEN_SHARE_READ |
                                    File::OPEN_SHARE_WRITE | File::OPEN_APPEND;
static_assert(kMetaOpenFlags == 0x20F, "meta file open flags");

// Rounds up by testing the remainder, since adding chunkSize - 1 first could overflow. 40,000
// bytes in 16,384-byte chunks give 2 full chunks and a rest of 7,232, so 3 chunks and 1 map byte.
// Returns -1 for a zero chunk size or too many chunks.
int64_t MapBytes(uint64_t size, uint64_t chunkSize) {
  if (chunkSize == 0) return -1;
  const uint64_t chunks = size / chunkSize + (size % chunkSize != 0);
  if (chunks > static_cast<uint64_t>(kMaxBitCount)) return -1;
  return static_cast<int64_t>((chunks + 7) / 8);
}

// Versions match by magnitude, so a stored -7 equals 7. Widening to 64 bits before the negation
// keeps INT32_MIN from overflowing.
int64_t AbsVersion(uint32_t v) {
  const int64_t s = static_cast<int32_t>(v);
  return s < 0 ? -s : s;
}

// Whether the meta file holds a header that describes this file.
bool ReadMatchingHeader(File::StreamRecord* meta, uint64_t size, int32_t fileVersion,
                        MetaHeader* header) {
  File::FileInfo info = {};
  if (!File::CopyStreamInfo(meta, &info) || info.size < kMetaHeaderSize) return false;
  uint8_t bytes[kMetaHeaderSize];
  uint32_t count = kMetaHeaderSize;
  if (!File::ReadAtExact(meta, bytes, 0, &count)) return false;
  // A map in chunks of another size counts as none: fetched chunks arrive
  // in 16 KB slots.
  return DecodeMetaHeader(bytes, info.size, header) && header->size == size &&
         header->chunkSize == static_cast<uint32_t>(kDefaultChunkSize) &&
         AbsVersion(header->fileVersion) == AbsVersion(static_cast<uint32_t>(fileVersion));
}

}  // namespace

void EncodeMetaHeader(const MetaHeader& header, uint8_t out[kMetaHeaderSize]) {
  memcpy(out, kMetaMagic, 8);
  Util::StoreLe64(out + 8, header.size);
  Util::StoreLe32(out + 16, header.fileVersion);
  Util::StoreLe32(out + 20, header.chunkSize);
}

bool DecodeMetaHeader(const uint8_t bytes[kMetaHeaderSize], uint64_t metaLength, MetaHeader* out) {
  if (memcmp(bytes, kMetaMagic, 8) != 0) return false;
  MetaHeader h = {Util::LoadLe64(bytes + 8), Util::LoadLe32(bytes + 16),
                  Util::LoadLe32(bytes + 20)};
  // LoadMeta casts the chunk size to int32_t, so larger values are refused here; zero would leave
  // no chunks to divide by.
  if (h.chunkSize == 0 || h.chunkSize > static_cast<uint32_t>(INT32_MAX)) return false;
  const int64_t bytesOfMap = MapBytes(h.size, h.chunkSize);
  // The length must fit exactly: a 3-chunk file needs 24 + 1 = 25 bytes, and 24 or 26 are refused.
  if (bytesOfMap < 0 || metaLength != kMetaHeaderSize + static_cast<uint64_t>(bytesOfMap))
    return false;
  *out = h;
  return true;
}

SplitPartialFile::SplitPartialFile(uint64_t size, int32_t fileVersion, File::StreamRecord* data,
                                   File::StreamRecord* meta)
    : PartialFileBase(size, kDefaultChunkSize, fileVersion), data(data), meta(meta) {}

SplitPartialFile::~SplitPartialFile() { Close(); }

bool SplitPartialFile::LoadMeta() {
  MetaHeader header;
  // The header is checked again although the open has just matched it, because LoadMeta relies on
  // its own read for the chunk size.
  if (ReadMatchingHeader(meta, size, fileVersion, &header)) {
    chunkSize = static_cast<int32_t>(header.chunkSize);
    bitfield = LocalBitfieldFactory::Instance().Create(static_cast<int32_t>(ChunkCount()));
    if (!bitfield) return false;
    uint32_t count = static_cast<uint32_t>(bitfield->byteCount);
    // A failed read may leave part of the map filled in, so it is cleared and every chunk counts
    // as missing.
    if (count > 0 && !File::ReadAtExact(meta, bitfield->data, kMetaHeaderSize, &count))
      memset(bitfield->data, 0, bitfield->byteCount);
    bitfield->ClearPadding();
  } else {
    chunkSize = kDefaultChunkSize;
    bitfield = LocalBitfieldFactory::Instance().Create(static_cast<int32_t>(ChunkCount()));
    if (!bitfield) return false;
  }
  complete.store(AllBitsSet() ? 1 : 0);
  return true;
}

bool SplitPartialFile::WriteMeta() {
  // A process that still lacks the lock after trying to retake it reports success and leaves the
  // meta file as it is.
  if (!lock.Held()) lock.RetakeIfStale();
  if (!lock.Held()) return true;
  if (!bitfield || !meta) return false;
  const uint32_t total = kMetaHeaderSize + static_cast<uint32_t>(bitfield->byteCount);
  std::string bytes(total, '\0');
  uint8_t* out = reinterpret_cast<uint8_t*>(&bytes[0]);
  EncodeMetaHeader({size, static_cast<uint32_t>(fileVersion), static_cast<uint32_t>(chunkSize)},
                   out);
  // Each byte is loaded atomically because the bitfield may change while this copy is made.
  for (int32_t i = 0; i < bitfield->byteCount; ++i)
    out[kMetaHeaderSize + i] = __atomic_load_n(bitfield->data + i, __ATOMIC_ACQUIRE);
  uint32_t count = total;
  // SetSize cuts off the tail of a longer old meta file, which DecodeMetaHeader would otherwise
  // refuse at the next open.
  if (!File::WriteAtExact(meta, out, 0, &count) || !File::SetSize(meta, total)) return false;
  lock.Touch();
  return true;
}

bool SplitPartialFile::Flush() {
  complete.store(AllBitsSet() ? 1 : 0);
  if (!data) return false;
  const bool flushed = File::Flush(data);
  return WriteMeta() && flushed;
}

void SplitPartialFile::AfterChunksWritten(int64_t, int64_t, int64_t) {
  if (bitfield) Flush();
}

// Nulling both streams makes a repeated call do nothing and return true, which the destructor
// relies on after an explicit Close.
bool SplitPartialFile::Close() {
  bool result = true;
  if (data) {
    result = Flush();
    File::Close(meta);
    File::Close(data);
    meta = nullptr;
    data = nullptr;
  }
  return result;
}

SplitPartialFile* OpenSplitPartialFile(const File::LayerRef& stack, const char* path, uint64_t size,
                                       int32_t fileVersion) {
  if (!path || !*path || size > static_cast<uint64_t>(INT64_MAX) / 2) return nullptr;
  const int64_t mapBytes = MapBytes(size, kDefaultChunkSize);
  if (mapBytes < 0) return nullptr;
  if (!File::CreateParentDirectory(path)) return nullptr;
  const std::string metaPath = std::string(path) + kMetaSuffix;

  PartialFileBase::Locking lock;
  // Taken once and kept across all tries. The result is not checked here: a file whose lock is
  // held elsewhere still opens.
  lock.Take(std::string(path) + kLockSuffix);

  for (int attempt = 0; attempt < kOpenTries; ++attempt) {
    if (attempt > 0) OpenRetrySleep(kOpenRetryWaits[attempt - 1]);
    File::StreamRecord* data = nullptr;
    if (!File::OpenOnStack(stack, path, kDataOpenFlags, &data) || !data) continue;

    // Must be asked before the meta file is opened below, since that open creates a missing one.
    const bool metaExisted =
        File::GetFileTypeOnStack(stack, metaPath.c_str()) == File::FILE_TYPE_FILE;
    File::FileInfo info = {};
    bool needHeader = !metaExisted;
    bool ok = File::CopyStreamInfo(data, &info);
    // A map cannot describe data whose length has just been changed, so a resize also forces an
    // empty map.
    if (ok && info.size != size) {
      File::PreallocateRequest request;
      request.targetSize = size;
      ok = File::Preallocate(data, &request) && File::SetSize(data, size);
      needHeader = true;
    }
    File::StreamRecord* meta = nullptr;
    if (!ok || !File::OpenOnStack(stack, metaPath.c_str(), kMetaOpenFlags, &meta) || !meta) {
      File::Close(data);
      continue;
    }
    MetaHeader header;
    if (!ReadMatchingHeader(meta, size, fileVersion, &header)) needHeader = true;

    SplitPartialFile* file = new (std::nothrow) SplitPartialFile(size, fileVersion, data, meta);
    if (!file) {
      File::Close(meta);
      File::Close(data);
      continue;
    }
    // The lock moves to the new object, and the local copy is reset so that one owner remains.
    file->lock = lock;
    lock = PartialFileBase::Locking();
    bool ready;
    if (needHeader) {
      // A new map: nothing local, whatever the old meta file said.
      file->bitfield =
          LocalBitfieldFactory::Instance().Create(static_cast<int32_t>(file->ChunkCount()));
      ready = file->bitfield && file->WriteMeta();
      file->complete.store(file->AllBitsSet() ? 1 : 0);
    } else {
      ready = file->LoadMeta();
    }
    if (ready) return file;
    // Takes the lock back for the next try. The streams are nulled before the delete so that the
    // destructor neither flushes nor closes them a second time.
    lock = file->lock;
    file->lock = PartialFileBase::Locking();
    File::Close(file->meta);
    File::Close(file->data);
    file->meta = nullptr;
    file->data = nullptr;
    delete file;
  }
  lock.Release();
  return nullptr;
}

}  // namespace Storage
}  // namespace Korvath
