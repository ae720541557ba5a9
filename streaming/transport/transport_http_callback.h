// The download callback of one range request: collects exactly the bytes of
// the requested range into the caller's body buffer and checks that the
// server answered with that range.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/lock/lock.h"
#include "streaming/url/download_callback.h"

namespace Korvath {
namespace Streaming {
namespace Transport {

class TransportHttpCallback : public URL::DownloadCallback {
 public:
  // `body` is the caller's buffer; it must outlive the callback unless
  // Detach took it back. `cancel`, when not null, stops the request once set.
  TransportHttpCallback(std::string* body, const std::atomic<bool>* cancel);
  ~TransportHttpCallback() override;

  // Request settings, between requests only.
  void SetRange(uint64_t first, uint64_t last);
  void SetCookie(const std::string& name, const std::string& value);
  void SetTimeoutMs(int32_t ms);
  void SetSynchronous(bool synchronous) { synchronous_ = synchronous; }
  // Empties the body and forgets everything the previous request reported.
  void PrepareAttempt();

  // Waits until OnComplete came, at most `boundMs`; true when it did. With
  // `untilCancel` the wait also ends (false) once the cancel flag is set.
  // The caller's thread only.
  bool WaitForCompletion(uint32_t boundMs, bool untilCancel = false);
  // Makes IsCancelled true so that a running request ends soon.
  void Abort() { aborted_ = true; }
  // For a request that does not complete: the callback stops writing into
  // the caller's body and deletes itself on its completion. False when the
  // request completed meanwhile; the caller then still owns the callback.
  bool Detach();

  // What the last request reported. Read after its completion.
  int32_t Result() const { return result_.load(); }
  bool Ok() const { return ok_.load(); }
  int32_t HttpStatus() const { return httpStatus_.load(); }
  uint64_t Received() const { return received_.load(); }
  // True when the answer was not the requested range (an ignored Range, a
  // wrong Content-Range or Content-Length, a status other than 200 or 206).
  bool RangeRefused() const { return rangeRefused_.load(); }
  bool CancelRequested() const { return cancel_ && cancel_->load(); }

  int32_t GetTimeoutMs() override { return timeoutMs_; }
  void GetRange(int64_t* first, int64_t* last) override;
  bool IsCancelled() override;
  bool WantsSentNotification() override { return synchronous_; }
  void OnRequestSent() override;
  std::pair<const char*, const char*> GetCookie() override;
  void OnStatus(int32_t status) override { httpStatus_ = status; }
  void OnContentLength(uint64_t length) override;
  void OnContentRange(const char* text) override;
  bool OnData(const void* data, uint32_t count) override;
  void OnComplete(int32_t result) override;

  // Bound of the synchronous wait in OnRequestSent.
  static constexpr uint32_t kSentWaitBoundMs = 600000;

 private:
  // Whether the status and headers describe exactly [first_, last_].
  bool AnswerMatchesRange() const;

  std::mutex lock_;  // guards body_, detached_ and completed_ against Detach
  std::string* body_;
  std::string detachedBody_;
  const std::atomic<bool>* cancel_;
  std::string cookieName_, cookieValue_;
  uint64_t first_ = 0, last_ = 0;
  int32_t timeoutMs_ = 10000;
  bool synchronous_ = false;
  Lock::Event done_;

  std::atomic<uint64_t> received_{0};
  std::atomic<bool> full_{false};
  std::atomic<bool> aborted_{false};
  std::atomic<bool> completed_{false};
  // Set by OnComplete as its very last touch of the callback: once it is
  // set the owner may reuse or destroy the callback (OnComplete may still be
  // leaving its lock or signalling when `completed_` is already seen).
  std::atomic<bool> finished_{false};
  bool detached_ = false;

  // Waits out an OnComplete that has set `completed_` but not yet left.
  void AwaitOnCompleteExit() const;
  std::atomic<int32_t> result_{URL::RESULT_FAILURE};
  std::atomic<bool> ok_{false};
  std::atomic<int32_t> httpStatus_{0};
  bool hasContentLength_ = false;
  uint64_t contentLength_ = 0;
  bool hasContentRange_ = false;
  bool contentRangeValid_ = false;
  uint64_t rangeFirst_ = 0, rangeLast_ = 0;
  bool answerChecked_ = false;
  std::atomic<bool> rangeRefused_{false};
};

}  // namespace Transport
}  // namespace Streaming
}  // namespace Korvath
