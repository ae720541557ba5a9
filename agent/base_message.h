// The base of every request to the agent: a message runs through its states
// when its policy is due. Only what the policy handler needs lives here so
// far: the state and Rearm.
#pragma once

#include "core/util/ref_counted.h"

namespace Agent {

class BaseMessage : public Korvath::Lock::RefCounted {
 public:
  ~BaseMessage() override = default;

  // Makes the message start from its first state at its next run.
  virtual void Rearm() { state = 0; }

  int state = 0;
};

}  // namespace Agent
