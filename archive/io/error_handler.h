// The repair policy a member stream consults when stored data cannot be
// read or decoded. This base policy repairs nothing: each handling slot
// records error 104 ("'<slot>' error handler disabled for '<stream>'.") and
// answers false, so the read fails with the damage recorded. Handlers
// belong to one stream and run on its reading thread.
#pragma once

#include <cstdint>
#include <vector>

namespace System_Tavrak {
struct IOStreamRecord;
}

namespace Korvath {
namespace Tavrak {

// Error code of the base handler's refusals (source 4).
constexpr uint32_t kErrorHandlerDisabled = 104;

// "<archive path> # <member name>", the name alone without an archive, or
// "<invalid handle>" without a stream; cut to `size` bytes.
void DescribeStream(const System_Tavrak::IOStreamRecord* stream, char* text, size_t size);

class TvkErrorHandler {
 public:
  virtual ~TvkErrorHandler() = default;
  virtual bool HandleInitSectorTableError(System_Tavrak::IOStreamRecord* stream, void* table,
                                          uint64_t offset, uint32_t length, uint32_t size);
  virtual bool HandleReadChecksumError(System_Tavrak::IOStreamRecord* stream);
  // A sector whose decoding failed; false unless a handler collects them.
  virtual bool RecordDamage(System_Tavrak::IOStreamRecord*, uint32_t /*sector*/) { return false; }
  virtual bool HandleReadTVKFileError(System_Tavrak::IOStreamRecord* stream, void* buffer,
                                      uint64_t offset, uint32_t length);
  virtual bool HandleWriteFileError(System_Tavrak::IOStreamRecord* stream, const void* buffer,
                                    uint64_t offset);
  // A chunk of `length` bytes whose MD5 differs from its 16-byte table
  // `entry`. A repairing handler fetches the chunk again into `chunk` and
  // its entry into `entry`, and answers true so that the caller compares
  // once more.
  virtual bool HandleMD5BlockError(System_Tavrak::IOStreamRecord* stream, void* chunk,
                                   uint64_t dataSize, uint32_t index, uint32_t chunkSize,
                                   uint32_t length, uint8_t* entry);
  virtual bool HandleNonStreamableFileError(System_Tavrak::IOStreamRecord* stream, void* buffer,
                                            uint64_t offset, uint32_t length, uint32_t* count);
  // The damaged sectors collected so far, moved into `out`; false unless a
  // handler collects them.
  virtual bool TakeDamageList(std::vector<uint32_t>* /*out*/) { return false; }

 protected:
  static bool Refuse(const char* slot, const System_Tavrak::IOStreamRecord* stream);
};

// Collects the sectors whose decoding failed, for a caller that repairs
// them itself (member opens with flag 0x800).
class TvkStandaloneRepairErrorHandler : public TvkErrorHandler {
 public:
  bool RecordDamage(System_Tavrak::IOStreamRecord* stream, uint32_t sector) override;
  bool TakeDamageList(std::vector<uint32_t>* out) override;

 private:
  std::vector<uint32_t> damaged_;
};

}  // namespace Tavrak
}  // namespace Korvath
