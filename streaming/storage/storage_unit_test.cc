/*
 * Checks a storage unit's reads, scheduling passes and write-back in three settings: alone over a
 * fake HTTP source, registered with the running storage thread, and over the real transport
 * against a content server double. A typical test causes a fetch, looks at what the source was
 * asked for and what is queued, drains the queue, then checks that the range has become local.
 * Fake requests count references, outstanding writes and completions, so a lost or doubled
 * completion shows up. The units draw on one slot allocator, so a test that takes slots must give
 * them back before teardown counts them.
 */
#include "streaming/storage/storage_unit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/file/file.h"
#include "core/file/thread_error_state.h"
#include "core/lock/lock.h"
#include "core/util/scoped_override.h"
#include "streaming/partial/partial_file.h"
#include "streaming/queue/slot_allocator.h"
#include "streaming/tests/content_double.h"
#include "streaming/manifest/manifest_info.h"
#include "streaming/tests/error_records.h"
#include "streaming/tests/manifest_builder.h"
#include "streaming/transport/transport.h"
#include "streaming/url/download_url.h"
#include "tests/support/temp_folder.h"

namespace Korvath {
namespace Storage {
namespace {

using StreamingTest::HasRecord;
using StreamingTest::Pattern;

// With 16384-byte chunks, chunk 0 starts at 0, chunk 1 at 16384 and chunk 2 at 32768. The size is
// no multiple of the chunk size, so reads that reach the end also exercise a short chunk.
constexpr uint64_t kSize = 40000;  // 3 chunks, the last one 7,232 bytes
constexpr int32_t kChunk = 16384;

// Serves the pattern; counts and records reads, fails on demand.
class FakeHttp : public StorageSource {
 public:
  explicit FakeHttp(const std::string* data) : StorageSource(SOURCE_KIND_HTTP), data_(data) {}
  bool Read(void* destination, int64_t offset, uint32_t length) override {
    {
      // Reader threads and the test's own thread can be in here at once. The lock covers only the
      // record, so the copies themselves may overlap in time.
      std::lock_guard<std::mutex> hold(mutex_);
      // Recorded before the failure check, so a read that fails still counts. Tests that index
      // this list after a failure must allow for the extra entry.
      reads.push_back({static_cast<uint64_t>(offset), length});
    }
    // The bounds test keeps the copy inside the pattern and makes a fetch that runs past the end
    // of the file fail instead of returning short data.
    if (fail.load() || static_cast<uint64_t>(offset) + length > data_->size()) return false;
    memcpy(destination, data_->data() + offset, length);
    return true;
  }
  bool SkipAvailable(Span&) override { return false; }
  bool MeasureMissing(Span&) override { return false; }
  int32_t AlignSpan(Span&) override { return 0; }
  size_t ReadCount() {
    std::lock_guard<std::mutex> hold(mutex_);
    return reads.size();
  }
  uint64_t BytesRead() {
    std::lock_guard<std::mutex> hold(mutex_);
    uint64_t total = 0;
    for (auto& r : reads) total += r.second;
    return total;
  }

  std::vector<std::pair<uint64_t, uint32_t>> reads;
  std::atomic<bool> fail{false};

 private:
  // Borrowed from the fixture, whose string must outlive the unit that owns this source.
  const std::string* data_;
  std::mutex mutex_;
};

// A request over a fixed range; counts completions and signals each.
class FakeRequest : public WriteBackRequest {
 public:
  // The event must exist before the request is scheduled, since the storage thread may complete it
  // at once.
  FakeRequest(uint64_t offset, uint64_t length) : offset_(offset), length_(length) {
    done.Create();
  }
  void AddRef() override { ++references; }
  // Only counts and deletes nothing, because the tests own their requests. A finished request must
  // come back to 1, the reference it began with.
  void Release() override { --references; }
  bool IsCancelled() override { return false; }
  int32_t SchedulePass() override { return Streaming::PASS_FAILED; }
  void MarkInvalid() override {}
  // Undoes one pending write: one outstanding count and the reference that came with it. The
  // signal comes last, so a test woken by it sees the counters already updated.
  void CompleteWriteBack(bool failed) override {
    if (failed) ++failures;
    ++completions;
    --outstanding;
    Release();
    done.Signal();
  }
  uint64_t RangeOffset() const override { return offset_; }
  uint64_t RangeLength() const override { return length_; }
  void AddOutstanding() override { ++outstanding; }

