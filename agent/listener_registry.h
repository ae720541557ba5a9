// The list of listeners of the agent manager and its fan-out.
#pragma once

#include <algorithm>
#include <functional>
#include <vector>

#include "core/lock/lock.h"

namespace Agent {

// Holds listeners that it does not own. The list is locked, so adding and
// removing may happen on any thread; a fan-out works on a copy taken under
// the lock, so a listener removed during a fan-out may still receive that
// one call, and a listener must stay alive until the manager has stopped.
template <typename Listener>
class ListenerRegistry {
 public:
  virtual ~ListenerRegistry() = default;

  // Appends `listener` (no duplicate check).
  void AddListener(Listener* listener) {
    Korvath::Lock::ScopedSection hold(lock_);
    listeners_.push_back(listener);
  }

  // Calls `notify` once for every listener, in the order they were added, on
  // the calling thread, without holding the lock.
  virtual void NotifyListeners(const std::function<void(Listener*)>& notify) {
    std::vector<Listener*> listeners;
    {
      Korvath::Lock::ScopedSection hold(lock_);
      listeners = listeners_;
    }
    for (Listener* listener : listeners) notify(listener);
  }

  // Removes every entry of `listener`; later fan-outs no longer reach it.
  virtual void RemoveListener(Listener* listener) {
    Korvath::Lock::ScopedSection hold(lock_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
  }

 private:
  Korvath::Lock::CriticalSection lock_;
  std::vector<Listener*> listeners_;
};

}  // namespace Agent
