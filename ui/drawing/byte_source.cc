#include "ui/drawing/byte_source.h"

#include <algorithm>
#include <cstring>

namespace ui {

CReadFromBuffer::CReadFromBuffer(const void* data, uint32_t size) : size_(size) {
  data_ = static_cast<const uint8_t*>(data);
}

int32_t CReadFromBuffer::Read(void* buffer, uint32_t length) {
  if (!data_ || position_ >= size_) return -1;
  // The count is returned as a signed 32-bit value.
  const uint32_t count = std::min<uint32_t>({length, size_ - position_, 0x7FFFFFFFu});
  std::memcpy(buffer, data_ + position_, count);
  position_ += count;
  return static_cast<int32_t>(count);
}

}  // namespace ui
