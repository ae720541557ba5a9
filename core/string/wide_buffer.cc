/*
 * Implements the storage of WideBuffer: data_ points either to the inline array or to a malloc
 * block, and comparing it with inline_ is what decides whether there is something to free.
 */
#include <stdlib.h>
#include <string.h>

#include "core/string/utf.h"

namespace Korvath {
namespace String {

WideBuffer::WideBuffer() : capacity_(kInlineUnits), data_(inline_) { inline_[0] = 0; }

WideBuffer::~WideBuffer() {
  if (data_ != inline_) free(data_);
}

bool WideBuffer::Resize(uint32_t capacity) {
  if (capacity <= kInlineUnits) {
    if (data_ != inline_) free(data_);
    data_ = inline_;
    capacity_ = capacity;
  } else if (data_ == inline_ || capacity > capacity_) {
    // Sizes in units, computed in 64 bits so that a huge request fails
    // rather than wraps.
    uint64_t bytes = static_cast<uint64_t>(capacity) * sizeof(wchar_t);
    if (bytes > SIZE_MAX) return false;
    // Allocated before the old block is freed, so a failure leaves the buffer unchanged.
    wchar_t* block = static_cast<wchar_t*>(malloc(static_cast<size_t>(bytes)));
    if (!block) return false;
    if (data_ != inline_) free(data_);
    data_ = block;
    capacity_ = capacity;
  } else {
    capacity_ = capacity;
  }
  if (capacity_ > 0) data_[0] = 0;
  return true;
}

bool WideBuffer::AssignUtf8(const char* text) {
  if (!text) text = "";
  size_t length = strlen(text);
  // Byte length + 1 is always enough, since UTF-8 never uses fewer bytes than UTF-16 uses units.
  // The limit keeps the + 1 from wrapping to 0.
  if (length >= UINT32_MAX || !Resize(static_cast<uint32_t>(length + 1))) {
    if (capacity_ > 0) data_[0] = 0;
    return false;
  }
  return Utf8ToUtf16(data_, capacity_, text) == UTF_DONE;
}

}  // namespace String
}  // namespace Korvath
