// A request to make one byte range of a streamed file local: created by
// FetchRangeBlocking, worked by the fetch queue's thread and completed by the
// storage unit's write-backs.
#pragma once

#include <stdint.h>

#include <atomic>

#include "core/lock/lock.h"
#include "streaming/storage/storage_unit.h"

namespace Korvath {
namespace Streaming {

enum FetchState : int32_t {
  FETCH_LOCAL = 1,      // the whole range is local
  FETCH_PENDING = 2,    // the range needs fetching
  FETCH_ABANDONED = 3,  // the waiter gave up; the queue drops the request
  FETCH_INVALID = 4,    // outside the file, no backing store, or a span's fetch failed
  FETCH_FAILED = 5,     // a write-back into the partial file failed
};

// Reference counted, on the heap. One reference for each owner: the
// creator (the waiter), each queue entry and each pending write-back;
// `outstanding` counts the queue's share and the pending write-backs. When
// it reaches 0 the state is final (FETCH_LOCAL, or FETCH_FAILED or
// FETCH_INVALID) and the event is signalled. The last Release closes the
// event, releases the unit and frees the request. Any thread.
class FetchRequest : public Storage::WriteBackRequest {
 public:
  // A request for [offset, offset + length) of the unit of `fileId` (looked
  // up, never created), holding the creator's reference: FETCH_LOCAL when
  // the unit reports the range local, FETCH_INVALID without a unit (or
  // without an event), else FETCH_PENDING with the queue's share counted
  // in advance (outstanding 1; Enqueue adds the queue's reference). Null
  // when out of memory.
  static FetchRequest* Create(int32_t fileId, uint64_t offset, uint64_t length);

  void AddRef() override;
  void Release() override;
  bool IsCancelled() override { return cancelled.load(); }
  // One scheduling pass of the unit over the range; the transport stops
  // when the request is cancelled.
  int32_t SchedulePass() override;
  void MarkInvalid() override;
  // Marks the request FETCH_FAILED when `failed`; drops one outstanding
  // count, and at 0 sets FETCH_LOCAL when the unit now has the whole range
  // local (even after a failure) and signals; drops one reference.
  void CompleteWriteBack(bool failed) override;
  uint64_t RangeOffset() const override { return offset; }
  uint64_t RangeLength() const override { return length; }
  void AddOutstanding() override { outstanding.fetch_add(1); }

  // The waiter gives up: sets `cancelled` (an HTTP read of the request's
  // pass stops), moves a request that is not final yet to FETCH_ABANDONED
  // and signals.
  void Abandon();
  FetchState State() const { return static_cast<FetchState>(state.load()); }
  // No pass or write-back of the request is outstanding: its state is final.
  bool IsFinished() const { return outstanding.load() == 0; }
  bool HasUnit() const { return storage.Get() != nullptr; }

  Storage::StorageRef storage;
  const uint64_t offset;
  const uint64_t length;
  Lock::Event done;  // auto-reset
  std::atomic<int32_t> state{FETCH_INVALID};
  std::atomic<bool> cancelled{false};
  std::atomic<int32_t> references{1};
  std::atomic<int32_t> outstanding{0};

 private:
  FetchRequest(int32_t fileId, uint64_t offset, uint64_t length);
  ~FetchRequest() override = default;
};

}  // namespace Streaming
}  // namespace Korvath
