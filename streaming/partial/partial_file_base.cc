/*
 * Holds what partial files share: the lock file, the count of bytes in partly written chunks, and
 * the arithmetic between byte ranges and chunks. Reads go through only when every chunk they touch
 * is local. WriteChunks takes whole chunks and sets their bits at once, while Write takes any
 * range and lets MarkWritten decide which chunks are full. Both write the data before setting a
 * bit, so a set bit stands for data already handed to the file. `complete` is a shortcut that lets
 * readers skip the bitfield, so it has to be cleared whenever bits are.
 */
#include "streaming/partial/partial_file_base.h"

#include <stdio.h>

#include <mutex>

#include "core/file/file.h"
#include "core/string/string.h"
#include "core/base/win32.h"
#include "core/time/time.h"

namespace Korvath {
namespace Storage {

const char kLockSuffix[] = ".lock";

namespace {

constexpr uint32_t kLockOpenFlags = File::OPEN_READ | File::OPEN_WRITE | File::OPEN_CREATE_NEW;
constexpr char kCreateLockName[] = "Korvath::Storage::PartialFileBase::Locking::CreateLockFile";

std::mutex& ParkedMutex() {
  static std::mutex mutex;
  return mutex;
}

// Counts of partly written chunks outlive their file object here, keyed by lock path, so reopening
// the file in the same process goes on counting. ParkedMutex guards the map.
std::map<std::string, std::map<int64_t, int64_t>>& Parked() {
  static std::map<std::string, std::map<int64_t, int64_t>> parked;
  return parked;
}

void WINAPI_Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }

bool TryCreate(const std::string& lockPath, File::StreamRecord** stream) {
  *stream = nullptr;
  // The flags ask for a new file, so the open fails if one exists; having created the file is what
  // holding the lock means.
  return File::Open(lockPath.c_str(), kLockOpenFlags, stream) && *stream;
}

}  // namespace

// --- SubChunkTracker ---

SubChunkTracker::SubChunkTracker(const std::string& key) : key_(key) {
  std::lock_guard<std::mutex> guard(ParkedMutex());
  auto found = Parked().find(key_);
  if (found != Parked().end()) {
    counts_ = std::move(found->second);
    // The entry is removed, so the counts belong to one tracker at a time.
    Parked().erase(found);
  }
}

// Parks unfinished counts for the next tracker with this key, replacing any already parked there.
SubChunkTracker::~SubChunkTracker() {
  std::lock_guard<std::mutex> guard(ParkedMutex());
  if (!counts_.empty()) Parked()[key_] = std::move(counts_);
}

// Adds up the bytes reported for a chunk: for a full length of 16384, two calls with 8192 return
// false and then true.
bool SubChunkTracker::Add(int64_t chunk, int64_t bytes, int64_t fullLength) {
  std::lock_guard<std::mutex> guard(mutex_);
  int64_t& count = counts_[chunk];
  count += bytes;
  if (count < fullLength) return false;
  // A finished chunk needs no count, and dropping it keeps it from being parked.
  counts_.erase(chunk);
  return true;
}

int64_t SubChunkTracker::Count(int64_t chunk) const {
  std::lock_guard<std::mutex> guard(mutex_);
  auto found = counts_.find(chunk);
  return found == counts_.end() ? 0 : found->second;
}

void SubChunkTracker::ClearParked() {
  std::lock_guard<std::mutex> guard(ParkedMutex());
  Parked().clear();
}

// --- Locking ---

File::StreamRecord* PartialFileBase::Locking::CreateLockFile(const std::string& lockPath) {
  File::StreamRecord* stream = nullptr;
  if (!TryCreate(lockPath, &stream)) {
    // A file left behind by a process that ended without releasing it can be
    // deleted; one that is held open cannot (it is opened without sharing).
    // It may also have gone meanwhile: try once more either way.
    File::FileInfo info = {};
    const bool found = File::GetFileInfo(lockPath.c_str(), &info);
    if (!found || info.type == File::FILE_TYPE_FILE) {
      if (found) File::Delete(lockPath.c_str());
      TryCreate(lockPath, &stream);
    }
  }
  if (stream) return stream;
  char message[File::kPathBufferSize + 128];
  snprintf(message, sizeof message, "%s - Fail to create lock: %s", kCreateLockName,
           lockPath.c_str());
  File::PushErrorRecord(File::FILE_ERROR_LOCK, message, File::ERROR_SOURCE_LOCK_FILE);
  File::SetErrorCode(File::FILE_ERROR_LOCK);
  return nullptr;
}

// The path is kept even when the lock is not won, because RetakeIfStale needs it later.
bool PartialFileBase::Locking::Take(const std::string& lockPath) {
  path = lockPath;
  if (!stream) stream = CreateLockFile(lockPath);
  return stream != nullptr;
}

// Tries again when the lock file is gone or its last write is more than kLockStaleSeconds old. A
// younger file means its holder still renews it through Touch.
bool PartialFileBase::Locking::RetakeIfStale() {
  if (stream) return true;
  if (path.empty()) return false;
  File::FileInfo info = {};
  if (File::GetFileInfo(path.c_str(), &info)) {
    // Both times are in nanoseconds; the division gives whole seconds.
    const int64_t age = (Time::Now() - info.lastWriteTime) / 1000000000LL;
    if (age <= kLockStaleSeconds) return false;
  }
  stream = CreateLockFile(path);
  return stream != nullptr;
}

void PartialFileBase::Locking::Touch() {
  if (stream) File::SetLastWriteTime(stream, Time::Now());
}

// The stream is closed first because the lock file cannot be deleted while held open. Without a
// stream nothing is deleted, as the file may be another process's.
void PartialFileBase::Locking::Release() {
  if (!stream) return;
  File::Close(stream);
  stream = nullptr;
  File::Delete(path.c_str());
}

// --- PartialFileBase ---

PartialFileBase::PartialFileBase(uint64_t size, int32_t chunkSize, int32_t fileVersion)
    : StorageSource(SOURCE_KIND_PARTIAL_FILE),
      size(size),
      chunkSize(chunkSize),
      fileVersion(fileVersion) {}

// Deleting the tracker parks its counts. The lock goes last, after the rest of the state is gone.
PartialFileBase::~PartialFileBase() {
  delete tracker;
  tracker = nullptr;
  DestroyBitfield();
  lock.Release();
}

void PartialFileBase::DestroyBitfield() {
  LocalBitfieldFactory::Instance().Destroy(bitfield);
  bitfield = nullptr;
}

// Rounds up, so a short tail counts as a chunk: 40000 bytes in chunks of 16384 make 3.
int64_t PartialFileBase::ChunkCount() const {
  if (chunkSize <= 0) return 0;
  return static_cast<int64_t>((size + static_cast<uint64_t>(chunkSize) - 1) /
                              static_cast<uint64_t>(chunkSize));
}

// Only the last chunk can be short: in a file of 40000 bytes, chunk 2 starts at 32768 and has 7232
// bytes. Chunks outside the file have length 0.
int64_t PartialFileBase::ChunkLength(int64_t chunk) const {
  const uint64_t start = static_cast<uint64_t>(chunk) * static_cast<uint64_t>(chunkSize);
  if (chunk < 0 || start >= size) return 0;
  const uint64_t rest = size - start;
  return static_cast<int64_t>(rest < static_cast<uint64_t>(chunkSize) ? rest : chunkSize);
}

// Gives the first and last chunk a range touches, both inclusive: with 16384-byte chunks, offset
// 16000 and length 1000 touch chunks 0 and 1. False when nothing of the range lies in the file,
// and then the outputs are not set.
bool PartialFileBase::ClipToChunks(int64_t offset, int64_t length, int64_t* first,
                                   int64_t* last) const {
  if (length <= 0 || chunkSize <= 0) return false;
  int64_t begin = offset < 0 ? 0 : offset;
  // offset + length without overflow, clipped to the file.
  const int64_t fileEnd = static_cast<int64_t>(size);
  // Compares against fileEnd - length, so the sum is formed only when it fits.
  int64_t end = offset > fileEnd - length ? fileEnd : offset + length;
  if (end > fileEnd) end = fileEnd;
  if (begin >= end) return false;
  *first = begin / chunkSize;
  *last = (end - 1) / chunkSize;
  return true;
}

bool PartialFileBase::AllBitsSet() const {
  const int64_t n = ChunkCount();
  // An empty file has no chunks to wait for and needs no bitfield.
  if (n == 0) return true;
  return bitfield && bitfield->AreAllSetThrough(static_cast<int32_t>(n - 1));
}

// An empty range counts as local at any offset; one that runs past the end of the file never does.
bool PartialFileBase::IsRangeLocal(int64_t offset, int64_t length) const {
  if (length <= 0) return true;
  if (offset < 0 || static_cast<uint64_t>(offset) > size ||
      static_cast<uint64_t>(length) > size - static_cast<uint64_t>(offset))
    return false;
  if (complete.load()) return true;
  int64_t first, last;
  if (!ClipToChunks(offset, length, &first, &last) || !bitfield) return false;
  for (int64_t i = first; i <= last; ++i)
    if (!bitfield->Test(i)) return false;
  return true;
}

// Adds the overlap of the range with each local chunk. For offset 16000 and length 1000 with only
// chunk 1 local, that is 17000 - 16384 = 616.
int64_t PartialFileBase::CountLocalBytes(int64_t offset, int64_t length) const {
  int64_t first, last;
  if (!ClipToChunks(offset, length, &first, &last)) return 0;
  const int64_t begin = offset < 0 ? 0 : offset;
  const int64_t fileEnd = static_cast<int64_t>(size);
  const int64_t end = offset > fileEnd - length ? fileEnd : offset + length;
  const bool all = complete.load() != 0;
  int64_t total = 0;
  for (int64_t i = first; i <= last; ++i) {
    if (!all && !(bitfield && bitfield->Test(i))) continue;
    const int64_t chunkBegin = i * chunkSize;
    const int64_t chunkEnd = chunkBegin + ChunkLength(i);
    total += (end < chunkEnd ? end : chunkEnd) - (begin > chunkBegin ? begin : chunkBegin);
  }
  return total;
}

uint64_t PartialFileBase::GetLocalBytes() const {
  if (complete.load()) return size;
  if (!bitfield) return 0;
  const int64_t n = ChunkCount();
  // Counts every set chunk as full and then corrects the last: for 40000 bytes with chunks 0 and 2
  // set, 32768 - 9152 = 23616.
  uint64_t bytes = static_cast<uint64_t>(bitfield->CountSet()) * chunkSize;
  // The last chunk may be short.
  if (n > 0 && bitfield->Test(n - 1)) bytes -= chunkSize - ChunkLength(n - 1);
  return bytes;
}

// Drops every chunk the range touches, even partly, since one bit speaks for a whole chunk.
bool PartialFileBase::MarkRemote(int64_t offset, int64_t length) {
  int64_t first, last;
  if (ClipToChunks(offset, length, &first, &last) && bitfield) {
    // Goes before the bits, because readers do not look at the bitfield while this is set.
    complete.store(0);
    for (int64_t i = first; i <= last; ++i) bitfield->Clear(i);
    MarkDirty(first, last);
  }
  return true;
}

bool PartialFileBase::Read(void* destination, int64_t offset, uint32_t length) {
  // The offset is checked first, so the unsigned subtraction cannot wrap.
  if (offset < 0 || static_cast<uint64_t>(offset) > size ||
      length > size - static_cast<uint64_t>(offset))
    return false;
  if (!complete.load() && !IsRangeLocal(offset, length)) return false;
  if (length == 0) return true;
  uint32_t count = length;
  return File::ReadAtExact(DataStream(), destination, static_cast<uint64_t>(offset), &count);
}

// Moves the start past local chunks to the first missing one. From 20000 over 20000 bytes of a
// 40000-byte file with chunk 1 local, it becomes start 32768, length 7232. A start inside a
// missing chunk stays where it is.
bool PartialFileBase::SkipAvailable(Span& span) {
  if (span.start >= size) {
    span.length = 0;
    return false;
  }
  uint64_t end = span.length > size - span.start ? size : span.start + span.length;
  while (span.start < end) {
    const int64_t chunk = static_cast<int64_t>(span.start / chunkSize);
    if (!complete.load() && !(bitfield && bitfield->Test(chunk))) {
      span.length = end - span.start;
      return true;
    }
    span.start = static_cast<uint64_t>(chunk + 1) * chunkSize;
  }
  // The last step goes to a chunk edge and may pass the end of the span, so the start is pulled
  // back.
  span.start = end;
  span.length = 0;
  return false;
}

// Shortens the span to the missing bytes at its start and leaves the start alone. Use it after
// SkipAvailable: if the first chunk is local, the length becomes 0.
bool PartialFileBase::MeasureMissing(Span& span) {
  if (span.start >= size) {
    span.length = 0;
    return false;
  }
  const uint64_t end = span.length > size - span.start ? size : span.start + span.length;
  uint64_t position = span.start;
  while (position < end) {
    const int64_t chunk = static_cast<int64_t>(position / chunkSize);
    if (complete.load() || (bitfield && bitfield->Test(chunk))) break;
    position = static_cast<uint64_t>(chunk + 1) * chunkSize;
  }
  if (position > end) position = end;
  span.length = position - span.start;
  return span.length != 0;
}

// Widens a span to chunk edges: start 20000 and length 100 become start 16384 and length 16384,
// one chunk. At the end of the file the length stops at `size`, so the last chunk may be short.
int32_t PartialFileBase::AlignSpan(Span& span) {
  if (span.length == 0 || span.start >= size) {
    span.chunkCount = 0;
    return 0;
  }
  const uint64_t k = static_cast<uint64_t>(chunkSize);
  uint64_t end = span.length > size - span.start ? size : span.start + span.length;
  span.start -= span.start % k;
  end = end % k ? end + (k - end % k) : end;
  if (end > size) end = size;
  span.length = end - span.start;
  span.chunkCount = static_cast<int32_t>((span.length + k - 1) / k);
  return span.chunkCount;
}

// Finds the first run of missing chunks in the range and reports it in whole chunks, so it may
// start before `offset`. True means the search reached the end of the range; length 0 then means
// nothing is missing. After false, later chunks remain to be searched.
bool PartialFileBase::FindMissingRun(int64_t offset, int64_t length, Span* out) const {
  *out = Span{0, 0, 0, 0};
  int64_t first, last;
  if (!ClipToChunks(offset, length, &first, &last)) return true;
  int64_t chunk = first;
  // Read once, so the whole search goes by one value.
  const bool all = complete.load() != 0;
  auto local = [&](int64_t i) { return all || (bitfield && bitfield->Test(i)); };
  while (chunk <= last && local(chunk)) ++chunk;
  if (chunk > last) return true;
  const int64_t runFirst = chunk;
  while (chunk <= last && !local(chunk)) ++chunk;
  out->start = static_cast<uint64_t>(runFirst) * chunkSize;
  uint64_t runEnd = static_cast<uint64_t>(chunk) * chunkSize;
  if (runEnd > size) runEnd = size;
  out->length = runEnd - out->start;
  out->chunkCount = static_cast<int32_t>(chunk - runFirst);
  out->reachesEnd = chunk > last;
  return chunk > last;
}

bool PartialFileBase::WriteChunks(const void* buffer, int64_t offset, uint32_t length) {
  if (offset < 0 || chunkSize <= 0 || offset % chunkSize != 0) return false;
  if (static_cast<uint64_t>(offset) > size || length > size - static_cast<uint64_t>(offset))
    return false;
  // A length that is not a multiple of the chunk size is accepted only for the short tail of the
  // file.
  const bool endsAtEnd = static_cast<uint64_t>(offset) + length == size;
  if (length % chunkSize != 0 && !endsAtEnd) return false;
  if (length == 0) return true;
  uint32_t count = length;
  if (!File::WriteAtExact(DataStream(), buffer, static_cast<uint64_t>(offset), &count))
    return false;
  const int64_t first = offset / chunkSize;
  const int64_t last = (offset + length - 1) / chunkSize;
  for (int64_t i = first; bitfield && i <= last; ++i) bitfield->Set(i);
  // Lets the derived class record the new bits; PartialFile marks them dirty and flushes when its
  // interval has passed.
  AfterChunksWritten(offset, first, last);
  return true;
}

// Takes any range inside the file. It does not go through AfterChunksWritten, so no timed flush
// follows; the dirty bits wait for a later Flush or Close.
bool PartialFileBase::Write(const void* buffer, int64_t offset, uint32_t length) {
  if (offset < 0 || static_cast<uint64_t>(offset) > size ||
      length > size - static_cast<uint64_t>(offset))
    return false;
  if (length == 0) return true;
  uint32_t count = length;
  if (!File::WriteAtExact(DataStream(), buffer, static_cast<uint64_t>(offset), &count))
    return false;
  MarkWritten(offset, length);
  return true;
}

// Sets the bits of chunks the range covers whole and counts bytes for the rest. In a 40000-byte
// file, offset 10000 and length 30000 fill chunks 1 and 2 and add 6384 bytes to the count of chunk
// 0.
void PartialFileBase::MarkWritten(int64_t offset, int64_t length) {
  int64_t first, last;
  if (!ClipToChunks(offset, length, &first, &last) || !bitfield) return;
  const int64_t begin = offset < 0 ? 0 : offset;
  const int64_t fileEnd = static_cast<int64_t>(size);
  const int64_t end = offset > fileEnd - length ? fileEnd : offset + length;
  int64_t dirtyFirst = -1, dirtyLast = -1;
  for (int64_t i = first; i <= last; ++i) {
    const int64_t chunkBegin = i * chunkSize;
    const int64_t chunkEnd = chunkBegin + ChunkLength(i);
    const int64_t covered =
        (end < chunkEnd ? end : chunkEnd) - (begin > chunkBegin ? begin : chunkBegin);
    bool whole = covered == chunkEnd - chunkBegin;
    if (!whole) {
      // Made at the first partial write, and only once even if several threads get here together.
      // Turning slashes to backslashes gives both spellings of a path the same key.
      std::call_once(trackerOnce,
                     [this] { tracker = new SubChunkTracker(ToBackslashes(lock.path.c_str())); });
      whole = tracker->Add(i, covered, chunkEnd - chunkBegin);
    }
    if (!whole) continue;
    bitfield->Set(i);
    if (dirtyFirst < 0) dirtyFirst = i;
    dirtyLast = i;
  }
  if (dirtyFirst >= 0) MarkDirty(dirtyFirst, dirtyLast);
  if (AllBitsSet()) complete.store(1);
}

// Paths match whatever their case or slash direction. A file whose stream has been closed matches
// nothing.
bool PartialFileBase::Matches(const char* path, uint64_t fileSize, int32_t version) const {
  if (!path || version != fileVersion || fileSize != size) return false;
  File::StreamRecord* stream = DataStream();
  if (!stream || !stream->path) return false;
  return String::EqualNoCase(ToBackslashes(stream->path).c_str(), ToBackslashes(path).c_str());
}

// --- helpers ---

RetrySleepFunction& GetOpenRetrySleep() {
  // Handed out by reference, so the wait between open tries can be replaced.
  static RetrySleepFunction sleep = &WINAPI_Sleep;
  return sleep;
}

void OpenRetrySleep(uint32_t milliseconds) { GetOpenRetrySleep()(milliseconds); }

// Marks a point in the thread's error records, to be passed to HasRecordSince after an operation.
// The head of the list is taken as the newest record.
uint32_t NextRecordIndex() {
  File::ThreadErrorState* state = File::GetThreadErrorState();
  return state && state->records ? state->records->index + 1 : 0;
}

bool HasRecordSince(uint32_t firstIndex, uint32_t source) {
  File::ThreadErrorState* state = File::GetThreadErrorState();
  // Indexes fall along the list, so the walk ends at the first record older than the mark.
  for (auto* r = state ? state->records : nullptr; r && r->index >= firstIndex; r = r->next)
    if (r->source == source) return true;
  return false;
}

std::string ToBackslashes(const char* path) {
  std::string text = path ? path : "";
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

}  // namespace Storage
}  // namespace Korvath
