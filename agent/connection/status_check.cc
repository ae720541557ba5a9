/*
 * Turns an asynchronous download into a blocking call with an upper bound. Perform starts a
 * callback that owns itself and then waits on an event in the state the two share; OnComplete
 * stores the reply there before it sets the event. When the waiter gives up first it only raises
 * the cancelled flag, and the state lives on until the callback lets go of it.
 */
#include "agent/connection/status_check.h"

#include <memory>
#include <mutex>

#include "core/base/win32.h"
#include "core/util/scoped_handle.h"
#include "streaming/url/download_callback.h"
#include "streaming/url/downloader.h"

namespace Agent {
namespace AsyncStatusCheck {
namespace Impl {

// What the request and its waiter share; the waiter may give up before the
// request completes, so the callback keeps its own reference.
struct SharedState {
  std::mutex mutex;
  // Manual-reset and initially unset: a completion that arrives before the wait begins is still
  // seen.
  Korvath::Util::ScopedHandle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::atomic<bool> cancelled{false};
  StatusReply reply;
};

// One GET of the status URL. Heap-allocated; deletes itself on completion,
// after which the downloader calls nothing more.
class HttpCallback : public Korvath::URL::DownloadCallback {
 public:
  HttpCallback(std::shared_ptr<SharedState> state, uint32_t timeoutMs)
      : state_(std::move(state)), timeoutMs_(timeoutMs) {
    headers_["PID"] = std::to_string(static_cast<int>(GetCurrentProcessId()));
    body_.reserve(1024);
  }

  const Korvath::URL::HeaderMap* GetHeaders() override { return &headers_; }
  const char* GetVerb() override { return "GET"; }
  int32_t GetTimeoutMs() override { return static_cast<int32_t>(timeoutMs_); }
  bool UseDirectConnection() override { return true; }
  bool IsCancelled() override { return state_->cancelled; }
  void OnStatus(int32_t status) override { status_ = status; }
  bool OnData(const void* data, uint32_t count) override {
    if (body_.capacity() - body_.size() < count) body_.reserve(body_.size() + count + 4096);
    body_.append(static_cast<const char*>(data), count);
    return true;
  }
  void OnComplete(int32_t result) override {
    {
      // The lock ends with this block, before the object deletes itself. That deletion may release
      // the last reference to the state, and a mutex must not be destroyed while held.
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->reply.result = result;
      state_->reply.status = status_;
      state_->reply.body.swap(body_);
    }
    SetEvent(state_->done.Get());
    delete this;
  }

 private:
  std::shared_ptr<SharedState> state_;
  uint32_t timeoutMs_;
  Korvath::URL::HeaderMap headers_;
  int32_t status_ = 0;
  std::string body_;
};

}  // namespace Impl

bool Perform(const std::string& url, uint32_t timeoutMs, StatusReply* reply,
             const std::atomic<bool>* stop, uint32_t marginMs) {
  *reply = StatusReply();
  auto state = std::make_shared<Impl::SharedState>();
  if (!state->done.IsValid()) return false;
  Impl::HttpCallback* callback = new Impl::HttpCallback(state, timeoutMs);
  if (!Korvath::URL::PerformRequest(url.c_str(), callback)) {
    delete callback;  // refused: no operation of it follows
    return false;
  }
  // Added in 64 bits so that a large time-out plus the margin cannot wrap to a short wait.
  const uint64_t bound = static_cast<uint64_t>(timeoutMs) + marginMs;
  uint64_t waited = 0;
  for (;;) {
    // The last slice is what remains of the bound: 250 ms is waited as 100, 100 and 50.
    const DWORD slice = static_cast<DWORD>(bound - waited < 100 ? bound - waited : 100);
    if (WaitForSingleObject(state->done.Get(), slice) == WAIT_OBJECT_0) break;
    waited += slice;
    if (waited >= bound || (stop && *stop)) {
      state->cancelled = true;
      return true;
    }
  }
  std::lock_guard<std::mutex> lock(state->mutex);
  *reply = state->reply;
  return true;
}

}  // namespace AsyncStatusCheck
}  // namespace Agent
