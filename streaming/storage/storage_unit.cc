/*
 * Serves ranges of streamed files from a local backing store, fetches missing chunks from an HTTP
 * source and queues them for a storage thread to write back. FetchData serves readers and
 * ScheduleRequest serves requests; both pass slots of fetched bytes to QueueWrite, which takes its
 * own slot reference, and WritePending stores the bytes and drops that reference. One storage lock
 * guards the registry, the unit counts and the queues. Nested calls take it again, so it must be
 * re-entrant. Starting and stopping are serialized by a spin flag, taken before that lock.
 */
#include "streaming/storage/storage_unit.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <map>
#include <vector>

#include "core/file/thread_error_state.h"
#include "core/string/string.h"
#include "core/base/win32.h"
#include "core/lock/lock.h"
#include "core/thread/thread.h"
#include "streaming/manifest/manifest_info.h"
#include "streaming/queue/throughput.h"

namespace Korvath {
namespace Storage {
namespace {

const char kFetchDataName[] = "Korvath::Storage::StorageUnit::FetchData";
// The largest piece one read call serves at a time.
constexpr uint64_t kMaxPiece = 0x40000000;
// How long the storage thread waits for work before it looks again.
constexpr uint32_t kIdleWaitMs = 1000;

using Registry = std::map<int32_t, StorageUnit*>;

// Shared by the callers and the storage thread. The atomics may be read without the storage lock.
// The finished flag tells StopStorage that the thread's loop has ended even if waiting for the
// thread timed out.
struct StorageState {
  volatile int32_t spin = 0;
  std::atomic<bool> initialized{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  Registry* registry = nullptr;  // under the storage lock
  Lock::Event event;
  Thread::ThreadRecord* thread = nullptr;
  int32_t lastServed = 0;  // storage thread only
};

StorageState g_state;
std::atomic<int32_t> g_liveUnits{0};
// The cancel flag of the fetches made by this thread; HttpSource::Read passes it to the transport,
// and null means that none was set.
thread_local const std::atomic<bool>* t_cancel = nullptr;

// Kept for the life of the process, so that a unit released after a stop
// never meets a deleted lock.
Lock::OnceFlag g_lockOnce;
Lock::CriticalSection* g_lock = nullptr;

void CreateLock(void*) { g_lock = new Lock::CriticalSection(); }

Lock::CriticalSection& TheLock() {
  Lock::CallOnce(&g_lockOnce, &CreateLock, nullptr);
  return *g_lock;
}

// Not re-entrant: a second guard on the same thread would wait for itself forever. Sleeping
// between tries matters because StopStorage can hold the flag for its whole wait.
class SpinGuard {
 public:
  SpinGuard() {
    while (!Lock::CompareAndSwap(&g_state.spin, 0, 1)) Sleep(1);
  }
  ~SpinGuard() { Lock::CompareAndSwap(&g_state.spin, 1, 0); }
};

// A null kind stands for a span that makes no sense; the offset and length are then left out of
// the message.
void PushFetchFailure(const char* what, uint64_t offset, uint64_t length) {
  char message[256];
  if (what) {
    snprintf(message, sizeof message, "%s - fail to fetch %s data: offset %lld amount %lld",
             kFetchDataName, what, static_cast<long long>(offset), static_cast<long long>(length));
  } else {
    snprintf(message, sizeof message, "%s - invalid chunk state", kFetchDataName);
  }
  File::PushErrorRecord(kFetchErrorCode, message, kFetchErrorSource);
}

// Rounds up, so with slots of 16384 bytes a length of 16384 takes one slot and 16385 takes two.
uint32_t SlotsFor(uint64_t length) {
  return static_cast<uint32_t>((length + SlotAllocator::kSlotSize - 1) / SlotAllocator::kSlotSize);
}

// The first unit with queued write-backs, after the last one served and
// wrapping round, so one busy file does not starve the others.
StorageUnit* NextUnitWithWork() {
  // Needs the storage lock and a registry. With units 1, 5 and 9 and 5 served last, the order of
  // the search is 9, 1, 5.
  Registry& registry = *g_state.registry;
  auto pick = [](Registry::iterator from, Registry::iterator to) -> StorageUnit* {
    for (auto it = from; it != to; ++it)
      if (!it->second->pendingWrites.empty()) return it->second;
    return nullptr;
  };
  auto split = registry.upper_bound(g_state.lastServed);
  StorageUnit* unit = pick(split, registry.end());
  return unit ? unit : pick(registry.begin(), split);
}

uint32_t StorageThreadProc(void*) {
  while (!g_state.stop.load()) {
    Lock::Event::Wait(&g_state.event, kIdleWaitMs);
    if (g_state.stop.load()) break;
    // The lock is taken anew for each unit, so readers can get in between two write-backs. The
    // loop goes on until no unit has work, as one signal may stand for several queued records.
    for (;;) {
      bool worked = false;
      {
        Lock::ScopedSection hold(TheLock());
        StorageUnit* unit = g_state.registry ? NextUnitWithWork() : nullptr;
        if (unit) {
          // The walk's own reference: completing a request may drop the
          // last outside one.
          ++unit->references;
          g_state.lastServed = unit->fileId;
          unit->WritePending();
          ReleaseUnit(unit);
          worked = true;
        }
      }
      if (!worked || g_state.stop.load()) break;
    }
  }
  g_state.finished.store(true);
  return 0;
}

}  // namespace

Lock::CriticalSection* StorageLock() { return &TheLock(); }

// Scopes nest: the previous flag is kept and put back at the end, so they must end on the thread
// that opened them and in reverse order.
ScopedFetchCancel::ScopedFetchCancel(const std::atomic<bool>* cancel) : previous_(t_cancel) {
  t_cancel = cancel;
}

ScopedFetchCancel::~ScopedFetchCancel() { t_cancel = previous_; }

bool HttpSource::Read(void* destination, int64_t offset, uint32_t length) {
  if (offset < 0) return false;
  Streaming::ManifestInfo* manifest = Streaming::GetManifestInfo();
  const uint32_t id = static_cast<uint32_t>(fileId);
  Streaming::Transport::Context context;
  context.url = manifest->GetFileUrl(id);
  if (const Streaming::Manifests::FileItem* file = manifest->FindFile(id)) {
    context.remotePath = file->path + file->name;
    context.transport = file->transport;
  }
  context.maxRetry = kDefaultMaxRetry;
  // The first server whose location is a prefix of the URL sets the retry limit; without a match
  // the default stays.
  for (const auto& entry : manifest->servers) {
    const std::string& location = entry.second->location;
    if (!location.empty() && context.url.size() >= location.size() &&
        String::EqualNoCaseN(context.url.c_str(), location.c_str(), location.size())) {
      context.maxRetry = entry.second->maxRetry;
      break;
    }
  }
  context.servers = manifest->downloadServers;
  context.cancel = t_cancel;
  const bool ok = Streaming::Transport::Fetch(context, destination, fileSize,
                                              static_cast<uint64_t>(offset), length);
  // A failed fetch is reported to the manifest with the URL it used, so that the server can be
  // taken out of use for this file.
  if (!ok) manifest->DeactivateServer(context.url, id);
  return ok;
}

int32_t LiveUnitCount() { return g_liveUnits.load(); }

StorageUnit::StorageUnit(int32_t fileId) : fileId(fileId) { g_liveUnits.fetch_add(1); }

// The unit owns its three stores. The queue is dropped first so that its slot references go back
// to the allocator and its requests hear of the failure.
StorageUnit::~StorageUnit() {
  DropPending();
  delete backingStore;
  delete cacheSource;
  delete httpSource;
  g_liveUnits.fetch_sub(1);
}

void StorageUnit::DropPending() {
  std::vector<WriteBackRequest*> requests;
  {
    Lock::ScopedSection hold(TheLock());
    while (!pendingWrites.empty()) {
      const PendingWrite record = pendingWrites.front();
      pendingWrites.pop_front();
      // Gives back the reference that QueueWrite took for the record.
      SlotAllocator::Instance().Release(record.slots);
      if (record.request) requests.push_back(record.request);
    }
  }
  // A dropped write-back is a failed one; its request must still hear.
  for (WriteBackRequest* request : requests) request->CompleteWriteBack(true);
}

void StorageUnit::ReplaceStores(uint64_t size, PartialFileBase* backing, StorageSource* cache,
                                StorageSource* http) {
  // Queued chunks belong to the old stores, so they are dropped as failed before the pointers
  // change.
  DropPending();
  Lock::ScopedSection hold(TheLock());
  // A store passed in again is kept; a different one is deleted. The unit owns the new pointers
  // from here on.
  if (backingStore != backing) delete backingStore;
  if (cacheSource != cache) delete cacheSource;
  if (httpSource != http) delete httpSource;
  totalSize = size;
  backingStore = backing;
  cacheSource = cache;
  httpSource = http;
}

void StorageUnit::DrainPending() {
  Lock::ScopedSection hold(TheLock());
  // With this cap a pass ends only when the queue is empty. The lock is held throughout, so other
  // threads cannot queue more in the meantime.
  while (!WritePending(UINT64_MAX)) {
  }
}

size_t StorageUnit::PendingCount() {
  Lock::ScopedSection hold(TheLock());
  return pendingWrites.size();
}

// Asks the backing store alone; without one nothing counts as local, and the cache source is not
// consulted.
bool StorageUnit::IsRangeLocal(uint64_t offset, uint64_t length) {
  return backingStore &&
         backingStore->IsRangeLocal(static_cast<int64_t>(offset), static_cast<int64_t>(length));
}

// Looks for the first stretch from offset that neither the backing store nor the cache source has.
// Both get to move the start before either measures the length, since a length measured from an
// earlier start would be wrong. The result says whether the span reaches the end of the range,
// judged after the alignment to chunks. Without a backing store the span stays as set and the
// result is false.
bool StorageUnit::NextMissingSpan(uint64_t offset, uint64_t length, Span* span) {
  *span = Span{offset, length, 0, 0};
  if (!backingStore) return false;
  backingStore->SkipAvailable(*span);
  if (cacheSource) cacheSource->SkipAvailable(*span);
  backingStore->MeasureMissing(*span);
  if (cacheSource) cacheSource->MeasureMissing(*span);
  backingStore->AlignSpan(*span);
  span->reachesEnd = span->start + span->length >= offset + length;
  return span->reachesEnd != 0;
}

// Reads a range piece by piece, each piece being local, whole missing chunks or part of one. The
// count is cut at the end of the file and written back: for a file of 100 bytes, offset 90 and
// count 50 it becomes 10. After a failure the destination may already be partly filled.
bool StorageUnit::FetchData(uint64_t offset, uint64_t* count, void* destination) {
  if (!destination || !count || offset >= totalSize) return false;
  if (*count > totalSize - offset) *count = totalSize - offset;
  uint64_t remaining = *count;
  if (!backingStore) {
    // The source reads in one call with a 32-bit length, so a larger range is refused rather than
    // cut short.
    if (!httpSource || remaining > UINT32_MAX) return false;
    return httpSource->Read(destination, static_cast<int64_t>(offset),
                            static_cast<uint32_t>(remaining));
  }
  const uint64_t k = static_cast<uint64_t>(chunkSize);
  uint8_t* out = static_cast<uint8_t*>(destination);
  uint64_t v = offset;
  Span span{0, 0, 0, 0};
  bool first = true;
  while (remaining > 0) {
    // A span is used until v has passed its end, so one search can serve several pieces.
    if (first || v >= span.start + span.length) {
      NextMissingSpan(v, remaining, &span);
      first = false;
    }
    uint64_t piece;
    bool ok;
    const char* kind;
    // An empty span that starts at v means that nothing is missing there, so the rest is local;
    // otherwise the local part ends where the span starts.
    if (v < span.start || (span.length == 0 && span.start == v)) {
      piece = span.length == 0 && span.start == v ? remaining : span.start - v;
      if (piece > remaining) piece = remaining;
      if (piece > kMaxPiece) piece = kMaxPiece;
      kind = "local";
      ok = backingStore->Read(out, static_cast<int64_t>(v), static_cast<uint32_t>(piece));
    } else if (v < span.start + span.length) {
      piece = span.start + span.length - v;
      if (piece > remaining) piece = remaining;
      // With chunks of 16384 and a missing span from 16384 to 49152, a read at 20000 first takes
      // 12768 bytes up to the boundary at 32768 by the unaligned path. The next 16384 bytes then
      // start on a boundary and go the aligned way.
      if (v % k == 0 && piece >= k) {
        if (piece > kMaxPiece) piece = kMaxPiece;
        piece -= piece % k;
        kind = "remote aligned";
        ok = FetchAligned(out, v, piece);
      } else {
        const uint64_t boundary = (v / k + 1) * k;
        if (piece > boundary - v) piece = boundary - v;
        kind = "remote unaligned";
        ok = FetchUnaligned(out, v, piece);
      }
    } else {
      // A span that ends at or before v gives no piece to advance by, so the loop must end here or
      // it would not end at all.
      PushFetchFailure(nullptr, v, remaining);
      return false;
    }
    if (!ok) {
      PushFetchFailure(kind, v, piece);
      return false;
    }
    v += piece;
    out += piece;
    remaining -= piece;
  }
  return true;
}

// Reads whole chunks straight into the reader's memory, then copies them to slots for the
// write-back. The write has no request attached, so its outcome is not reported to one.
bool StorageUnit::FetchAligned(void* destination, uint64_t offset, uint64_t length) {
  if (!httpSource || length > UINT32_MAX) return false;
  const uint32_t n = static_cast<uint32_t>(length);
  if (!httpSource->Read(destination, static_cast<int64_t>(offset), n)) return false;
  SlotAllocator& slots = SlotAllocator::Instance();
  // The piece is queued as one record and needs all its slots in a row. Over 127 slots, 2080768
  // bytes, no run can hold it and the direct write below is taken.
  const SlotRun run = slots.AllocateExact(SlotsFor(length));
  if (run) {
    // Drops only this function's reference; a queued record holds its own, so the slots live on
    // until they are written.
    SlotReleaseGuard guard(slots, run);
    memcpy(slots.SlotMemory(SlotRunFirst(run)), destination, n);
    QueueWrite(nullptr, run, offset, static_cast<int32_t>(n));
  } else {
    // No slots: write now. The reader has its bytes either way; chunks whose
    // write fails simply stay missing.
    backingStore->WriteChunks(destination, static_cast<int64_t>(offset), n);
  }
  return true;
}

// For a range inside one chunk: the whole aligned chunk is fetched into a slot, because only
// complete chunks can be written back, and the wanted part is copied out.
bool StorageUnit::FetchUnaligned(void* destination, uint64_t offset, uint64_t length) {
  if (!httpSource) return false;
  Span aligned{offset, length, 0, 0};
  backingStore->AlignSpan(aligned);
  // Only one slot is allocated below, so a longer aligned span would not fit.
  if (aligned.length == 0 || aligned.length > SlotAllocator::kSlotSize) return false;
  SlotAllocator& slots = SlotAllocator::Instance();
  const SlotRun run = slots.AllocateBest(1);
  if (!run) return false;
  SlotReleaseGuard guard(slots, run);
  uint8_t* memory = slots.SlotMemory(SlotRunFirst(run));
  const bool ok = httpSource->Read(memory, static_cast<int64_t>(aligned.start),
                                   static_cast<uint32_t>(aligned.length));
  if (ok) {
    // The slot starts at the aligned offset: a read at 20000 in a chunk that starts at 16384 is
    // copied from byte 3616.
    memcpy(destination, memory + (offset - aligned.start), static_cast<size_t>(length));
    Lock::ScopedSection hold(TheLock());
    // The meter may call its hook from here, with the storage lock held, so a hook must not wait
    // for a thread that needs this lock.
    Streaming::AddThroughput(aligned.length);
    QueueWrite(nullptr, run, aligned.start, static_cast<int32_t>(aligned.length));
  }
  return ok;
}

// Makes one pass over a request: at most one missing span is fetched and queued. PASS_MORE asks
// the caller to come again for the rest, and PASS_NO_SLOTS means that nothing was fetched for lack
// of slots.
int32_t StorageUnit::ScheduleRequest(WriteBackRequest* request) {
  const uint64_t offset = request->RangeOffset();
  const uint64_t length = request->RangeLength();
  // Compared by subtraction, since offset + length could overflow.
  if (!backingStore || offset > totalSize || length > totalSize - offset)
    return Streaming::PASS_FAILED;
  Span span;
  NextMissingSpan(offset, length, &span);
  if (span.length == 0) return span.reachesEnd ? Streaming::PASS_DONE : Streaming::PASS_MORE;
  const uint64_t end = offset + length;
  const uint64_t k = static_cast<uint64_t>(chunkSize);
  if (span.reachesEnd) {
    // Read ahead: the missing run that goes on past the request's end comes
    // in the same HTTP request.
    uint64_t ahead = static_cast<uint64_t>(kReadAheadChunks) * k;
    if (ahead > totalSize - span.start) ahead = totalSize - span.start;
    if (ahead > span.length) {
      Span longer;
      NextMissingSpan(span.start, ahead, &longer);
      // The longer span replaces the first only if it begins at the same place, so the request's
      // own bytes stay covered.
      if (longer.start == span.start && longer.length > span.length) span = longer;
    }
  }
  SlotAllocator& slots = SlotAllocator::Instance();
  // Asks for one slot per chunk but accepts fewer. The fetched bytes fit only as long as a chunk
  // is no larger than a slot.
  const SlotRun run = slots.AllocateBest(static_cast<uint32_t>(span.chunkCount));
  if (!run) return Streaming::PASS_NO_SLOTS;
  const uint32_t granted = SlotRunCount(run);
  if (granted < static_cast<uint32_t>(span.chunkCount)) {
    // With three of five chunks granted, the span shrinks to three chunks and the rest is left for
    // a later pass.
    span.length = static_cast<uint64_t>(granted) * k;
    span.chunkCount = static_cast<int32_t>(granted);
  }
  // Whatever the grant, the span never goes past the slots it has, and it
  // finishes the request exactly when it covers the request's end.
  span.reachesEnd = span.start + span.length >= end;
  SlotReleaseGuard guard(slots, run);
  if (!httpSource ||
      !httpSource->Read(slots.SlotMemory(SlotRunFirst(run)), static_cast<int64_t>(span.start),
                        static_cast<uint32_t>(span.length)))
    return Streaming::PASS_FAILED;
  {
    Lock::ScopedSection hold(TheLock());
    Streaming::AddThroughput(span.length);
    if (!QueueWrite(request, run, span.start, static_cast<int32_t>(span.length)))
      return Streaming::PASS_FAILED;
  }
  return span.reachesEnd ? Streaming::PASS_DONE : Streaming::PASS_MORE;
}

// The caller keeps its own reference to the slots and may release it after this returns. False
// means that nothing was queued and the request was not touched.
bool StorageUnit::QueueWrite(WriteBackRequest* request, SlotRun slots, uint64_t offset,
                             int32_t length) {
  if (length <= 0) return false;
  Lock::ScopedSection hold(TheLock());
  const SlotRun shared = SlotAllocator::Instance().Share(slots, static_cast<uint64_t>(length));
  if (!shared) return false;
  if (request) {
    // Counted only after the share has succeeded, so a refused write leaves nothing outstanding
    // that no completion would settle.
    request->AddRef();
    request->AddOutstanding();
  }
  pendingWrites.push_back(PendingWrite{request, shared, offset, length});
  g_state.event.Signal();
  return true;
}

// Writes queued records in order and returns whether the queue was empty afterwards. The cap is
// checked before each record, not after: with a cap of 16384 and records of that size two are
// written, and even a cap of 0 lets one through.
bool StorageUnit::WritePending(uint64_t cap) {
  std::vector<std::pair<WriteBackRequest*, bool>> completed;
  bool empty;
  {
    Lock::ScopedSection hold(TheLock());
    SlotAllocator& slots = SlotAllocator::Instance();
    uint64_t written = 0;
    while (!pendingWrites.empty() && written <= cap) {
      const PendingWrite record = pendingWrites.front();
      pendingWrites.pop_front();
      const bool ok =
          backingStore && backingStore->WriteChunks(slots.SlotMemory(SlotRunFirst(record.slots)),
                                                    static_cast<int64_t>(record.offset),
                                                    static_cast<uint32_t>(record.length));
      // Failed writes count towards the cap as well, so a failing store cannot stretch a pass.
      written += static_cast<uint64_t>(record.length);
      slots.Release(record.slots);
      // The flag handed on means failure, hence the negation.
      if (record.request) completed.emplace_back(record.request, !ok);
    }
    // The chunk map follows at once, so that a process killed later still
    // finds these chunks local when it starts again.
    if (written > 0 && backingStore) backingStore->Flush();
    empty = pendingWrites.empty();
  }
  // After the queue is settled: a completion may release the last
  // reference of its request, and with it a unit reference.
  for (auto& done : completed) done.first->CompleteWriteBack(done.second);
  return empty;
}

bool StartStorage() {
  SpinGuard spin;
  if (g_state.initialized.load()) return true;
  Lock::ScopedSection hold(TheLock());
  g_state.registry = new Registry();
  if (!g_state.event.Create()) {
    delete g_state.registry;
    g_state.registry = nullptr;
    return false;
  }
  // A stop leaves its flag set, so it is cleared before the thread exists; otherwise the new
  // thread would leave its loop at once.
  g_state.stop.store(false);
  g_state.finished.store(false);
  g_state.lastServed = 0;
  if (!Thread::CreateThread(&StorageThreadProc, nullptr, &g_state.thread,
                            "Streaming Storage Thread", 0)) {
    delete g_state.registry;
    g_state.registry = nullptr;
    return false;
  }
  g_state.initialized.store(true);
  return true;
}

void StopStorage() {
  SpinGuard spin;
  if (!g_state.initialized.load()) return;
  bool ended = true;
  if (g_state.registry) {
    g_state.stop.store(true);
    g_state.event.Signal();
    // Waited for without the storage lock, because the thread needs that lock to finish its pass.
    // A late thread still counts as ended if it has set its finished flag.
    ended = Thread::WaitForThread(g_state.thread, kStopWaitMs) || g_state.finished.load();
  }
  Lock::ScopedSection hold(TheLock());
  if (ended && g_state.registry) {
    // Write back what is still queued, so no fetched chunk is lost and every
    // waiting request hears once.
    std::vector<StorageUnit*> units;
    for (auto& entry : *g_state.registry) {
      // The extra references and the separate list are needed because ReleaseUnit can erase
      // entries, which would invalidate a walk over the map itself.
      ++entry.second->references;
      units.push_back(entry.second);
    }
    for (StorageUnit* unit : units) {
      while (!unit->WritePending(UINT64_MAX)) {
      }
      ReleaseUnit(unit);
    }
  }
  if (ended) {
    Thread::ReleaseThread(g_state.thread);
    g_state.thread = nullptr;
  }
  // A thread that did not end keeps the registry it may still walk.
  if (ended) delete g_state.registry;
  // Cleared in both cases, so later lookups and releases find no registry.
  g_state.registry = nullptr;
  SubChunkTracker::ClearParked();
  g_state.initialized.store(false);
}

// Takes the spin flag, so during a start or stop the caller waits for the outcome.
bool IsStorageInitialized() {
  SpinGuard spin;
  return g_state.initialized.load();
}

// Returns the unit with a reference for the caller, to be given back through ReleaseUnit. Null
// means id 0, storage that is not running or is stopping, or a lookup that found nothing.
StorageUnit* AcquireUnit(int32_t fileId, bool lookupOnly) {
  if (fileId == 0 || !g_state.initialized.load() || g_state.stop.load()) return nullptr;
  Lock::ScopedSection hold(TheLock());
  // The first check was made without the lock, so a stop may have removed the registry since.
  if (!g_state.registry) return nullptr;
  auto it = g_state.registry->find(fileId);
  if (it != g_state.registry->end()) {
    ++it->second->references;
    return it->second;
  }
  if (lookupOnly) return nullptr;
  StorageUnit* unit = new StorageUnit(fileId);
  (*g_state.registry)[fileId] = unit;
  return unit;
}

void ReleaseUnit(StorageUnit* unit) {
  if (!unit) return;
  StorageUnit* dead = nullptr;
  {
    Lock::ScopedSection hold(TheLock());
    if (!g_state.registry) return;
    if (--unit->references == 0 && g_state.initialized.load()) {
      auto it = g_state.registry->find(unit->fileId);
      // After a stop and a new start the id may belong to a newer unit, which must stay
      // registered.
      if (it != g_state.registry->end() && it->second == unit) g_state.registry->erase(it);
      dead = unit;
    }
  }
  // Deleted after this function's own hold on the lock ends, since the destructor completes
  // dropped requests; a caller that holds the lock still has it then.
  delete dead;
}

}  // namespace Storage
}  // namespace Korvath
