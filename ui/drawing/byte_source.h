// Byte sources for the image decoder.
#pragma once

#include <cstdint>

namespace ui {

// A source of bytes read front to back. One thread at a time.
class CRead {
 public:
  virtual ~CRead() = default;
  // Copies up to `length` bytes into `buffer`; the number copied, or -1 when
  // the source is closed or has nothing left.
  virtual int32_t Read(void* buffer, uint32_t length) = 0;
  // Forgets the data; later reads give -1.
  virtual void Close() = 0;

 protected:
  const uint8_t* data_ = nullptr;  // none once closed
};

// A source over a memory block that the caller keeps alive.
class CReadFromBuffer : public CRead {
 public:
  CReadFromBuffer(const void* data, uint32_t size);
  int32_t Read(void* buffer, uint32_t length) override;
  void Close() override { data_ = nullptr; }

 private:
  uint32_t size_;
  uint32_t position_ = 0;
};

}  // namespace ui
