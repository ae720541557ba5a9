/*
 * Stores one operation's outcome: flags and codes in atomics, the error's details under a mutex.
 */
#include "bootstrapper/agent_adapter/agent_result_slot.h"

namespace Bootstrapper {

void AgentResultSlot::Reset() {
  {
    std::lock_guard<std::mutex> hold(detailsLock_);
    details_.clear();
  }
  code_.store(0, std::memory_order_release);
  status_.store(0, std::memory_order_release);
  done_.store(false, std::memory_order_release);
  complete_.store(false, std::memory_order_release);
  stopped_.store(false, std::memory_order_release);
}

std::map<std::string, std::string> AgentResultSlot::Details() const {
  std::lock_guard<std::mutex> hold(detailsLock_);
  return details_;
}

void AgentResultSlot::SetError(int32_t code, const std::map<std::string, std::string>& details) {
  {
    std::lock_guard<std::mutex> hold(detailsLock_);
    details_ = details;
  }
  // Stored after the details, so a reader that sees the new code through an acquire load also
  // finds its details.
  code_.store(code, std::memory_order_release);
}

}  // namespace Bootstrapper
