/*
 * Holds a patch as a prefix that grows on demand: a buffer over memory starts complete, while one
 * over a stream starts empty and reads up to the furthest end asked for.
 */
#include "archive/patch/patch_stream.h"

#include "archive/base/memory.h"

namespace Korvath {
namespace Patch {

NullStream& NullStream::Instance() {
  static NullStream instance;
  return instance;
}

StreamBuffer::StreamBuffer(const uint8_t* data, uint32_t size)
    : available_(data ? size : 0),
      data_(const_cast<uint8_t*>(data)),
      total_(data ? size : 0),
      stream_(&NullStream::Instance()) {}

StreamBuffer::StreamBuffer(const IStream& stream) : total_(stream.GetLength()), stream_(&stream) {
  if (total_) {
    data_ = static_cast<uint8_t*>(Tavrak::Allocate(total_));
    ownsData_ = data_ != nullptr;
  }
}

StreamBuffer::~StreamBuffer() {
  if (ownsData_) Tavrak::Free(data_);
}

bool StreamBuffer::EnsureAvailable(uint64_t offset, uint64_t length) {
  uint64_t end = offset + length;
  if (offset > total_ || length > total_ || end > total_) return false;
  if (end <= available_) return true;
  if (!data_ || !ownsData_) return false;
  // The prefix has no holes, so bytes before `offset` are fetched too: with 8 available, a request
  // for 4 bytes at 20 reads 16.
  uint32_t missing = static_cast<uint32_t>(end - available_);
  if (!stream_->Read(available_, data_ + available_, missing)) return false;
  available_ = static_cast<uint32_t>(end);
  return true;
}

}  // namespace Patch
}  // namespace Korvath
