/*
 * Turns an asynchronous POST into a blocking one and gathers its reply. OnRequestSent holds the
 * calling thread while OnStatus and OnData bump a shared progress counter, and OnComplete ends the
 * wait. A stall raises the flag that IsCancelled reports, yet the wait still lasts until
 * OnComplete arrives.
 */
#include "streaming/url/http_post_callback.h"

#include "core/time/time.h"
#include "streaming/url/downloader.h"

namespace Korvath {
namespace URL {
namespace {

constexpr uint32_t kReplyReserve = 4096;
constexpr uint32_t kWaitStepMs = 100;

}  // namespace

HttpPostCallback::HttpPostCallback(const std::string& text) : body(text) {
  replyText.reserve(kReplyReserve);
  completed_.Create();
}

void HttpPostCallback::OnStatus(int32_t status) {
  httpStatus = status;
  progress_.fetch_add(1);
}

int32_t HttpPostCallback::GetTimeoutMs() { return timeoutMs; }

bool HttpPostCallback::WantsSentNotification() { return true; }

void HttpPostCallback::OnRequestSent() {
  // A time-out of zero or less counts as 0, which leaves just the margin; the clamp also keeps a
  // negative value from turning into a huge unsigned one.
  const uint64_t stallLimit = uint64_t(timeoutMs > 0 ? timeoutMs : 0) + kStallMarginMs;
  uint32_t seen = progress_.load();
  uint64_t lastProgress = Time::MonotonicMilliseconds();
  while (!Lock::Event::Wait(&completed_, kWaitStepMs)) {
    const uint32_t now = progress_.load();
    if (now != seen) {
      seen = now;
      lastProgress = Time::MonotonicMilliseconds();
    } else if (!cancelled_.load() && Time::MonotonicMilliseconds() - lastProgress > stallLimit) {
      cancelled_.store(true);
    }
  }
}

bool HttpPostCallback::IsCancelled() { return cancelled_.load(); }

const char* HttpPostCallback::GetBody() { return body.c_str(); }

const char* HttpPostCallback::GetContentType() { return "text/html"; }

bool HttpPostCallback::OnData(const void* data, uint32_t count) {
  if (count > 0) {
    replyText.append(static_cast<const char*>(data), count);
    bytesReceived += count;
  }
  progress_.fetch_add(1);
  return true;
}

void HttpPostCallback::OnComplete(int32_t r) {
  result = r;
  // Cleared before the signal, because the waiting thread may start another request with this
  // object as soon as it wakes.
  cancelled_.store(false);
  completed_.Signal();
}

}  // namespace URL
}  // namespace Korvath
