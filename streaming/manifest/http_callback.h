// The download callback that collects a manifest's whole body.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/lock/lock.h"
#include "streaming/url/download_callback.h"

namespace System_Streaming {

class HttpCallback : public Korvath::URL::DownloadCallback {
 public:
  // Bodies beyond this are refused (the request ends with result 5).
  static constexpr size_t kMaxBodyBytes = 16u << 20;
  static constexpr int32_t kDefaultTimeoutMs = 60000;

  HttpCallback();

  // Empties the body, the count and the result; the time-out becomes
  // 60,000 ms. Only between requests.
  void Reset();

  // Waits until OnComplete came, at most `boundMs`; true when it did. Any
  // thread but the notification threads.
  bool WaitForCompletion(uint32_t boundMs);
  // Forgets the completion and the abort of the previous request; the
  // result stays until the next completion.
  void PrepareAttempt() {
    completed_ = false;
    aborted_ = false;
  }
  bool Completed() const { return completed_.load(); }
  // Makes IsCancelled true, so that a request still running ends.
  void Abort() { aborted_ = true; }

  int32_t GetTimeoutMs() override { return timeout; }
  bool IsCancelled() override { return cancelled || aborted_.load(); }
  bool WantsSentNotification() override { return true; }
  // Waits for the completion, at most `sentWaitBoundMs`.
  void OnRequestSent() override;
  bool OnData(const void* data, uint32_t count) override;
  void OnComplete(int32_t result) override;

  std::string body;
  std::atomic<uint64_t> received{0};
  std::atomic<int32_t> result{0};
  int32_t timeout = kDefaultTimeoutMs;
  // Never set by this program; a set flag stops downloads.
  std::atomic<uint8_t> cancelled{0};
  uint32_t sentWaitBoundMs = 600000;

 private:
  Korvath::Lock::Event done_;
  std::atomic<bool> completed_{false};
  std::atomic<bool> aborted_{false};
};

}  // namespace System_Streaming
