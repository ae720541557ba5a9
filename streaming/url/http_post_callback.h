// A blocking POST: PerformRequest with this callback returns only once the
// request has completed, and the reply is then in the callback's fields.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/lock/lock.h"
#include "streaming/url/download_callback.h"

namespace Korvath {
namespace URL {

class HttpPostCallback : public DownloadCallback {
 public:
  // `body` is posted as "text/html" (an empty body still makes a POST).
  explicit HttpPostCallback(const std::string& body);

  // Read by the caller after PerformRequest returned true; meaningless when
  // it returned false. The caller may clear the reply fields between
  // attempts.
  std::string replyText;
  uint32_t bytesReceived = 0;
  int32_t result = RESULT_FAILURE;
  int32_t timeoutMs = 60000;
  std::string body;
  int32_t httpStatus = 0;

  void OnStatus(int32_t status) override;
  int32_t GetTimeoutMs() override;
  bool WantsSentNotification() override;
  // Waits for the completion on the caller's thread. Should the request
  // show no progress for its time-out plus a margin (by the core's clock),
  // it is cancelled and the wait goes on for its now prompt completion.
  void OnRequestSent() override;
  bool IsCancelled() override;
  const char* GetBody() override;
  const char* GetContentType() override;
  bool OnData(const void* data, uint32_t count) override;
  void OnComplete(int32_t result) override;

 private:
  Lock::Event completed_;
  std::atomic<uint32_t> progress_{0};
  std::atomic<bool> cancelled_{false};
};

}  // namespace URL
}  // namespace Korvath
