// The "Analytics" thread: runs posted closures one at a time, in posting
// order, so that HTTP never blocks the thread that builds an event.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "analytics/http/request_processor.h"
#include "core/thread/thread.h"
#include "core/util/blocking_queue.h"

namespace qeb {
namespace analytics {

class AnalyticsEventProcessor : public RequestProcessor {
 public:
  struct Config {
    // After Stop, queued closures still run until this much time has passed;
    // the rest are dropped.
    uint64_t drainMs = 5000;
    // Longest wait of Stop for the thread (a closure running at the drain
    // deadline may be inside a transfer, which has its own time-out).
    uint32_t joinMs = 30000;
    // The clock of the drain deadline; null means the monotonic clock.
    uint64_t (*nowMs)() = nullptr;
  };

  // Starts the thread. A processor whose thread cannot start drops every
  // closure. Any thread.
  static std::shared_ptr<AnalyticsEventProcessor> Start(const Config& config);
  static std::shared_ptr<AnalyticsEventProcessor> Start() { return Start(Config()); }

  void Post(const std::function<void()>& closure) override;
  std::shared_ptr<http::AnalyticsRequest> CreateRequest(const std::string& url,
                                                        int32_t method) override;

  // Stops taking closures, lets the thread drain the queue within the drain
  // bound and waits (up to joinMs) for it to end. Idempotent. Must not be
  // called on the "Analytics" thread.
  void Stop();
  bool IsRunning() const { return running_.load(); }
  // Number of closures dropped at shutdown (for tests and the log).
  uint32_t DroppedCount() const { return dropped_.load(); }

  ~AnalyticsEventProcessor() override;

 private:
  explicit AnalyticsEventProcessor(const Config& config);
  static uint32_t ThreadMain(void* parameter);
  void RunLoop();
  uint64_t NowMs() const;

  Config config_;
  Korvath::Util::BlockingQueue<std::function<void()>> queue_;
  Korvath::Thread::ThreadRecord* thread_ = nullptr;
  std::atomic<bool> running_{true};
  std::atomic<uint64_t> stopAtMs_{0};
  std::atomic<uint32_t> dropped_{0};
};

}  // namespace analytics
}  // namespace qeb
