/*
 * Receives one HTTP range request's answer and lets its owner wait for, abort or abandon it. The
 * owner calls PrepareAttempt before each request; the downloader then reports status and headers,
 * data, and finally OnComplete. The first data decides whether the answer is the requested range,
 * and the body never grows beyond that range. lock_ settles the race between Detach and
 * OnComplete, so exactly one side ends up owning the callback.
 */
#include "streaming/transport/transport_http_callback.h"

#include "streaming/transport/transport_layout.h"

namespace Korvath {
namespace Streaming {
namespace Transport {

TransportHttpCallback::TransportHttpCallback(std::string* body, const std::atomic<bool>* cancel)
    : body_(body), cancel_(cancel) {
  done_.Create();
}

TransportHttpCallback::~TransportHttpCallback() { AwaitOnCompleteExit(); }

void TransportHttpCallback::AwaitOnCompleteExit() const {
  // The gap is a lock release and an event signal.
  while (completed_.load() && !finished_.load()) SwitchToThread();
}

void TransportHttpCallback::SetRange(uint64_t first, uint64_t last) {
  first_ = first;
  last_ = last;
}

void TransportHttpCallback::SetCookie(const std::string& name, const std::string& value) {
  cookieName_ = name;
  cookieValue_ = value;
}

void TransportHttpCallback::SetTimeoutMs(int32_t ms) { timeoutMs_ = ms; }

void TransportHttpCallback::PrepareAttempt() {
  AwaitOnCompleteExit();
  finished_ = false;
  body_->clear();
  received_ = 0;
  full_ = false;
  aborted_ = false;
  completed_ = false;
  result_ = URL::RESULT_FAILURE;
  ok_ = false;
  httpStatus_ = 0;
  hasContentLength_ = false;
  contentLength_ = 0;
  hasContentRange_ = false;
  contentRangeValid_ = false;
  answerChecked_ = false;
  rangeRefused_ = false;
}

// Sleeps in slices so that a cancel is noticed within about 100 ms: a bound of 250 gives steps of
// 100, 100 and 50.
bool TransportHttpCallback::WaitForCompletion(uint32_t boundMs, bool untilCancel) {
  // The event may still hold the signal of an earlier request, so the flag
  // decides.
  const uint32_t slice = 100;
  uint32_t waited = 0;
  while (!completed_.load()) {
    if (waited >= boundMs || (untilCancel && CancelRequested())) return false;
    const uint32_t step = boundMs - waited < slice ? boundMs - waited : slice;
    Lock::Event::Wait(&done_, step);
    waited += step;
  }
  return true;
}

// Under the lock either this sees the completion, or OnComplete sees detached_ and deletes the
// callback.
bool TransportHttpCallback::Detach() {
  std::lock_guard<std::mutex> hold(lock_);
  if (completed_.load()) return false;
  detached_ = true;
  aborted_ = true;
  body_ = &detachedBody_;
  return true;
}

void TransportHttpCallback::GetRange(int64_t* first, int64_t* last) {
  *first = static_cast<int64_t>(first_);
  *last = static_cast<int64_t>(last_);
}

bool TransportHttpCallback::IsCancelled() {
  return full_.load() || aborted_.load() || CancelRequested();
}

// Blocks the notifying thread, so OnComplete has to come on another one.
void TransportHttpCallback::OnRequestSent() { WaitForCompletion(kSentWaitBoundMs); }

std::pair<const char*, const char*> TransportHttpCallback::GetCookie() {
  if (cookieName_.empty() || cookieValue_.empty()) return {nullptr, nullptr};
  return {cookieName_.c_str(), cookieValue_.c_str()};
}

void TransportHttpCallback::OnContentLength(uint64_t length) {
  hasContentLength_ = true;
  contentLength_ = length;
}

void TransportHttpCallback::OnContentRange(const char* text) {
  hasContentRange_ = true;
  uint64_t total = 0;
  contentRangeValid_ = ParseContentRange(text, &rangeFirst_, &rangeLast_, &total);
}

bool TransportHttpCallback::AnswerMatchesRange() const {
  const uint64_t expected = last_ - first_ + 1;
  // A missing length is tolerated for a 206 answer, a wrong one never.
  if (hasContentLength_ && contentLength_ != expected) return false;
  const int32_t status = httpStatus_.load();
  if (status == 206)
    return hasContentRange_ && contentRangeValid_ && rangeFirst_ == first_ && rangeLast_ == last_;
  // A whole-file answer is the range only when the range is the whole file.
  if (status == 200) return !hasContentRange_ && first_ == 0 && hasContentLength_;
  return false;
}

bool TransportHttpCallback::OnData(const void* data, uint32_t count) {
  if (!answerChecked_) {
    answerChecked_ = true;
    if (!AnswerMatchesRange()) {
      rangeRefused_ = true;
      full_ = true;
    }
  }
  // Refused bytes are dropped; full_ has already made IsCancelled true, and that ends the request,
  // not the return value.
  if (rangeRefused_.load()) return true;
  const uint64_t expected = last_ - first_ + 1;
  uint64_t received = received_.load();
  if (received >= expected) full_ = true;
  const uint64_t room = expected > received ? expected - received : 0;
  const uint64_t take = count < room ? count : room;
  {
    std::lock_guard<std::mutex> hold(lock_);
    body_->append(static_cast<const char*>(data), static_cast<size_t>(take));
  }
  received_ = received + take;
  if (take < count) full_ = true;
  return true;
}

void TransportHttpCallback::OnComplete(int32_t result) {
  bool destroy = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    result_ = result;
    // A full body ends the request through IsCancelled, so a cancelled result counts as good. Ok
    // alone therefore does not prove that the whole range arrived. Results outside these bounds
    // leave ok_ false.
    if (result >= 0 && result <= URL::RESULT_INCOMPLETE)
      ok_ = result == URL::RESULT_SUCCESS || result == URL::RESULT_CANCELLED;
    completed_ = true;
    destroy = detached_;
  }
  // Runs after the lock is released, because lock_ is destroyed along with the callback.
  if (destroy) {
    // The destructor waits for this flag once completed_ is set and would spin forever without it.
    finished_ = true;
    delete this;
    return;
  }
  done_.Signal();
  finished_ = true;
}

}  // namespace Transport
}  // namespace Streaming
}  // namespace Korvath
