#include "agent/messages/policy.h"

#include <algorithm>

#include "core/hash/fnv.h"

namespace Agent {

const char kGamesListPolicyKey[] = "games list policy";

PolicyKey::PolicyKey(const std::string& text)
    : hash(Korvath::Hash::Fnv1a64UpperCase(text.data(), text.size())), text(text) {}

Policy::Policy(const Scoped<BaseMessage>& message, uint32_t periodMs, uint64_t now)
    : start(now),
      period((uint64_t)std::max(periodMs, kMinPolicyPeriodMs) * 1000),
      message(message) {}

void Policy::MakeDue(uint64_t now) {
  const uint64_t due = now < period ? 0 : now - period;
  start = std::min(start, due);
  forcedDue = true;
}

bool Policy::CheckDue(uint64_t now, uint32_t* remainingMs) {
  *remainingMs = (uint32_t)std::min<uint64_t>(period / 1000, kNeverPeriodMs);
  if (selected) return false;
  if (forcedDue || now - start > period) {
    // Cleared here, not after the run, so that a trigger made while the
    // message runs (a message re-arming its own policy) is kept.
    selected = true;
    forcedDue = false;
    return true;
  }
  *remainingMs = (uint32_t)((period - (now - start)) / 1000);
  return false;
}

bool Policy::RanWithin(uint32_t ms, uint64_t now) {
  if (selected || now - start <= (uint64_t)ms * 1000) return true;
  MakeDue(now);
  return false;
}

}  // namespace Agent