  std::atomic<int> references{1};
  std::atomic<int> outstanding{0};
  std::atomic<int> completions{0};
  std::atomic<int> failures{0};
  Lock::Event done;

 private:
  uint64_t offset_, length_;
};

// Runs a unit that is not in the registry, so a test decides when queued chunks are written by
// calling Drain and can look at the state before and after.
class StorageUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    File::ResetThreadErrorState();
    data_ = Pattern(kSize);
    path_ = folder_.Utf8() + "\\data.bin";
    unit_.reset(new StorageUnit(1));
    http_ = new FakeHttp(&data_);
    partial_ = OpenPartialFile(File::AcquireStack(), path_.c_str(), kSize, 1);
    ASSERT_TRUE(partial_);
    // The unit now owns all three stores. http_ and partial_ stay usable only as long as this unit
    // keeps them, so a test that replaces the unit must set both again.
    unit_->ReplaceStores(kSize, partial_, new CacheSource(), http_);
  }
  void TearDown() override {
    // Destroying the unit drops its pending writes and gives back their slots, so it has to come
    // before the count. A slot still missing after that was leaked by the unit or kept by the
    // test.
    unit_.reset();
    EXPECT_EQ(SlotAllocator::kSlotCount, SlotAllocator::Instance().FreeSlotCount());
  }
  // Returns the bytes read, cut to the clipped count, or an empty string on failure, so a
  // comparison with expected data also catches a failed read.
  std::string Read(uint64_t offset, uint64_t count, bool* ok = nullptr) {
    std::string out(count, '\0');
    uint64_t n = count;
    const bool result = unit_->FetchData(offset, &n, &out[0]);
    if (ok) *ok = result;
    out.resize(result ? n : 0);
    return out;
  }
  void Drain() {
    // WritePending must run under the storage lock. One call may stop at its byte cap with records
    // left, hence the loop until it reports an empty queue.
    Lock::ScopedSection hold(*StorageLock());
    while (!unit_->WritePending()) {
    }
  }

