// One result of the agent adapter: written by the agent client's policy
// thread, read by the worker after the slot's auto-reset event.
//
// Code, status and flags are atomics, written before the event is signalled;
// the details are guarded by the slot's own lock, so a reader on another
// thread always gets a whole copy.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "core/lock/lock.h"

namespace Bootstrapper {

class AgentResultSlot {
 public:
  AgentResultSlot() { event_.Create(); }
  AgentResultSlot(const AgentResultSlot&) = delete;
  AgentResultSlot& operator=(const AgentResultSlot&) = delete;

  // Code 0, no details, status 0, every flag false; the event is kept.
  void Reset();

  int32_t Code() const { return code_.load(std::memory_order_acquire); }
  void SetCode(int32_t code) { code_.store(code, std::memory_order_release); }
  std::map<std::string, std::string> Details() const;
  // The code and its details together.
  void SetError(int32_t code, const std::map<std::string, std::string>& details);

  int32_t Status() const { return status_.load(std::memory_order_acquire); }
  void SetStatus(int32_t status) { status_.store(status, std::memory_order_release); }
  bool Done() const { return done_.load(std::memory_order_acquire); }
  void SetDone() { done_.store(true, std::memory_order_release); }
  bool Complete() const { return complete_.load(std::memory_order_acquire); }
  void SetComplete() { complete_.store(true, std::memory_order_release); }
  // The operation followed stopped running without completing (a cancel).
  bool Stopped() const { return stopped_.load(std::memory_order_acquire); }
  void SetStopped() { stopped_.store(true, std::memory_order_release); }

  void Signal() { event_.Signal(); }
  // True when the event was signalled within `milliseconds`.
  bool Wait(uint32_t milliseconds) {
    return Korvath::Lock::Event::Wait(&event_, milliseconds) != nullptr;
  }

 private:
  std::atomic<int32_t> code_{0};
  std::atomic<int32_t> status_{0};
  std::atomic<bool> done_{false};
  std::atomic<bool> complete_{false};
  std::atomic<bool> stopped_{false};
  mutable std::mutex detailsLock_;
  std::map<std::string, std::string> details_;
  Korvath::Lock::Event event_;
};

}  // namespace Bootstrapper
