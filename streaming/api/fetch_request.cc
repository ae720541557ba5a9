/*
 * Carries a fetch request from creation to its final state. Create decides whether work is needed,
 * SchedulePass hands the range to the storage unit, and each CompleteWriteBack drops one
 * outstanding count until the last one settles the state. The state and both counts are atomic,
 * and done wakes the waiter.
 */
#include "streaming/api/fetch_request.h"

#include <new>

namespace Korvath {
namespace Streaming {

FetchRequest::FetchRequest(int32_t fileId, uint64_t offset, uint64_t length)
    : storage(fileId, true), offset(offset), length(length) {}

FetchRequest* FetchRequest::Create(int32_t fileId, uint64_t offset, uint64_t length) {
  FetchRequest* request = new (std::nothrow) FetchRequest(fileId, offset, length);
  if (!request) return nullptr;
  if (!request->storage || !request->done.Create()) {
    request->state.store(FETCH_INVALID);
  } else if (request->storage->IsRangeLocal(offset, length)) {
    request->state.store(FETCH_LOCAL);
  } else {
    request->state.store(FETCH_PENDING);
    request->outstanding.store(1);
  }
  return request;
}

void FetchRequest::AddRef() { references.fetch_add(1); }

void FetchRequest::Release() {
  if (references.fetch_sub(1) == 1) delete this;
}

int32_t FetchRequest::SchedulePass() {
  if (!storage) return PASS_FAILED;
  Storage::ScopedFetchCancel cancel(&cancelled);
  return storage->ScheduleRequest(this);
}

void FetchRequest::MarkInvalid() {
  // A failed exchange reloads seen, so the loop ends once the state is no longer pending.
  int32_t seen = state.load();
  // A failed write-back stays the cause; a final state stays final.
  while (seen == FETCH_PENDING && !state.compare_exchange_weak(seen, FETCH_INVALID)) {
  }
  done.Signal();
}

void FetchRequest::CompleteWriteBack(bool failed) {
  if (failed) state.store(FETCH_FAILED);
  // fetch_sub returns the old count: starting from 3, the calls see 3, 2 and 1, and only the last
  // settles the state.
  if (outstanding.fetch_sub(1) == 1) {
    if (storage && storage->IsRangeLocal(offset, length)) {
      state.store(FETCH_LOCAL);
    } else if (state.load() != FETCH_FAILED) {
      // Nothing more will come for this range: it was not made local.
      state.store(FETCH_INVALID);
    }
    done.Signal();
  }
  // Comes last because it may delete this.
  Release();
}

void FetchRequest::Abandon() {
  cancelled.store(true);
  int32_t seen = state.load();
  // FETCH_INVALID is included because MarkInvalid can set it with work still outstanding;
  // FETCH_LOCAL and FETCH_FAILED are kept.
  while ((seen == FETCH_PENDING || seen == FETCH_INVALID) &&
         !state.compare_exchange_weak(seen, FETCH_ABANDONED)) {
  }
  done.Signal();
}

}  // namespace Streaming
}  // namespace Korvath
