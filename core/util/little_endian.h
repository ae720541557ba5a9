// Little-endian fields of the file formats and wire records: loads and
// stores of 16, 32 and 64 bits at any alignment, and a reader that refuses
// to step past the end of its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Korvath {
namespace Util {

inline uint16_t LoadLe16(const void* data) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t LoadLe32(const void* data) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t LoadLe64(const void* data) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  return static_cast<uint64_t>(LoadLe32(p)) | (static_cast<uint64_t>(LoadLe32(p + 4)) << 32);
}

inline void StoreLe16(void* data, uint16_t value) {
  uint8_t* p = static_cast<uint8_t*>(data);
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}
inline void StoreLe32(void* data, uint32_t value) {
  uint8_t* p = static_cast<uint8_t*>(data);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void StoreLe64(void* data, uint64_t value) {
  uint8_t* p = static_cast<uint8_t*>(data);
  StoreLe32(p, static_cast<uint32_t>(value));
  StoreLe32(p + 4, static_cast<uint32_t>(value >> 32));
}

// Reads fields in order from a buffer it does not own. Every read checks the
// bytes left first: a read past the end fails, leaves the output untouched
// and the position where it was.
class LeReader {
 public:
  LeReader(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}

  size_t Offset() const { return offset_; }
  size_t Remaining() const { return size_ - offset_; }
  bool Has(uint64_t count) const { return count <= Remaining(); }
  // The bytes at the current position (valid for Remaining() bytes).
  const uint8_t* Here() const { return data_ + offset_; }

  bool Read8(uint8_t* out) {
    return Take(1, [&](const uint8_t* p) { *out = p[0]; });
  }
  bool Read16(uint16_t* out) {
    return Take(2, [&](const uint8_t* p) { *out = LoadLe16(p); });
  }
  bool Read32(uint32_t* out) {
    return Take(4, [&](const uint8_t* p) { *out = LoadLe32(p); });
  }
  bool Read64(uint64_t* out) {
    return Take(8, [&](const uint8_t* p) { *out = LoadLe64(p); });
  }
  bool ReadBytes(void* out, size_t count) {
    return Take(count, [&](const uint8_t* p) {
      if (count) std::memcpy(out, p, count);
    });
  }
  bool Skip(uint64_t count) {
    return Take(count, [](const uint8_t*) {});
  }
  // Moves to an absolute offset; false (and no move) beyond the end.
  bool Seek(uint64_t offset) {
    if (offset > size_) return false;
    offset_ = static_cast<size_t>(offset);
    return true;
  }

 private:
  template <typename Use>
  bool Take(uint64_t count, Use use) {
    if (!Has(count)) return false;
    use(data_ + offset_);
    offset_ += static_cast<size_t>(count);
    return true;
  }

  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

}  // namespace Util
}  // namespace Korvath
