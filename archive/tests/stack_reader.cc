/*
 * Drives the library's open and read path for tests. MemoryArchive copies a host image into a
 * buffer it owns and opens an archive over it, OpenMember turns a name into a member stream, and
 * ReadMemberThroughStack pulls that stream's bytes. ReadAllThroughStack chains the three for a
 * list of names, while WriteHostFile and ReadHostFile do the same job for plain files on disk. The
 * buffer has to outlive the archive that reads from it.
 */
#include "archive/tests/stack_reader.h"

#include <cstdio>
#include <cstring>

#include "core/file/file.h"

namespace ArchiveTest {

bool WriteHostFile(const std::string& path, const Bytes& bytes) {
  Korvath::File::StreamRecord* f = nullptr;
  using namespace Korvath::File;
  if (!Korvath::File::Open(path.c_str(), OPEN_READ | OPEN_WRITE | OPEN_CREATE_ALWAYS, &f))
    return false;
  uint32_t count = static_cast<uint32_t>(bytes.size());
  bool ok = bytes.empty() || WriteAtExact(f, bytes.data(), 0, &count);
  // Close comes first in the condition so that the file is closed after a failed write too.
  return Close(f) && ok;
}

Bytes ReadHostFile(const std::string& path) {
  Korvath::File::StreamRecord* f = nullptr;
  Bytes out;
  if (!Korvath::File::Open(path.c_str(), 0x100D, &f)) return out;
  out.resize(Korvath::File::GetStreamInfo(f)->size);
  uint32_t count = uint32_t(out.size());
  if (count) Korvath::File::ReadAtExact(f, out.data(), 0, &count);
  Korvath::File::Close(f);
  return out;
}

MemoryArchive::~MemoryArchive() {
  // This body runs before block_ is destroyed, so the archive closes while its memory still
  // exists.
  if (handle_) TFileCloseArchive(handle_);
}

bool MemoryArchive::Open(const Bytes& host, uint32_t openFlags, uint32_t priority) {
  block_.reset(new Korvath::Util::DynamicBuffer());
  if (!block_->Resize(host.size() ? host.size() : 1)) return false;
  if (!host.empty()) std::memcpy(block_->Data(), host.data(), host.size());
  if (host.empty()) block_->Resize(0);
  HTFILE file = System_Tavrak::OpenMemoryStream(block_.get());
  if (!file) return false;
  bool ok = System_TFile::OpenArchiveOnFile(file, "memory.tvk", priority, openFlags, &handle_);
  // The file handle is closed whether or not the archive opened; handle_ is what the destructor
  // closes.
  System_Tavrak::CloseFile(file);
  return ok;
}

HTFILE OpenMember(System_TFile::HTARCHIVE archive, const char* name, uint32_t flags) {
  System_TFile::ArchiveRef ref(archive);
  if (!ref) return nullptr;
  // A view's names are its parent's with the view's folder in front.
  System_TFile::ArchiveRecord* record = ref.get();
  // For a view with prefix "a\" the name "b" is looked up as "a\b" in the parent. The parent
  // reference is declared outside the branch so that it holds the record until the stream is open.
  std::string full = name;
  System_TFile::ArchiveRef parent;
  if (record->parent) {
    if (!parent.Retarget(record->parent)) return nullptr;
    full = std::string(record->prefix) + name;
    record = parent.get();
  }
  System_TFile::BlockEntry entry;
  int32_t index = -1;
  if (!System_TFile::FindArchiveMember(record, full.c_str(), &entry, &index)) return nullptr;
  // The stream gets the parent's record but the caller's own handle, which may be the view's.
  return System_Tavrak::OpenMemberStream(full.c_str(), record, archive, entry, index, flags);
}

bool ReadMemberThroughStack(System_TFile::HTARCHIVE archive, const char* name, Bytes* data,
                            uint32_t chunk) {
  HTFILE file = OpenMember(archive, name);
  if (!file) return false;
  const uint64_t size = TFileGetFileSize(file);
  // A damaged archive can claim a huge size, so sizes of 256 MB and more are refused before memory
  // is taken.
  bool ok = size != UINT64_MAX && size < (256u << 20);
  if (ok) {
    data->assign(static_cast<size_t>(size), 0);
    uint64_t at = 0;
    while (ok && at < size) {
      // The last read is cut to the rest: size 1500 with chunk 700 reads 700, 700 and 100 bytes. A
      // short read counts as a failure.
      uint32_t want = static_cast<uint32_t>(chunk && chunk < size - at ? chunk : size - at);
      uint32_t count = want;
      ok =
          System_Tavrak::StreamRead(file->record(), data->data() + at, at, &count) && count == want;
      at += count;
    }
  }
  return System_Tavrak::CloseFile(file) && ok;
}

uint32_t ReadAllThroughStack(const Bytes& host, uint32_t openFlags,
                             const std::vector<std::string>& names, bool* opened) {
  MemoryArchive archive;
  *opened = archive.Open(host, openFlags);
  if (!*opened) return 0;
  uint32_t read = 0;
  for (const std::string& name : names) {
    Bytes data;
    if (ReadMemberThroughStack(archive.handle(), name.c_str(), &data)) ++read;
    // Reads of 700 bytes start and end inside sectors. Each name can add 2 to the result.
    if (ReadMemberThroughStack(archive.handle(), name.c_str(), &data, 700)) ++read;
  }
  return read;
}

}  // namespace ArchiveTest
