/*
 * Collects a download's body in memory and lets another thread wait for its end. Data arrives
 * through OnData until OnComplete stores the result and wakes the waiter.
 */
#include "streaming/manifest/http_callback.h"

namespace System_Streaming {

HttpCallback::HttpCallback() {
  done_.Create();
  body.reserve(1024);
}

void HttpCallback::Reset() {
  body.clear();
  body.reserve(1024);
  received = 0;
  result = 0;
  timeout = kDefaultTimeoutMs;
  completed_ = false;
  aborted_ = false;
}

bool HttpCallback::WaitForCompletion(uint32_t boundMs) {
  // The event may still hold the signal of an earlier request, so the flag
  // decides.
  const uint32_t slice = 1000;
  uint32_t waited = 0;
  while (!completed_.load()) {
    if (waited >= boundMs) return false;
    // The last slice is cut to fit: a bound of 2,500 ms waits 1,000, 1,000 and 500.
    const uint32_t step = boundMs - waited < slice ? boundMs - waited : slice;
    Korvath::Lock::Event::Wait(&done_, step);
    waited += step;
  }
  return true;
}

void HttpCallback::OnRequestSent() { WaitForCompletion(sentWaitBoundMs); }

bool HttpCallback::OnData(const void* data, uint32_t count) {
  if (body.size() + static_cast<uint64_t>(count) > kMaxBodyBytes) return false;
  body.append(static_cast<const char*>(data), count);
  received += count;
  return true;
}

void HttpCallback::OnComplete(int32_t value) {
  result = value;
  // Set after the result and before the signal, so a woken waiter sees both.
  completed_ = true;
  done_.Signal();
}

}  // namespace System_Streaming