  TestSupport::TempFolder folder_;
  std::string data_, path_;
  std::unique_ptr<StorageUnit> unit_;
  FakeHttp* http_ = nullptr;
  PartialFile* partial_ = nullptr;
};

TEST_F(StorageUnitTest, ReadAtTheEndFailsAndPastTheEndIsClipped) {
  bool ok = true;
  Read(kSize, 1, &ok);
  EXPECT_FALSE(ok);
  // Only 100 bytes remain after offset 39900, so the count of 500 comes back as 100 and the rest
  // of the buffer is not compared.
  uint64_t n = 500;
  std::string out(500, '\0');
  ASSERT_TRUE(unit_->FetchData(kSize - 100, &n, &out[0]));
  EXPECT_EQ(100u, n);
  EXPECT_EQ(data_.substr(kSize - 100), out.substr(0, 100));
  Drain();
}

TEST_F(StorageUnitTest, PartOfAMissingChunkFetchesTheWholeChunkAndWritesItBack) {
  // Bytes 20000 to 20099 lie inside chunk 1, which spans 16384 to 32767, so the source is asked
  // for that whole chunk.
  EXPECT_EQ(data_.substr(20000, 100), Read(20000, 100));
  ASSERT_EQ(1u, http_->reads.size());
  EXPECT_EQ(16384u, http_->reads[0].first);
  EXPECT_EQ(16384u, http_->reads[0].second);
  EXPECT_EQ(1u, unit_->PendingCount());
  // A queued chunk does not count as local yet; it does once its write-back has reached the
  // partial file.
  EXPECT_FALSE(unit_->IsRangeLocal(16384, 16384));
  Drain();
  EXPECT_TRUE(unit_->IsRangeLocal(16384, 16384));
  EXPECT_FALSE(unit_->IsRangeLocal(0, 1));
  // Now local: served from the partial file.
  EXPECT_EQ(data_.substr(16000, 16800), Read(16000, 16800));
  EXPECT_EQ(data_.substr(16384, 16384), Read(16384, 16384));
  Drain();
  // The read from 16000 to 32800 began in chunk 0 and ended in chunk 2. Both were fetched whole,
  // and with chunk 1 already local the file is complete.
  EXPECT_TRUE(unit_->IsRangeLocal(0, kSize));
  const size_t reads = http_->ReadCount();
  EXPECT_EQ(data_, Read(0, kSize));
  EXPECT_EQ(reads, http_->ReadCount());
}

TEST_F(StorageUnitTest, LocalRangeIsServedWithoutAFetch) {
  ASSERT_TRUE(partial_->WriteChunks(data_.data(), 0, 2 * kChunk));
  EXPECT_EQ(data_.substr(5, 30000), Read(5, 30000));
  EXPECT_EQ(0u, http_->ReadCount());
  EXPECT_EQ(0u, unit_->PendingCount());
}

TEST_F(StorageUnitTest, WholeReadMixesLocalAndRemotePieces) {
  // Puts chunk 1 in place beforehand, so the missing data falls into two separate runs. The unit
  // must fetch around the local chunk rather than over it.
  ASSERT_TRUE(partial_->WriteChunks(data_.data() + kChunk, kChunk, kChunk));
  EXPECT_EQ(data_, Read(0, kSize));
  // Chunk 0 whole, then the short last chunk.
  ASSERT_EQ(2u, http_->reads.size());
  EXPECT_EQ(0u, http_->reads[0].first);
  EXPECT_EQ(16384u, http_->reads[0].second);
  EXPECT_EQ(32768u, http_->reads[1].first);
  EXPECT_EQ(kSize - 32768, http_->reads[1].second);
  Drain();
  EXPECT_TRUE(unit_->IsRangeLocal(0, kSize));
}

TEST_F(StorageUnitTest, FailedFetchIsReportedAndNothingBecomesLocal) {
  // The first range starts on a chunk boundary and covers two whole chunks, so it is reported as
  // aligned. The second covers part of one chunk and is reported as unaligned.
  struct Case {
    uint64_t offset, count;
    const char* message;
  } cases[] = {
      {0, 2 * kChunk,
       "Korvath::Storage::StorageUnit::FetchData - fail to fetch remote aligned "
       "data: offset 0 amount 32768"},
      {100, 50,
       "Korvath::Storage::StorageUnit::FetchData - fail to fetch remote unaligned data: "
       "offset 100 amount 50"},
  };
  http_->fail = true;
  for (const Case& c : cases) {
    // Clears the records of the previous case, so that a match can only come from this one.
    File::ResetThreadErrorState();
    bool ok = true;
    Read(c.offset, c.count, &ok);
    EXPECT_FALSE(ok) << c.message;
    EXPECT_TRUE(HasRecord(c.message)) << c.message;
    EXPECT_EQ(0u, unit_->PendingCount());
    EXPECT_FALSE(unit_->IsRangeLocal(c.offset, c.count));
  }
}

TEST_F(StorageUnitTest, WithoutFreeSlotsWholeChunksAreWrittenAtOnceAndPartsFail) {
  SlotAllocator& slots = SlotAllocator::Instance();
  // These two runs take all 128 slots. A whole chunk can still be read and goes straight to the
  // partial file, leaving nothing queued, while a read of part of a chunk fails.
  const SlotRun a = slots.AllocateExact(127);
  const SlotRun b = slots.AllocateBest(1);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(data_.substr(0, kChunk), Read(0, kChunk));
  EXPECT_EQ(0u, unit_->PendingCount());
  EXPECT_TRUE(unit_->IsRangeLocal(0, kChunk));
  bool ok = true;
  Read(kChunk + 10, 10, &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(
      HasRecord("Korvath::Storage::StorageUnit::FetchData - fail to fetch remote "
                "unaligned data: offset 16394 amount 10"));
  slots.Release(a);
  slots.Release(b);
}

TEST_F(StorageUnitTest, ScheduleRequestResults) {
  // Ends at 40001, one byte past the file, and is refused rather than clipped as FetchData would
  // do.
  FakeRequest past(kSize - 10, 11);
  EXPECT_EQ(Streaming::PASS_FAILED, unit_->ScheduleRequest(&past));

  ASSERT_TRUE(partial_->WriteChunks(data_.data(), 0, kChunk));
  FakeRequest local(10, 1000);
  EXPECT_EQ(Streaming::PASS_DONE, unit_->ScheduleRequest(&local));
  EXPECT_EQ(0u, http_->ReadCount());

  http_->fail = true;
  FakeRequest rest(0, kSize);
  EXPECT_EQ(Streaming::PASS_FAILED, unit_->ScheduleRequest(&rest));
  // A failed fetch must leave no outstanding count behind, or the request would wait for a
  // write-back that is not coming.
  EXPECT_EQ(0, rest.outstanding.load());
  http_->fail = false;

  EXPECT_EQ(Streaming::PASS_DONE, unit_->ScheduleRequest(&rest));
  // Chunks 1 and 2 are one missing run and become a single pending write, so the request gains one
  // count and one reference, not one per chunk.
  EXPECT_EQ(1, rest.outstanding.load());
  EXPECT_EQ(2, rest.references.load());
  ASSERT_EQ(2u, http_->reads.size());
  // Entry 0 is the read that failed above. This one skips local chunk 0 and asks for the remaining
  // 23616 bytes.
  EXPECT_EQ(16384u, http_->reads[1].first);
  EXPECT_EQ(kSize - 16384, http_->reads[1].second);
  Drain();
  EXPECT_EQ(1, rest.completions.load());
  EXPECT_EQ(0, rest.failures.load());
  EXPECT_EQ(1, rest.references.load());
  EXPECT_TRUE(unit_->IsRangeLocal(0, kSize));
}

TEST_F(StorageUnitTest, PartialSlotGrantShrinksThePass) {
  SlotAllocator& slots = SlotAllocator::Instance();
  // Leave exactly one free slot.
  const SlotRun a = slots.AllocateExact(127);
  ASSERT_TRUE(a);
  FakeRequest all(0, kSize);
  EXPECT_EQ(Streaming::PASS_MORE, unit_->ScheduleRequest(&all));
  ASSERT_EQ(1u, http_->reads.size());
  EXPECT_EQ(16384u, http_->reads[0].second);
  // The queued write of chunk 0 still holds the only free slot, so no progress is possible until
  // it is drained.
  EXPECT_EQ(Streaming::PASS_NO_SLOTS, unit_->ScheduleRequest(&all));
  Drain();
  EXPECT_EQ(Streaming::PASS_MORE, unit_->ScheduleRequest(&all));
  Drain();
  EXPECT_EQ(Streaming::PASS_DONE, unit_->ScheduleRequest(&all));
  Drain();
  // The pass before this one fetched the last chunk. Now the whole range is local, so this pass
  // queues nothing and the completions stay at 3, one per chunk.
  EXPECT_EQ(Streaming::PASS_DONE, unit_->ScheduleRequest(&all));
  EXPECT_EQ(3, all.completions.load());
  EXPECT_TRUE(unit_->IsRangeLocal(0, kSize));
  slots.Release(a);
}

TEST_F(StorageUnitTest, PassReadsAheadOverTheMissingRunWithinTheSlotsGranted) {
  // The result tells whether the request's own range is covered, not whether the read-ahead got as
  // far as it could. With two slots, 32768 bytes are read: enough for a 100-byte request (done),
  // too little for the whole file (more). Read-ahead only goes forward: a request at 20000 starts
  // at 16384, the start of its chunk, and leaves chunk 0 alone.
  struct Case {
    const char* name;
    uint64_t offset, length;
    bool chunk2Local;
    uint32_t freeSlots;
    int32_t result;
    uint64_t readStart, readLength;
  } cases[] = {
      {"to the end of the file", 0, 100, false, 128, Streaming::PASS_DONE, 0, kSize},
      {"up to a local chunk", 0, 100, true, 128, Streaming::PASS_DONE, 0, 2 * kChunk},
      {"cut by the grant, request covered", 0, 100, false, 2, Streaming::PASS_DONE, 0, 2 * kChunk},
      {"cut by the grant, request not covered", 0, kSize, false, 2, Streaming::PASS_MORE, 0,
       2 * kChunk},
      {"from the request's own run", 20000, 10, false, 128, Streaming::PASS_DONE, kChunk,
       kSize - kChunk},
  };
  SlotAllocator& slots = SlotAllocator::Instance();
  for (const Case& c : cases) {
    // The previous unit owns the open partial file, so it is replaced before the file is deleted.
    // Each case then starts with no local chunks.
    unit_.reset(new StorageUnit(1));
    ASSERT_TRUE(File::Delete(path_.c_str()));
    http_ = new FakeHttp(&data_);
    partial_ = OpenPartialFile(File::AcquireStack(), path_.c_str(), kSize, 1);
    ASSERT_TRUE(partial_) << c.name;
    unit_->ReplaceStores(kSize, partial_, new CacheSource(), http_);
    if (c.chunk2Local) {
      ASSERT_TRUE(partial_->WriteChunks(data_.data() + 2 * kChunk, 2 * kChunk, 7232));
    }
    // Holds all but the wanted number of slots: for 2 free slots it takes 126. Zero stands for no
    // run held, which the release below checks.
    const SlotRun held = c.freeSlots < 128 ? slots.AllocateExact(128 - c.freeSlots) : 0;
    FakeRequest request(c.offset, c.length);
    EXPECT_EQ(c.result, unit_->ScheduleRequest(&request)) << c.name;
    ASSERT_EQ(1u, http_->reads.size()) << c.name;
    EXPECT_EQ(c.readStart, http_->reads[0].first) << c.name;
    EXPECT_EQ(c.readLength, http_->reads[0].second) << c.name;
    // Pending writes point at the request, which lives only until the end of this iteration, so
    // they must be completed here.
    Drain();
    EXPECT_TRUE(unit_->IsRangeLocal(c.readStart, c.readLength)) << c.name;
    if (held) slots.Release(held);
  }
}

TEST_F(StorageUnitTest, WritePendingStopsOnceItPassedItsCap) {
  // Each one-byte read brings in its whole chunk as a separate record, giving records of 16384,
  // 16384 and 7232 bytes.
  for (uint64_t offset : {0ull, 16384ull, 32768ull}) Read(offset + 1, 1);
  ASSERT_EQ(3u, unit_->PendingCount());
  Lock::ScopedSection hold(*StorageLock());
  // After the first record the total equals the cap, which does not end the call; the second takes
  // it to 32768 and does.
  EXPECT_FALSE(unit_->WritePending(16384));  // two records: the second passes the cap
  EXPECT_EQ(1u, unit_->PendingCount());
  EXPECT_TRUE(unit_->WritePending(16384));
}

TEST_F(StorageUnitTest, DestroyedUnitDropsPendingWritesAndTellsTheirRequests) {
  FakeRequest all(0, kSize);
  EXPECT_EQ(Streaming::PASS_DONE, unit_->ScheduleRequest(&all));
  unit_.reset();
  // The whole file was one pending write, so there is one completion. It is marked failed because
  // the data never reached the partial file, and the reference is still returned.
  EXPECT_EQ(1, all.completions.load());
  EXPECT_EQ(1, all.failures.load());
  EXPECT_EQ(1, all.references.load());
}

// The process-wide storage and its thread.
class StorageThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    File::ResetThreadErrorState();
    data_ = Pattern(kSize);
    ASSERT_TRUE(StartStorage());
    ASSERT_TRUE(IsStorageInitialized());
  }
  void TearDown() override {
    // Also runs after a test that has already stopped the storage, so a second stop must do no
    // harm.
    StopStorage();
    EXPECT_FALSE(IsStorageInitialized());
    EXPECT_EQ(SlotAllocator::kSlotCount, SlotAllocator::Instance().FreeSlotCount());
  }
  // A registered unit over a fresh partial file; the caller holds one ref.
  StorageUnit* Open(int32_t id, FakeHttp** http) {
    // The new unit has no stores until ReplaceStores below, which takes ownership of the fake
    // source as well; the caller keeps only a borrowed pointer to it.
    StorageUnit* unit = AcquireUnit(id, false);
    if (!unit) return nullptr;
    *http = new FakeHttp(&data_);
    const std::string path = folder_.Utf8() + "\\f" + std::to_string(id) + ".bin";
    unit->ReplaceStores(kSize, OpenPartialFile(File::AcquireStack(), path.c_str(), kSize, 1),
                        new CacheSource(), *http);
    return unit;
  }

