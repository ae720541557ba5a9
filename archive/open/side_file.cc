// The ".writeCacheBackup" side file: a copy of an archive's header and tail
// taken before a write phase changes them, so that an interrupted write can
// be undone at the next open.
#include <cstring>
#include <string>

#include "archive/base/error.h"
#include "archive/base/memory.h"
#include "archive/open/archive_open.h"
#include "core/file/file.h"
#include "core/hash/md5.h"
#include "core/util/little_endian.h"
#include "core/util/scoped_handle.h"

namespace System_TFile {
namespace {

namespace File = Korvath::File;
using Korvath::Tavrak::RecordError;

constexpr char kSideFileSuffix[] = ".writeCacheBackup";
constexpr uint32_t kDescriptorSize = 32;
constexpr uint32_t kCopyBuffer = 4096;

struct Descriptor {
  uint64_t headerPosition;
  uint32_t headerLength;
  uint64_t tailPosition;
  uint32_t tailLength;
};

struct StreamTraits {
  using Handle = File::StreamRecord*;
  static Handle Null() { return nullptr; }
  static bool IsValid(Handle stream) { return stream != nullptr; }
  static bool Close(Handle stream) { return File::Close(stream); }
};
using ScopedStream = Korvath::Util::UniqueHandle<StreamTraits>;

// Whether the side file is whole: its descriptor is sane, its size is the
// descriptor's and its MD5 matches.
bool SideFileSound(File::StreamRecord* side, uint64_t hostSize, Descriptor* d) {
  uint8_t head[kDescriptorSize];
  uint32_t count = kDescriptorSize;
  if (!File::ReadAtExact(side, head, 0, &count)) return false;
  Korvath::Util::LeReader in(head, sizeof head);
  uint32_t pad1 = 0, pad2 = 0;
  in.Read64(&d->headerPosition);
  in.Read32(&d->headerLength);
  in.Read32(&pad1);
  in.Read64(&d->tailPosition);
  in.Read32(&d->tailLength);
  in.Read32(&pad2);
  if (pad1 != 0 || pad2 != 0) return false;
  if (d->headerLength != 32 && d->headerLength != 44 && d->headerLength != 208) return false;
  const uint64_t body = uint64_t(kDescriptorSize) + d->headerLength + d->tailLength;
  if (File::GetStreamInfo(side)->size != body + 16) return false;
  // The header lies in the host file; the tail may reach past its end,
  // since the restore sets the size to the tail's end.
  if (d->headerPosition > hostSize || d->headerLength > hostSize - d->headerPosition) return false;
  if (d->tailPosition > hostSize || d->tailPosition > UINT64_MAX - d->tailLength) return false;
  Korvath::Hash::MD5 md5;
  md5.Init();
  uint8_t buffer[kCopyBuffer];
  for (uint64_t at = 0; at < body;) {
    count = static_cast<uint32_t>(body - at < kCopyBuffer ? body - at : kCopyBuffer);
    if (!File::ReadAtExact(side, buffer, at, &count)) return false;
    md5.Update(buffer, count);
    at += count;
  }
  uint8_t digest[16], stored[16];
  md5.Final(digest);
  count = 16;
  if (!File::ReadAtExact(side, stored, body, &count)) return false;
  return std::memcmp(digest, stored, 16) == 0;
}

bool CopyRange(File::StreamRecord* side, uint64_t from, File::StreamRecord* host, uint64_t to,
               uint64_t length) {
  uint8_t buffer[kCopyBuffer];
  for (uint64_t done = 0; done < length;) {
    uint32_t count =
        static_cast<uint32_t>(length - done < kCopyBuffer ? length - done : kCopyBuffer);
    if (!File::ReadAtExact(side, buffer, from + done, &count)) return false;
    if (!File::WriteAtExact(host, buffer, to + done, &count)) return false;
    done += count;
  }
  return true;
}

}  // namespace

std::string SideFilePath(const char* path) { return std::string(path) + kSideFileSuffix; }

bool RestoreSideFile(const char* path) {
  const std::string sidePath = SideFilePath(path);
  if (File::GetFileType(sidePath.c_str()) != File::FILE_TYPE_FILE) return true;
  bool keep = false;
  {
    ScopedStream side, host;
    Descriptor d = {};
    File::FileInfo info = {};
    if (File::Open(sidePath.c_str(),
                   File::OPEN_READ | File::OPEN_SHARE_READ | File::OPEN_MUST_EXIST,
                   side.Receive()) &&
        File::GetFileInfo(path, &info) && SideFileSound(side.Get(), info.size, &d)) {
      const uint64_t tailCopy = uint64_t(kDescriptorSize) + d.headerLength;
      bool restored =
          File::Open(
              path,
              File::OPEN_READ | File::OPEN_WRITE | File::OPEN_SHARE_READ | File::OPEN_MUST_EXIST,
              host.Receive()) &&
          CopyRange(side.Get(), tailCopy, host.Get(), d.tailPosition, d.tailLength) &&
          CopyRange(side.Get(), kDescriptorSize, host.Get(), d.headerPosition, d.headerLength) &&
          File::SetSize(host.Get(), d.tailPosition + d.tailLength) && File::Flush(host.Get());
      // A sound copy that could not be applied is the only copy of the old
      // header and tail: it stays for the next open.
      keep = !restored;
    }
  }
  if (keep) {
    RecordError(kErrorOpenFailed, "TFileOpenArchive - Open Failed - %s", path);
    return false;
  }
  File::Delete(sidePath.c_str());
  return true;
}

}  // namespace System_TFile
