// Replaces a value for the lifetime of a scope and restores the old one when
// the scope ends: the one way tests swap a global table of platform calls.
// Not thread-safe; swap before the code under test starts its threads.
#pragma once

#include <utility>

namespace Korvath {
namespace Util {

template <typename T>
class ScopedOverride {
 public:
  ScopedOverride(T& slot, T value) : slot_(slot), saved_(std::move(slot)) {
    slot_ = std::move(value);
  }
  ~ScopedOverride() { slot_ = std::move(saved_); }
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

 private:
  T& slot_;
  T saved_;
};

}  // namespace Util
}  // namespace Korvath