  TestSupport::TempFolder folder_;
  std::string data_;
};

TEST_F(StorageThreadTest, UnitsAreSharedByIdAndFreedAtTheLastRelease) {
  EXPECT_EQ(nullptr, AcquireUnit(0, false));
  // With lookupOnly set, an unknown id gives null instead of a new unit, which also makes it a way
  // to check below that the last release removed the unit.
  EXPECT_EQ(nullptr, AcquireUnit(5, true));
  StorageUnit* a = AcquireUnit(5, false);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(a, AcquireUnit(5, true));
  EXPECT_EQ(2, a->references);
  ReleaseUnit(a);
  ReleaseUnit(a);
  EXPECT_EQ(nullptr, AcquireUnit(5, true));
  // Must be accepted, because an empty StorageRef passes null here when it is destroyed.
  ReleaseUnit(nullptr);
}

TEST_F(StorageThreadTest, TheThreadWritesQueuedChunksBack) {
  FakeHttp* http = nullptr;
  StorageUnit* unit = Open(7, &http);
  ASSERT_TRUE(unit);
  FakeRequest request(0, kSize);
  ASSERT_EQ(Streaming::PASS_DONE, unit->ScheduleRequest(&request));
  // Waits for the storage thread, as nothing here drains the queue. The chunks must be local by
  // the time the request is signalled, since that is checked right after.
  ASSERT_NE(nullptr, Lock::Event::Wait(&request.done, 30000));
  EXPECT_EQ(1, request.completions.load());
  EXPECT_EQ(0, request.failures.load());
  EXPECT_TRUE(unit->IsRangeLocal(0, kSize));
  EXPECT_EQ(0u, unit->PendingCount());
  ReleaseUnit(unit);
}

