/*
 * Keeps policies by key and runs their messages when they fall due. Each round of RunLoop runs the
 * closures, collects the due policies with the lock held, runs them by deadline with the lock
 * released, and sleeps until the next one may be due or Wake is called. CollectDue leaves the
 * length of that sleep in waitMs_.
 */
#include "agent/messages/policy_handler.h"

#include <algorithm>

#include "core/time/time.h"

namespace Agent {
namespace {

uint64_t SystemNow() { return Korvath::Time::MonotonicMicroseconds(); }

}  // namespace

PolicyHandler::PolicyHandler(NowFunction now) : now_(now ? now : &SystemNow) { event_.Create(); }

void PolicyHandler::RegisterPolicy(const PolicyKey& key, const Scoped<Policy>& policy) {
  {
    Korvath::Lock::ScopedSection hold(lock_);
    policies_[key] = policy;
  }
  // Called after the lock is released; the loop then works out its wait again with the new policy
  // included.
  Wake();
}

Scoped<Policy> PolicyHandler::FindPolicy(const PolicyKey& key) {
  Korvath::Lock::ScopedSection hold(lock_);
  // An unknown key gets an empty entry in the map, so callers and CollectDue have to test for
  // null.
  return policies_[key];
}

void PolicyHandler::SetPeriod(const PolicyKey& key, uint32_t ms) {
  Scoped<Policy> policy = FindPolicy(key);
  if (!policy) return;
  const uint64_t period = (uint64_t)std::max(ms, kMinPolicyPeriodMs) * 1000;
  // Compares with the new period before it is stored: when a minute is cut to 1000 ms and the last
  // run was 5 s ago, the policy becomes due now.
  if (period < policy->period) policy->RanWithin(std::max(ms, kMinPolicyPeriodMs), now_());
  policy->period = period;
  if (period < (uint64_t)waitMs_ * 1000) Wake();
}

void PolicyHandler::TriggerPolicy(const PolicyKey& key) {
  Scoped<Policy> policy = FindPolicy(key);
  if (!policy) return;
  policy->MakeDue(now_());
  Wake();
}

void PolicyHandler::CollectDue(std::vector<Scoped<Policy>>* due) {
  Korvath::Lock::ScopedSection hold(lock_);
  const uint64_t now = now_();
  waitMs_ = kNeverPeriodMs;
  for (auto& entry : policies_) {
    if (!entry.second) continue;
    uint32_t remaining = 0;
    if (entry.second->CheckDue(now, &remaining)) due->push_back(entry.second);
    // A policy that was just selected counts with its full period, as that starts again after its
    // run.
    waitMs_ = std::min(waitMs_, remaining);
  }
}

void PolicyHandler::RunPass(const RunMessageFunction& runMessage) {
  std::vector<Scoped<Policy>> due;
  CollectDue(&due);
  // Equal deadlines keep the order in which they were collected.
  std::stable_sort(due.begin(), due.end(), [](const Scoped<Policy>& a, const Scoped<Policy>& b) {
    return a->Deadline() < b->Deadline();
  });
  for (Scoped<Policy>& policy : due) {
    runMessage(policy->message);
    // The period counts from the end of the run, so a slow message does not fall due again at
    // once.
    policy->start = now_();
    policy->selected = false;
    if (policy->message) policy->message->Rearm();
  }
}

void PolicyHandler::RunLoop(const std::atomic<bool>& stopping,
                            const std::function<void()>& runClosures,
                            const RunMessageFunction& runMessage) {
  while (!stopping) {
    runClosures();
    RunPass(runMessage);
    Wait();
  }
}

void PolicyHandler::Wait() {
  // The upper limit also bounds the sleep when there are no policies and waitMs_ is
  // kNeverPeriodMs.
  Korvath::Lock::Event::Wait(&event_, std::min(waitMs_, kMaxPolicyWaitMs));
}

}  // namespace Agent
