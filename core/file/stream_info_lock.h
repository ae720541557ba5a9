// Holds a stream's info lock for one scope, so that a refresh of the cached
// information and a copy of it on other threads never interleave (a 64-bit
// size is two stores on this target). Held only around plain Win32 calls
// and copies; never across a dispatch.
#pragma once

#include "core/file/file_types.h"
#include "core/base/win32.h"
#include "core/lock/lock.h"

namespace Korvath {
namespace File {

class StreamInfoLock {
 public:
  explicit StreamInfoLock(StreamRecord* stream) : word_(&stream->infoLock) {
    while (!Lock::CompareAndSwap(word_, 0, 1)) SwitchToThread();
  }
  ~StreamInfoLock() { Lock::CompareAndSwap(word_, 1, 0); }
  StreamInfoLock(const StreamInfoLock&) = delete;
  StreamInfoLock& operator=(const StreamInfoLock&) = delete;

 private:
  volatile int32_t* word_;
};

}  // namespace File
}  // namespace Korvath