TEST_F(StorageThreadTest, StopWithWritesPendingCompletesEachRequestOnce) {
  FakeHttp* http = nullptr;
  StorageUnit* a = Open(1, &http);
  StorageUnit* b = Open(2, &http);
  ASSERT_TRUE(a && b);
  std::vector<std::unique_ptr<FakeRequest>> requests;
  // From the end backwards, so that no pass's read-ahead has fetched the
  // next request's chunk before its own pass.
  for (uint64_t offset : {32768ull, 16384ull, 0ull}) {
    for (StorageUnit* unit : {a, b}) {
      requests.emplace_back(new FakeRequest(offset, 100));
      // Even with read-ahead the passes take at most 1, 2 and 3 chunks per unit, 12 slots in all
      // out of 128, so none of them runs short of slots.
      ASSERT_EQ(Streaming::PASS_DONE, unit->ScheduleRequest(requests.back().get()));
    }
  }
  // Whatever the thread has not written yet must be written by the stop, not dropped: each request
  // ends with one completion, no failure and only its own reference.
  StopStorage();
  for (auto& r : requests) {
    EXPECT_EQ(1, r->completions.load());
    EXPECT_EQ(0, r->failures.load());
    EXPECT_EQ(1, r->references.load());
  }
  EXPECT_TRUE(a->IsRangeLocal(0, kSize));
  EXPECT_TRUE(b->IsRangeLocal(0, kSize));
  // Units outlive the registry; free them here.
  delete a;
  delete b;
  EXPECT_EQ(nullptr, AcquireUnit(1, false));
}

