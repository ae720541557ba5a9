/*
 * Stands between one request and the caller's callback, so that a slow server can be dropped while
 * its request is still running. Forwarded calls reach the inner callback under lock_ while
 * attached and get fixed answers once detached. The starting thread waits in WaitForSignOfLife and
 * may then call Detach, which refuses if a response or completion came in between. Statistics go
 * to the server list in either state, and the object lives until the starter and the request have
 * both released it.
 */
#include "streaming/url/multi_server_callback.h"

#include "core/time/time.h"

namespace Korvath {
namespace URL {
namespace {

constexpr uint32_t kWaitStepMs = 20;

}  // namespace

// The user agent is copied here, so GetUserAgent needs neither the lock nor the inner callback and
// its pointer stays valid after a detach.
MultiServerCallback::MultiServerCallback(DownloadCallback* inner, const std::string& prefix,
                                         const std::string& host, ServerList* list)
    : inner_(inner),
      attached_(inner != nullptr),
      prefix_(prefix),
      host_(host),
      userAgent_(inner ? inner->GetUserAgent() : DownloadCallback::GetUserAgent()),
      list_(list),
      startNs_(Time::MonotonicNanoseconds()) {
  event_.Create();
}

MultiServerCallback::~MultiServerCallback() = default;

void MultiServerCallback::AddRef() { references_.fetch_add(1); }

void MultiServerCallback::Release() {
  // fetch_sub returns the count before the subtraction, so 1 means that this was the last
  // reference.
  if (references_.fetch_sub(1) == 1) delete this;
}

bool MultiServerCallback::WaitForSignOfLife(uint32_t milliseconds) {
  const uint64_t start = Time::MonotonicMilliseconds();
  for (;;) {
    {
      // The flag is tested before the clock, so a wait of 0 ms still reports an earlier sign of
      // life. The inner scope drops the lock before the wait below; holding it would keep the
      // request from ever setting the flag.
      Lock::ScopedSection hold(lock_);
      if (signalled_) return true;
    }
    if (Time::MonotonicMilliseconds() - start >= milliseconds) return false;
    Lock::Event::Wait(&event_, kWaitStepMs);
  }
}

bool MultiServerCallback::Detach() {
  Lock::ScopedSection hold(lock_);
  // Checked again under the lock, because a response can arrive after WaitForSignOfLife gave up
  // and before this call.
  if (signalled_) return false;
  attached_ = false;
  inner_ = nullptr;
  return true;
}

bool MultiServerCallback::IsAttached() {
  Lock::ScopedSection hold(lock_);
  return attached_;
}

const char* MultiServerCallback::GetIfModifiedSince() {
  Lock::ScopedSection hold(lock_);
  return attached_ ? inner_->GetIfModifiedSince() : nullptr;
}

bool MultiServerCallback::WantsBody() {
  Lock::ScopedSection hold(lock_);
  return attached_ ? inner_->WantsBody() : false;
}

void MultiServerCallback::OnLastModified(const char* text) {
  Lock::ScopedSection hold(lock_);
  if (attached_) inner_->OnLastModified(text);
}

void MultiServerCallback::OnContentLength(uint64_t length) {
  Lock::ScopedSection hold(lock_);
  if (attached_) inner_->OnContentLength(length);
}

void MultiServerCallback::OnContentRange(const char* text) {
  Lock::ScopedSection hold(lock_);
  if (attached_) inner_->OnContentRange(text);
}

void MultiServerCallback::OnReceivingResponse() {
  // Recorded before the attachment test, so a server that answers after being dropped still gets
  // its long latency counted.
  if (list_)
    list_->RecordLatency(prefix_, static_cast<double>(Time::MonotonicNanoseconds() - startNs_ + 1));
  Lock::ScopedSection hold(lock_);
  if (!attached_) return;
  // The flag is set only while attached, and a waiter can read it only after the lock is released,
  // hence after the inner call below has returned.
  signalled_ = true;
  event_.Signal();
  inner_->OnReceivingResponse();
}

void MultiServerCallback::OnStatus(int32_t status) {
  Lock::ScopedSection hold(lock_);
  if (attached_) inner_->OnStatus(status);
}

int32_t MultiServerCallback::GetTimeoutMs() {
  Lock::ScopedSection hold(lock_);
  return attached_ ? inner_->GetTimeoutMs() : 60000;
}

void MultiServerCallback::GetRange(int64_t* first, int64_t* last) {
  Lock::ScopedSection hold(lock_);
  if (attached_) {
    inner_->GetRange(first, last);
  } else {
    *first = -1;
    *last = -1;
  }
}

const char* MultiServerCallback::GetAuthorization() {
  Lock::ScopedSection hold(lock_);
  return attached_ ? inner_->GetAuthorization() : nullptr;
}

const HeaderMap* MultiServerCallback::GetHeaders() {
  Lock::ScopedSection hold(lock_);
  // Built once and kept in this object, so the pointer stays valid after a detach and later calls
  // see the same headers. If the first call comes after a detach, the map holds at most the host
  // entry.
  if (!headersBuilt_) {
    headersBuilt_ = true;
    if (attached_)
      if (const HeaderMap* inner = inner_->GetHeaders()) headers_ = *inner;
    // Set after the copy, so the server's override replaces a "Host" entry of the inner callback.
    if (!host_.empty()) headers_["Host"] = host_;
  }
  return &headers_;
}

bool MultiServerCallback::IsCancelled() {
  Lock::ScopedSection hold(lock_);
  // A detached request reports itself cancelled, which asks the downloader to end it.
  return attached_ ? inner_->IsCancelled() : true;
}

void MultiServerCallback::OnRequestSent() {
  Lock::ScopedSection hold(lock_);
  if (attached_) inner_->OnRequestSent();
}

const char* MultiServerCallback::GetBody() {
  Lock::ScopedSection hold(lock_);
  return attached_ ? inner_->GetBody() : nullptr;
}

const char* MultiServerCallback::GetContentType() {
  Lock::ScopedSection hold(lock_);
  return attached_ ? inner_->GetContentType() : nullptr;
}

const char* MultiServerCallback::GetVerb() {
  {
    Lock::ScopedSection hold(lock_);
    if (attached_) return inner_->GetVerb();
  }
  return DownloadCallback::GetVerb();
}

bool MultiServerCallback::UseDirectConnection() {
  Lock::ScopedSection hold(lock_);
  return attached_ ? inner_->UseDirectConnection() : true;
}

const char* MultiServerCallback::GetUserAgent() { return userAgent_.c_str(); }

std::pair<const char*, const char*> MultiServerCallback::GetCookie() {
  Lock::ScopedSection hold(lock_);
  if (attached_) return inner_->GetCookie();
  return {nullptr, nullptr};
}

bool MultiServerCallback::DisableCookies() {
  Lock::ScopedSection hold(lock_);
  return attached_ ? inner_->DisableCookies() : true;
}

bool MultiServerCallback::OnData(const void* data, uint32_t count) {
  // Counted even when detached, since OnComplete derives the server's throughput from this total.
  bytesReceived_.fetch_add(count);
  Lock::ScopedSection hold(lock_);
  return attached_ ? inner_->OnData(data, count) : false;
}

void MultiServerCallback::OnComplete(int32_t result) {
  if (list_)
    list_->RecordCompletion(prefix_, result, bytesReceived_.load(),
                            Time::MonotonicNanoseconds() - startNs_);
  {
    Lock::ScopedSection hold(lock_);
    if (attached_) {
      inner_->OnComplete(result);
      signalled_ = true;
      event_.Signal();
    }
  }
  // Drops the request's reference outside the scope above: it may delete this object, and the lock
  // must be released before it is destroyed.
  Release();
}

}  // namespace URL
}  // namespace Korvath
