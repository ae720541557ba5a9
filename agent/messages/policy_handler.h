// The policy handler: keeps the policies by key, decides which are due and
// runs their messages on the "Policy Handler Thread".
//
// RegisterPolicy, FindPolicy and CollectDue take the lock; SetPeriod,
// TriggerPolicy and RunPass change the policies' fields after the lookup and
// are called on the policy thread only. Wake may be called from any thread.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <map>
#include <vector>

#include "agent/messages/policy.h"
#include "agent/records_forward.h"
#include "core/lock/lock.h"
#include "core/util/ref_counted.h"

namespace Agent {

// The longest single sleep of the policy thread; it then looks again, so
// that no wait is unbounded.
constexpr uint32_t kMaxPolicyWaitMs = 60000;

class PolicyHandler : public Korvath::Lock::RefCounted {
 public:
  using NowFunction = uint64_t (*)();
  // Runs one message to its end (the manager's message processor).
  using RunMessageFunction = std::function<void(const Scoped<BaseMessage>&)>;

  // `now` gives monotonic microseconds; the default is the system's.
  explicit PolicyHandler(NowFunction now = nullptr);

  // The entry of `key` becomes `policy`, replacing any other; wakes the thread.
  void RegisterPolicy(const PolicyKey& key, const Scoped<Policy>& policy);
  // A copy of the entry of `key`, taken under the lock (a registration on
  // another thread may replace the entry at any time); an empty entry is
  // inserted when absent. Any thread.
  Scoped<Policy> FindPolicy(const PolicyKey& key);
  // A new period of at least 100 ms; a shorter one makes the policy due
  // unless it ran within it.
  void SetPeriod(const PolicyKey& key, uint32_t ms);
  // Makes the policy due at the next pass and wakes the thread.
  void TriggerPolicy(const PolicyKey& key);
  // Appends the due policies (selecting them) and recomputes WaitMs.
  void CollectDue(std::vector<Scoped<Policy>>* due);

  // One pass of the thread after the queued closures: runs the due messages,
  // earliest deadline first (ties keep the map's order), each followed by
  // the end of its run and its Rearm.
  void RunPass(const RunMessageFunction& runMessage);
  // Sleeps until WaitMs passed (at most kMaxPolicyWaitMs) or Wake.
  void Wait();
  // Wakes the thread; any thread.
  void Wake() { event_.Signal(); }

  // The body of the policy thread: until `stopping` is true, runs the queued
  // closures (`runClosures`), then a pass, then sleeps. The one who sets
  // `stopping` calls Wake.
  void RunLoop(const std::atomic<bool>& stopping, const std::function<void()>& runClosures,
               const RunMessageFunction& runMessage);

  uint32_t WaitMs() const { return waitMs_; }
  uint64_t Now() const { return now_(); }

 private:
  NowFunction now_;
  uint32_t waitMs_ = 100;
  std::map<PolicyKey, Scoped<Policy>> policies_;
  Korvath::Lock::Event event_;
  Korvath::Lock::CriticalSection lock_;
};

}  // namespace Agent
