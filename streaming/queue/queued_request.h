// What the fetch queue needs of a fetch request. The request owns its range,
// its event and its storage unit; the queue only holds references and runs
// scheduling passes. All operations may be called from any thread.
#pragma once

#include <cstdint>

namespace Korvath {
namespace Streaming {

// Results of one scheduling pass.
enum PassResult : int32_t {
  PASS_DONE = 0,      // no more spans to fetch
  PASS_MORE = 1,      // one span fetched, more to come
  PASS_FAILED = 2,    // the pass failed; the queue marks the request and tries again
  PASS_NO_SLOTS = 3,  // no chunk slot was free; try again later, the waiter is not told
};

class QueuedRequest {
 public:
  virtual void AddRef() = 0;
  // Drops one reference; the last frees the request.
  virtual void Release() = 0;
  // The waiter gave up on the request.
  virtual bool IsCancelled() = 0;
  // One pass: fetches the next missing span of the range (a PassResult).
  virtual int32_t SchedulePass() = 0;
  // Sets the state to "invalid" and signals the request's event.
  virtual void MarkInvalid() = 0;
  // Completes the queue's share of the request: drops one outstanding count
  // (signalling the event at 0) and one reference. `failed` marks it failed.
  virtual void CompleteWriteBack(bool failed) = 0;

 protected:
  virtual ~QueuedRequest() = default;
};

}  // namespace Streaming
}  // namespace Korvath
