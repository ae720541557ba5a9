// The owning pointer of objects derived from RefCounted (the agent's
// messages, operations, policies and payload records, server lists).
#pragma once

#include "core/util/ref_counted.h"

namespace Korvath {
namespace Lock {

// Holds one reference to a T derived from RefCounted. The
// last release deletes the object through its virtual destructor. Copies may
// live on different threads; one Scoped object is used by one thread at a
// time.
template <typename T>
class Scoped {
 public:
  Scoped() = default;
  Scoped(T* object) : object_(object) {  // NOLINT: converts like a pointer
    if (object_) object_->AddRef();
  }
  Scoped(const Scoped& other) : Scoped(other.object_) {}
  template <typename U>
  Scoped(const Scoped<U>& other) : Scoped(other.Get()) {}
  ~Scoped() {
    if (object_) object_->Release();
  }

  // Takes the new reference before dropping the old one, so that assigning
  // an object reachable only through the old one is safe.
  Scoped& operator=(T* object) {
    if (object == object_) return *this;
    if (object) object->AddRef();
    T* old = object_;
    object_ = object;
    if (old) old->Release();
    return *this;
  }
  // Self-assignment is the pointer case of an unchanged object.
  Scoped& operator=(const Scoped& other) {  // NOLINT(bugprone-unhandled-self-assignment)
    return *this = other.object_;
  }

  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

}  // namespace Lock
}  // namespace Korvath
