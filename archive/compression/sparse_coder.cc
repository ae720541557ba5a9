// The zero-run coder: a 4-byte big-endian count of decoded bytes, then codes.
// A code with the high bit set carries (c & 0x7F) + 1 literal bytes; one
// without it stands for (c & 0x7F) + 3 zero bytes.
#include <cstring>

#include "archive/compression/coders.h"

namespace System_TComp {
namespace {

constexpr uint8_t kLiteralFlag = 0x80;
constexpr uint32_t kMaxLiteralRun = 128;
constexpr uint32_t kMinZeroRun = 3;
constexpr uint32_t kMaxZeroRun = 130;

class SparseWriter {
 public:
  SparseWriter(uint8_t* out, uint32_t capacity) : out_(out), capacity_(capacity) {}
  // Every emission keeps the output end strictly inside the capacity.
  bool Fits(uint32_t count) const { return uint64_t(size_) + count < capacity_; }
  bool Code(uint8_t code) {
    if (!Fits(1)) return false;
    out_[size_++] = code;
    return true;
  }
  bool Literals(const uint8_t* bytes, uint32_t count) {
    if (!Fits(count + 1)) return false;
    out_[size_++] = static_cast<uint8_t>((count - 1) | kLiteralFlag);
    std::memcpy(out_ + size_, bytes, count);
    size_ += count;
    return true;
  }
  void Count(uint32_t count) {
    out_[0] = uint8_t(count >> 24);
    out_[1] = uint8_t(count >> 16);
    out_[2] = uint8_t(count >> 8);
    out_[3] = uint8_t(count);
    size_ = 4;
  }
  uint32_t size() const { return size_; }

 private:
  uint8_t* out_;
  uint32_t capacity_;
  uint32_t size_ = 0;
};

bool EmitLiterals(SparseWriter& w, const uint8_t* p, uint32_t length) {
  while (length >= kMaxLiteralRun + 2) {
    if (!w.Literals(p, kMaxLiteralRun)) return false;
    p += kMaxLiteralRun;
    length -= kMaxLiteralRun;
  }
  if (length == kMaxLiteralRun + 1) {
    if (!w.Literals(p, 1)) return false;
    ++p;
    --length;
  }
  return length == 0 || w.Literals(p, length);
}

// Emits as much of a run of `zeros` as codes can express; returns the number
// of zeros consumed (a rest below 3 is left for the next scan).
bool EmitZeros(SparseWriter& w, uint32_t zeros, uint32_t* consumed) {
  uint32_t left = zeros;
  while (left > kMaxZeroRun + kMinZeroRun) {
    if (!w.Code(kMaxZeroRun - kMinZeroRun)) return false;
    left -= kMaxZeroRun;
  }
  if (left > kMaxZeroRun) {
    if (!w.Code(0)) return false;
    left -= kMinZeroRun;
  }
  if (left >= kMinZeroRun) {
    if (!w.Code(static_cast<uint8_t>(left - kMinZeroRun))) return false;
    left = 0;
  }
  *consumed = zeros - left;
  return true;
}

}  // namespace

bool SparseEncode(uint8_t* out, uint32_t capacity, uint32_t* outSize, const uint8_t* in,
                  uint32_t size) {
  if (capacity < 5) return false;
  SparseWriter w(out, capacity);
  w.Count(size);
  uint32_t pos = 0;
  while (size - pos >= 4) {
    uint32_t scan = pos;
    uint32_t literalEnd = pos;
    uint32_t zeros = 0;
    while (scan < size) {
      if (in[scan] == 0) {
        ++zeros;
      } else {
        if (zeros >= kMinZeroRun) break;
        zeros = 0;
        literalEnd = scan + 1;
      }
      ++scan;
    }
    if (!EmitLiterals(w, in + pos, literalEnd - pos)) return false;
    uint32_t consumed = 0;
    if (!EmitZeros(w, zeros, &consumed)) return false;
    pos = literalEnd + consumed;
  }
  uint32_t rest = size - pos;
  if (rest > 0) {
    bool allZero = true;
    for (uint32_t i = pos; i < size; ++i) allZero = allZero && in[i] == 0;
    // The decoder clips the announced run to what is still missing.
    if (allZero) {
      if (!w.Code(kMaxZeroRun - kMinZeroRun)) return false;
    } else {
      if (!w.Fits(rest + 1)) return false;
      w.Code(0xFF);
      for (uint32_t i = pos; i < size; ++i) w.Code(in[i]);
    }
  }
  *outSize = w.size();
  return true;
}

bool SparseDecode(uint8_t* out, uint32_t capacity, uint32_t* outSize, const uint8_t* in,
                  uint32_t size) {
  if (size < 5) return false;
  uint32_t count = uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | in[3];
  if (count > capacity) return false;
  uint32_t p = 4;
  uint32_t o = 0;
  while (p < size) {
    uint8_t code = in[p++];
    uint32_t missing = count - o;
    if (code & kLiteralFlag) {
      uint32_t run = (code & 0x7F) + 1u;
      if (run > missing) run = missing;
      if (size - p < run) return false;
      std::memcpy(out + o, in + p, run);
      p += run;
      o += run;
    } else {
      uint32_t run = (code & 0x7F) + kMinZeroRun;
      if (run > missing) run = missing;
      std::memset(out + o, 0, run);
      o += run;
    }
  }
  // A stream whose codes stop short of its count is damaged.
  if (o != count) return false;
  *outSize = count;
  return true;
}

}  // namespace System_TComp