TEST_F(StorageThreadTest, OverlappingReadersGetTheirBytesAndEndLocal) {
  FakeHttp* http = nullptr;
  StorageUnit* unit = Open(3, &http);
  ASSERT_TRUE(unit);
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // The modulus keeps the offset at 39998 or below, since a read starting at the end would
        // fail. Thread 0 begins at 0 and then at 24731, whose 9000 bytes end at 33731, so its
        // first two reads already touch all three chunks.
        const uint64_t offset = static_cast<uint64_t>((t * 7919 + i * 104729) % (kSize - 1));
        uint64_t n = 9000;
        std::string out(n, '\0');
        // FetchData clips n before the comparison uses it, so reads near the end compare only the
        // bytes they got.
        if (!unit->FetchData(offset, &n, &out[0]) || out.substr(0, n) != data_.substr(offset, n))
          ++wrong;
      }
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(0, wrong.load());
  {
    Lock::ScopedSection hold(*StorageLock());
    // The readers have been joined, so nothing refills the queue, and the lock keeps the storage
    // thread out while this loop empties it.
    while (!unit->WritePending()) {
    }
  }
  EXPECT_TRUE(unit->IsRangeLocal(0, kSize));
  // No read fetches more than the (at most two) chunks it touches: a chunk
  // still waiting for its write-back may be fetched again by another read.
  EXPECT_LE(http->BytesRead(), 6u * 20u * 2u * kChunk);
  // With the file fully local, reading all of it must not add a single fetch.
  const size_t before = http->ReadCount();
  uint64_t n = kSize;
  std::string all(kSize, '\0');
  ASSERT_TRUE(unit->FetchData(0, &n, &all[0]));
  EXPECT_EQ(data_, all);
  EXPECT_EQ(before, http->ReadCount());
  ReleaseUnit(unit);
}

