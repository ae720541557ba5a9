// The agent's handshake request: one GET of its status URL through the URL
// downloader, with the caller's process id in a "PID" header, a direct
// connection and a bounded wait.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>

namespace Agent {

struct StatusReply {
  int32_t result = -1;  // the downloader's DownloadResult; -1 when it never completed
  int32_t status = 0;   // HTTP status; 0 when none was read
  std::string body;
};

namespace AsyncStatusCheck {

// How much longer than its own time-out a request may take before the
// caller gives up on it.
constexpr uint32_t kCompletionMarginMs = 5000;

// Performs the GET of `url` with connect and receive time-outs of
// `timeoutMs`. Returns false when the request could not be started. Otherwise
// waits for its completion at most `timeoutMs` + `marginMs`, and less when
// `*stop` becomes true (checked every 100 ms); a request that did not
// complete by then is cancelled and `reply->result` stays -1. True when the
// request was started (whatever its outcome). Blocks the caller; any thread.
bool Perform(const std::string& url, uint32_t timeoutMs, StatusReply* reply,
             const std::atomic<bool>* stop = nullptr, uint32_t marginMs = kCompletionMarginMs);

}  // namespace AsyncStatusCheck
}  // namespace Agent
