// Policies: a message with a period, kept by key in the policy handler.
// Times are monotonic microseconds.
#pragma once

#include <stdint.h>

#include <string>

#include "agent/messages/base_message.h"
#include "agent/records_forward.h"
#include "core/util/ref_counted.h"

namespace Agent {

constexpr uint32_t kMinPolicyPeriodMs = 100;
// The unsigned form of -1 ms: a policy that runs only when triggered.
constexpr uint32_t kNeverPeriodMs = 4294967295u;

// The key of the games-list policy.
extern const char kGamesListPolicyKey[];  // "games list policy"

// A key compares by the FNV-1a 64 hash of its upper-cased text alone, as a
// signed 64-bit number.
struct PolicyKey {
  explicit PolicyKey(const std::string& text);
  bool operator<(const PolicyKey& other) const { return (int64_t)hash < (int64_t)other.hash; }
  bool operator==(const PolicyKey& other) const { return hash == other.hash; }

  uint64_t hash;
  std::string text;
};

// The fields are changed with the handler's lock held, or on the policy
// thread only (see PolicyHandler).
class Policy : public Korvath::Lock::RefCounted {
 public:
  // `periodMs` is raised to kMinPolicyPeriodMs; `now` starts the period.
  Policy(const Scoped<BaseMessage>& message, uint32_t periodMs, uint64_t now);

  // Moves the start back so that the policy is due, and forces it due.
  void MakeDue(uint64_t now);
  // True (selected, no longer forced) when forced due or the period has
  // passed; otherwise
  // false with the milliseconds left in `remainingMs`. A selected policy is
  // never due again until it has run.
  bool CheckDue(uint64_t now, uint32_t* remainingMs);
  // True when selected or run within `ms`; otherwise makes it due, false.
  bool RanWithin(uint32_t ms, uint64_t now);
  // The end of the current period.
  uint64_t Deadline() const { return start + period; }

  bool selected = false;
  bool forcedDue = true;
  uint64_t start;
  uint64_t period;
  Scoped<BaseMessage> message;
};

}  // namespace Agent
