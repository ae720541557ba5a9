/*
 * Owns a worker thread and the queue that feeds it: Post pushes closures, RunLoop pops and runs
 * them on the thread, and Stop ends the exchange. running_ gates both ends, and stopAtMs_ tells
 * RunLoop when the drain began. Stop must store stopAtMs_ before it clears running_, because
 * RunLoop measures the drain time from it as soon as it sees the flag cleared.
 */
#include "analytics/event_processor.h"

#include <exception>

#include "analytics/http/request.h"
#include "analytics/log_sources.h"
#include "core/time/time.h"

namespace qeb {
namespace analytics {

AnalyticsEventProcessor::AnalyticsEventProcessor(const Config& config) : config_(config) {}

std::shared_ptr<AnalyticsEventProcessor> AnalyticsEventProcessor::Start(const Config& config) {
  std::shared_ptr<AnalyticsEventProcessor> processor(new AnalyticsEventProcessor(config));
  // The thread keeps its own reference, so that a thread still inside a
  // transfer when Stop gives up waiting never outlives its processor.
  auto* self = new std::shared_ptr<AnalyticsEventProcessor>(processor);
  if (!Korvath::Thread::CreateThread(&ThreadMain, self, &processor->thread_, "Analytics", 0)) {
    // No ThreadMain will run to free this reference, so it is freed here. Clearing running_ then
    // makes Post discard closures and Stop return at its first check.
    delete self;
    processor->running_.store(false);
    ZORV_LOG(EventProcessorLog(), zorv::log::kError) << "Unable to start the analytics thread";
  }
  return processor;
}

AnalyticsEventProcessor::~AnalyticsEventProcessor() { Korvath::Thread::ReleaseThread(thread_); }

uint32_t AnalyticsEventProcessor::ThreadMain(void* parameter) {
  auto* self = static_cast<std::shared_ptr<AnalyticsEventProcessor>*>(parameter);
  (*self)->RunLoop();
  delete self;
  return 0;
}

uint64_t AnalyticsEventProcessor::NowMs() const {
  return config_.nowMs ? config_.nowMs() : Korvath::Time::MonotonicMilliseconds();
}

void AnalyticsEventProcessor::RunLoop() {
  for (;;) {
    std::function<void()> closure;
    if (!queue_.TryPop(closure)) {
      // A failed pop ends the loop only after Stop; while running, the loop just tries again.
      if (!running_.load()) return;
      continue;
    }
    // With drainMs 5000 and a stop at 1000, a closure popped at 6000 still runs; one popped at
    // 6001 is dropped with the rest.
    if (!running_.load() && NowMs() - stopAtMs_.load() > config_.drainMs) {
      // The closure already popped counts as dropped too; the empty wake-up of Stop does not.
      uint32_t dropped = closure ? 1 : 0;
      while (queue_.Korvath::Util::ThreadSafeQueue<std::function<void()>>::TryPop(closure)) {
        if (closure) ++dropped;
      }
      dropped_.fetch_add(dropped);
      if (dropped) {
        ZORV_LOG(EventProcessorLog(), zorv::log::kWarning)
            << "Dropped analytics requests at shutdown. count=" << dropped;
      }
      return;
    }
    if (!closure) continue;  // the wake-up of Stop
    // An exception that left the closure would end the loop and strand the closures behind it.
    try {
      closure();
    } catch (const std::exception& e) {
      ZORV_LOG(EventProcessorLog(), zorv::log::kError)
          << "Analytics task failed. error=" << e.what();
    } catch (...) {
      ZORV_LOG(EventProcessorLog(), zorv::log::kError) << "Analytics task failed";
    }
  }
}

void AnalyticsEventProcessor::Post(const std::function<void()>& closure) {
  // An empty closure is refused because RunLoop takes one for the wake-up.
  if (!closure || !running_.load()) return;
  queue_.Push(closure);
}

std::shared_ptr<http::AnalyticsRequest> AnalyticsEventProcessor::CreateRequest(
    const std::string& url, int32_t method) {
  return std::make_shared<http::AnalyticsRequest>(url, method);
}

void AnalyticsEventProcessor::Stop() {
  if (!running_.load()) return;
  // The deadline is known before the thread can see running cleared.
  stopAtMs_.store(NowMs());
  // If two callers both pass the first check, exchange lets one of them push the wake-up and wait.
  if (!running_.exchange(false)) return;
  queue_.Push(std::function<void()>());  // wakes a waiting TryPop
  if (!thread_) return;
  if (!Korvath::Thread::WaitForThread(thread_, config_.joinMs)) {
    ZORV_LOG(EventProcessorLog(), zorv::log::kWarning)
        << "Analytics thread did not end in time; leaving it";
  }
}

}  // namespace analytics
}  // namespace qeb