// Through the real transport against the content server double.
const Streaming::Transport::TransportPlatform kPlatform = {&URL::DownloadURL, [](uint32_t) {},
                                                           120000, 30000};

// Builds a manifest with one server for each test, so that HttpSource takes its URL, path and
// retry count from there as it would for a real file.
class StorageDoubleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(0, StreamingTest::ContentPort()) << "the content server double is not running";
    File::ResetThreadErrorState();
    client_ = StreamingTest::UniqueClientId();
    data_ = Pattern(kSize);
    // This path has to match what Use declares: the server path "d/" followed by the file name
    // "f.bin".
    ASSERT_TRUE(StreamingTest::PutContent(client_, "d/f.bin", data_));
    path_ = folder_.Utf8() + "\\data.bin";
  }
  void TearDown() override {
    // The unit goes before the manifest, because its HTTP source builds each read from the
    // manifest's entries.
    unit_.reset();
    Streaming::DeleteManifestInfo();
  }
  // The file "f.bin" of a manifest whose one server is the double behind
  // `switches` (path segments, '=' written "%3D").
  void Use(const std::string& switches, const std::string& canDeactivate = "0") {
    const std::string location = StreamingTest::ContentBase() + "/c/" + client_ + "/" + switches;
    const std::string text =
        StreamingTest::ManifestBuilder()
            .Line("version", "2")
            .Item("server", "double",
                  {{"location", location}, {"maxretry", "2"}, {"candeactivate", canDeactivate}})
            .Item("serverpath", "d", {{"path", "d/"}})
            .Item("file", "f.bin",
                  {{"name", "f.bin"},
                   {"size", std::to_string(kSize)},
                   {"fileversion", "1"},
                   {"path", "d"}})
            .Text();
    Streaming::ManifestInfo* manifest = Streaming::GetManifestInfo();
    manifest->baseDirectory = folder_.Utf8();
    ASSERT_TRUE(manifest->ReadDirectFileFromBuffer(text.data(), text.size()));
    ASSERT_TRUE(manifest->Link());
    // The unit and its HTTP source must carry the id the manifest gave the file, since that is how
    // a read finds its entry.
    const int32_t id = static_cast<int32_t>(manifest->files.begin()->first);
    unit_.reset(new StorageUnit(id));
    unit_->ReplaceStores(kSize, OpenPartialFile(File::AcquireStack(), path_.c_str(), kSize, 1),
                         new CacheSource(), new HttpSource(id, kSize));
  }

  TestSupport::TempFolder folder_;
  std::string client_, data_, path_;
  std::unique_ptr<StorageUnit> unit_;
  Util::ScopedOverride<Streaming::Transport::TransportPlatform> platform_{
      Streaming::Transport::GetTransportPlatform(), kPlatform};
};

