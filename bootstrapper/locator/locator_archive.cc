// The Locator's archive queries over the archive library.
#include <string>

#include "archive/api/enumerator.h"
#include "archive/api/tfile.h"
#include "archive/open/archive_open.h"
#include "bootstrapper/locator/locator.h"

namespace Bootstrapper {

namespace {

// Archives the Locator opens take no precedence over others.
constexpr uint32_t kLocatorPriority = 0;
constexpr uint32_t kEntryNameSize = 261;

HTARCHIVE OpenArchive(const char* path, uint32_t flags) {
  System_TFile::HTARCHIVE archive = 0;
  if (!path || !TFileOpenArchive(path, kLocatorPriority, flags, &archive)) return 0;
  return archive;
}

HTARCHIVE OpenNestedArchive(HTARCHIVE outer, const char* member, uint32_t flags) {
  if (!outer || !member) return 0;
  // The member is looked up in `outer` alone; the flag word of a member open
  // chooses lookups and stream layers, not archive options.
  HTFILE file = nullptr;
  if (TFileOpenFileEx(member, nullptr, outer, 0, &file) != 1 || !file) {
    TFileCloseFile(file);
    return 0;
  }
  // The nested archive holds its own reference on the member's stream, and
  // the stream on the outer archive, so both handles may close afterwards.
  System_TFile::HTARCHIVE nested = 0;
  char name[System_TFile::kArchivePathSize];
  if (!System_TFile::GetArchiveName(name, outer)) name[0] = '\0';
  const std::string path = std::string(name) + "\\" + member;
  const bool opened =
      System_TFile::OpenArchiveOnFile(file, path.c_str(), kLocatorPriority, flags, &nested);
  TFileCloseFile(file);
  return opened ? nested : 0;
}

void CloseArchive(HTARCHIVE archive) {
  if (archive) TFileCloseArchive(archive);
}

bool LoadFile(HTARCHIVE archive, const char* member, std::string* text) {
  void* buffer = nullptr;
  uint32_t size = 0;
  if (!archive || !TFileLoadFile(member, &buffer, archive, &size, 0, 0)) return false;
  text->assign(static_cast<const char*>(buffer), size);
  TFileUnloadFile(buffer);
  return true;
}

bool HasEntry(HTARCHIVE archive, const char* pattern, uint32_t flags) {
  Korvath::Tavrak::Enumerator* enumerator = nullptr;
  if (!archive || !TFileOpenArchiveEnumerator(pattern, flags, archive, &enumerator)) return false;
  char name[kEntryNameSize];
  bool found = false;
  for (;;) {
    const int32_t result = enumerator->Next(name, sizeof name);
    if (result == Korvath::Tavrak::kEnumDeletedMember) continue;
    found = result == Korvath::Tavrak::kEnumMember || result == Korvath::Tavrak::kEnumFolder;
    break;
  }
  TFileCloseArchiveEnumerator(enumerator);
  return found;
}

}  // namespace

const LocatorArchiveApi& DefaultLocatorArchiveApi() {
  static const LocatorArchiveApi api = {OpenArchive, OpenNestedArchive, CloseArchive, LoadFile,
                                        HasEntry};
  return api;
}

}  // namespace Bootstrapper
