// The intrusive reference-count base of agent messages, operations, policies,
// payload records and server lists. The count starts at 0; the first owner
// takes the first reference. A copy starts with its own count of 0.
#pragma once

#include <cstdint>

#include "core/lock/lock.h"

namespace Korvath {
namespace Lock {

class RefCounted {
 public:
  RefCounted() = default;
  RefCounted(const RefCounted&) : count_(0) {}
  RefCounted& operator=(const RefCounted&) { return *this; }
  virtual ~RefCounted() = default;

  // Takes a reference; returns the new count. Any thread.
  int32_t AddRef() { return AtomicIncrement(&count_); }
  // Drops a reference; at 0 the object is deleted (on the calling thread).
  // Returns the new count.
  int32_t Release() {
    const int32_t count = AtomicDecrement(&count_);
    if (count == 0) delete this;
    return count;
  }
  int32_t RefCount() const { return count_; }

 private:
  volatile int32_t count_ = 0;
};

}  // namespace Lock
}  // namespace Korvath