TEST_F(StorageDoubleTest, MissingChunkIsFetchedWrittenBackAndThenServedLocally) {
  Use("");
  uint64_t n = 100;
  std::string out(100, '\0');
  ASSERT_TRUE(unit_->FetchData(20000, &n, &out[0]));
  EXPECT_EQ(data_.substr(20000, 100), out);
  {
    Lock::ScopedSection hold(*StorageLock());
    EXPECT_TRUE(unit_->WritePending());
  }
  EXPECT_TRUE(unit_->IsRangeLocal(16384, 16384));
  const size_t hits = StreamingTest::FetchHits(client_).size();
  // n is still 100 from the first read, so this asks for the first bytes of the chunk that was
  // just written back. An unchanged hit count shows that the server was not contacted.
  ASSERT_TRUE(unit_->FetchData(16384, &n, &out[0]));
  EXPECT_EQ(hits, StreamingTest::FetchHits(client_).size());
}

TEST_F(StorageDoubleTest, FailedFetchIsReported) {
  Use("~status%3D404/");
  uint64_t n = 16384;
  std::string out(n, '\0');
  EXPECT_FALSE(unit_->FetchData(0, &n, &out[0]));
  EXPECT_TRUE(
      HasRecord("Korvath::Storage::StorageUnit::FetchData - fail to fetch remote "
                "aligned data: offset 0 amount 16384"));
  EXPECT_FALSE(unit_->IsRangeLocal(0, 1));
  EXPECT_EQ(0u, unit_->PendingCount());
}

TEST_F(StorageDoubleTest, FailedFetchUsesTheServersRetriesAndDeactivatesItWhenAllowed) {
  for (const char* allowed : {"0", "1"}) {
    Use("~status%3D404/", allowed);
    uint64_t n = 16384;
    std::string out(n, '\0');
    // Hits add up over both rounds for the same client, so each round is measured against its own
    // starting count.
    const size_t before = StreamingTest::FetchHits(client_).size();
    EXPECT_FALSE(unit_->FetchData(0, &n, &out[0]));
    EXPECT_EQ(before + 2, StreamingTest::FetchHits(client_).size()) << "maxretry 2";
    const auto& server = *Streaming::GetManifestInfo()->servers.at("double");
    // Both rounds make two attempts and fail; only the one whose manifest allows it may end with
    // the server inactive.
    EXPECT_EQ(allowed[0] == '1' ? 0 : 1, server.active.load()) << allowed;
    unit_.reset();
    // Removes the server entry with its changed state, so the next round's Use starts from a fresh
    // manifest.
    Streaming::DeleteManifestInfo();
  }
}

}  // namespace
}  // namespace Storage
}  // namespace Korvath
