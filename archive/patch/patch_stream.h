// The byte source behind a patch and the buffer a patch object reads through.
#pragma once

#include <cstdint>

namespace Korvath {
namespace Patch {

// A read-at-offset source of patch bytes. One thread at a time.
class IStream {
 public:
  virtual ~IStream() = default;
  virtual uint32_t GetLength() const = 0;
  // Reads exactly `length` bytes at `offset`; false when it cannot.
  virtual bool Read(uint32_t offset, void* destination, uint32_t length) const = 0;
};

// The stream behind patches held wholly in memory: length 0, every read
// fails. One static instance, safe from any thread.
class NullStream : public IStream {
 public:
  static NullStream& Instance();
  uint32_t GetLength() const override { return 0; }
  bool Read(uint32_t, void*, uint32_t) const override { return false; }
};

// The bytes of one patch: a block of `total` bytes of which the first
// `available` are present; the rest come from the stream on demand.
class StreamBuffer {
 public:
  // Over patch bytes in memory, all available. The caller keeps `data` alive
  // for the buffer's life; the buffer does not own it.
  StreamBuffer(const uint8_t* data, uint32_t size);
  // Over a stream: a block of the stream's length, filled on demand. `Valid`
  // tells whether the block could be allocated. The stream must outlive the
  // buffer.
  explicit StreamBuffer(const IStream& stream);
  ~StreamBuffer();
  StreamBuffer(const StreamBuffer&) = delete;
  StreamBuffer& operator=(const StreamBuffer&) = delete;

  bool Valid() const { return data_ != nullptr || total_ == 0; }
  // True when the bytes [offset, offset + length) lie within the patch and
  // are present, reading the missing ones from the stream. Computed without
  // wrap-around.
  bool EnsureAvailable(uint64_t offset, uint64_t length);

  const uint8_t* data() const { return data_; }
  uint32_t total() const { return total_; }
  uint32_t available() const { return available_; }

 private:
  uint32_t available_ = 0;
  uint8_t* data_ = nullptr;
  uint32_t total_ = 0;
  bool ownsData_ = false;
  const IStream* stream_ = nullptr;
};

}  // namespace Patch
}  // namespace Korvath
