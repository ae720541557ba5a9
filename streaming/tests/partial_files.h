// Helpers of the partial-file tests: whole-file access that shares with the
// files under test, and a recorder for the waits between open tries.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "core/system/text.h"
#include "core/base/win32.h"
#include "core/util/little_endian.h"
#include "core/util/scoped_override.h"
#include "core/file/file.h"
#include "streaming/partial/partial_file.h"
#include "streaming/partial/partial_file_base.h"
#include "streaming/partial/split_partial_file.h"

namespace StreamingTest {

inline std::wstring Wide(const std::string& path) {
  std::wstring out;
  Korvath::System::ToUtf16(path, &out);
  return out;
}

// The file's bytes; empty when it cannot be read.
inline std::string ReadBytes(const std::string& path) {
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got) bytes.append(buffer, got);
  CloseHandle(h);
  return bytes;
}

inline bool WriteBytes(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
                  done == bytes.size();
  CloseHandle(h);
  return ok;
}

inline bool Exists(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Holds a file open without sharing, as another process's lock would.
class HeldFile {
 public:
  explicit HeldFile(const std::string& path)
      : handle_(CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_ALWAYS, 0, nullptr)) {}
  ~HeldFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  bool Held() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// Opens the partial file at `path` through the global file stack; null when
// the open failed.
inline std::unique_ptr<Korvath::Storage::PartialFile> OpenPartial(const std::string& path,
                                                                  uint64_t size, int32_t version) {
  return std::unique_ptr<Korvath::Storage::PartialFile>(Korvath::Storage::OpenPartialFile(
      Korvath::File::AcquireStack(), path.c_str(), size, version));
}
inline std::unique_ptr<Korvath::Storage::SplitPartialFile> OpenSplitPartial(const std::string& path,
                                                                            uint64_t size,
                                                                            int32_t version) {
  return std::unique_ptr<Korvath::Storage::SplitPartialFile>(Korvath::Storage::OpenSplitPartialFile(
      Korvath::File::AcquireStack(), path.c_str(), size, version));
}

// Records the waits between open tries instead of sleeping.
class RecordedWaits {
 public:
  RecordedWaits() { Waits().clear(); }
  static std::vector<uint32_t>& Waits() {
    static std::vector<uint32_t> waits;
    return waits;
  }

 private:
  static void Record(uint32_t ms) { Waits().push_back(ms); }
  Korvath::Util::ScopedOverride<Korvath::Storage::RetrySleepFunction> swap_{
      Korvath::Storage::GetOpenRetrySleep(), &Record};
};

// Fields of a file's bytes; 0 when the field lies past the end.
inline uint32_t Le32(const std::string& b, size_t at) {
  Korvath::Util::LeReader reader(b.data(), b.size());
  uint32_t v = 0;
  if (reader.Seek(at)) reader.Read32(&v);
  return v;
}
inline uint64_t Le64(const std::string& b, size_t at) {
  Korvath::Util::LeReader reader(b.data(), b.size());
  uint64_t v = 0;
  if (reader.Seek(at)) reader.Read64(&v);
  return v;
}
// Writes a field into the bytes; at() throws when it would end past them.
inline void PutLe32(std::string& b, size_t at, uint32_t v) {
  Korvath::Util::StoreLe32(&b.at(at + 3) - 3, v);
}
inline void PutLe64(std::string& b, size_t at, uint64_t v) {
  Korvath::Util::StoreLe64(&b.at(at + 7) - 7, v);
}

// A chunk's worth of recognisable bytes.
inline std::string Pattern(size_t length, char seed) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(seed + i * 7);
  return bytes;
}

}  // namespace StreamingTest
