// The repair policy a member stream consults when stored data cannot be
// read or decoded. This base policy repairs nothing: every question is
// answered false, so the read fails with the damage recorded.
#pragma once

#include <cstdint>

namespace System_Tavrak {
struct IOStreamRecord;
}

namespace Korvath {
namespace Tavrak {

class TvkErrorHandler {
 public:
  virtual ~TvkErrorHandler() = default;
  virtual bool HandleInitSectorTableError(System_Tavrak::IOStreamRecord*, void* /*table*/, uint64_t, uint32_t,
                                          uint32_t /*size*/) {
    return false;
  }
  virtual bool HandleReadChecksumError(System_Tavrak::IOStreamRecord*) { return false; }
  virtual bool RecordDamage(System_Tavrak::IOStreamRecord*, uint32_t /*sector*/) { return false; }
  virtual bool HandleReadTVKFileError(System_Tavrak::IOStreamRecord*, void*, uint64_t, uint32_t) { return false; }
  virtual bool HandleWriteFileError(System_Tavrak::IOStreamRecord*, const void*, uint64_t) { return false; }
  // A chunk of `length` bytes whose MD5 differs from its 16-byte table
  // `entry`. A repairing handler fetches the chunk again into `chunk` and
  // its entry into `entry`, and answers true so that the caller compares
  // once more.
  virtual bool HandleMD5BlockError(System_Tavrak::IOStreamRecord*, void* /*chunk*/, uint64_t /*dataSize*/,
                                   uint32_t /*index*/, uint32_t /*chunkSize*/, uint32_t /*length*/,
                                   uint8_t* /*entry*/) {
    return false;
  }
  virtual bool HandleNonStreamableFileError(System_Tavrak::IOStreamRecord*, void*, uint64_t, uint32_t,
                                            uint32_t* /*count*/) {
    return false;
  }
};

}  // namespace Tavrak
}  // namespace Korvath
