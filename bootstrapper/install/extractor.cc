#include "bootstrapper/install/extractor.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analytics/events.h"
#include "archive/api/enumerator.h"
#include "archive/api/member_path.h"
#include "archive/api/tfile.h"
#include "archive/io/io_stream.h"
#include "archive/open/archive_open.h"
#include "bootstrapper/platform/bootstrap_platform.h"
#include "bootstrapper/errors/exceptions.h"
#include "core/file/file.h"
#include "core/hash/md5.h"
#include "core/log/log.h"
#include "core/util/scoped_handle.h"

namespace Bootstrapper {

namespace {

const zorv::log::Source& ExtractorLog() {
  static const zorv::log::Source log("Extractor");
  return log;
}

void ReportErrorReal(const std::string& text, const std::string& additional) {
  Analytics::ReportError(Analytics::ERROR_INVISIBLE, text, additional);
}

const ExtractorReports kDefaultReports = {ReportErrorReal, Analytics::ReportErrorCode};

constexpr char kTempSuffix[] = ".temp";
constexpr char kTrashSuffix[] = ".trash";
constexpr uint32_t kEnumeratorNameSize = 261;
// Enumerator flags: recursive, files and folders.
constexpr uint32_t kEnumerateAll = 7;
constexpr uint32_t kViewPriority = 2;
// TFileCreateFile: a disk file, replacing an existing one.
constexpr uint32_t kCreateStagingFile =
    System_TFile::kCreateReplaceExisting | System_TFile::kCreateDiskFile;
// TFileLoadFile and TFileOpenFile: the disk file under its full name only.
constexpr uint32_t kDiskFileOnly =
    System_TFile::kLookupDiskFullName | System_TFile::kLookupDiskOnly;

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool HasSuffix(const std::string& name, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return name.size() > n && Lower(name.substr(name.size() - n)) == suffix;
}

std::string WithoutSuffix(const std::string& name, const char* suffix) {
  return name.substr(0, name.size() - std::strlen(suffix));
}

std::string Join(const std::string& folder, const std::string& name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  return path + name;
}

bool Exists(const std::string& path) {
  return Korvath::File::GetFileType(path.c_str()) != Korvath::File::FILE_TYPE_MISSING;
}
bool IsFolder(const std::string& path) { return Korvath::File::IsDirectory(path.c_str()); }
bool IsFile(const std::string& path) {
  return Korvath::File::GetFileType(path.c_str()) == Korvath::File::FILE_TYPE_FILE;
}

struct Entry {
  std::string name;
  bool isFolder;  // a folder, or a link to one
  bool isLink;    // a junction or symbolic link
};

// The destination's entries, listed before anything is renamed, so that the
// renames never race the listing. False when the listing fails.
bool ListEntries(const std::string& folder, std::vector<Entry>* entries) {
  entries->clear();
  return Korvath::File::ForEachEntry(
      folder.c_str(), entries, [](const Korvath::File::EntryVisit& visit) {
        static_cast<std::vector<Entry>*>(visit.context)
            ->push_back({visit.name, visit.isDirectory != 0, visit.isReparsePoint != 0});
        return true;
      });
}

// Removes an entry: a folder with everything below it, a link as a link.
bool RemoveEntry(const std::string& path, const Entry& entry) {
  if (entry.isFolder) return Korvath::File::RemoveDirectoryRecursive(path.c_str());
  return Korvath::File::Delete(path.c_str());
}

// The folder part of a path (through its last separator, without it).
std::string FolderOf(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

[[noreturn]] void Throw(int32_t code, ExceptionDetails details = {}) {
  throw BootstrapperException(code, std::move(details));
}

// What the extraction opens of the archive library, closed on every path.
struct EnumeratorTraits {
  using Handle = Korvath::Tavrak::Enumerator*;
  static Handle Null() { return nullptr; }
  static bool IsValid(Handle enumerator) { return enumerator != nullptr; }
  static bool Close(Handle enumerator) { return TFileCloseArchiveEnumerator(enumerator); }
};
using EnumeratorHolder = Korvath::Util::UniqueHandle<EnumeratorTraits>;

// A member loaded whole.
struct LoadedMemberTraits {
  using Handle = void*;
  static Handle Null() { return nullptr; }
  static bool IsValid(Handle data) { return data != nullptr; }
  static bool Close(Handle data) {
    TFileUnloadFile(data);
    return true;
  }
};
using LoadedMember = Korvath::Util::UniqueHandle<LoadedMemberTraits>;

// Close fails when buffered bytes could not be written.
struct FileTraits {
  using Handle = HTFILE;
  static Handle Null() { return nullptr; }
  static bool IsValid(Handle file) { return file != nullptr; }
  static bool Close(Handle file) { return TFileCloseFile(file); }
};
using FileHolder = Korvath::Util::UniqueHandle<FileTraits>;

}  // namespace

ExtractorReports& GetExtractorReports() {
  static ExtractorReports reports = kDefaultReports;
  return reports;
}

const ExtractorReports& DefaultExtractorReports() { return kDefaultReports; }

Extractor::Extractor(const std::string& destination, System_TFile::HTARCHIVE archive,
                     const WorkerController& controller)
    : destination_(destination), archive_(archive), controller_(controller) {
  while (destination_.size() > 3 && (destination_.back() == '\\' || destination_.back() == '/'))
    destination_.pop_back();
}

Extractor::~Extractor() {
  if (ownsArchive_ && archive_) TFileCloseArchive(archive_);
}

bool Extractor::StagingPath(const std::string& name, std::string* path) const {
  path->clear();
  if (!System_TFile::IsSafeMemberName(name.c_str())) return false;
  const size_t sep = name.find_first_of("\\/");
  // A top-level entry named like a staging or trash entry would be taken
  // for one by the commit and by the next run's clean-up.
  const std::string top = name.substr(0, sep);
  if (HasSuffix(top, kTempSuffix) || HasSuffix(top, kTrashSuffix)) return false;
  const std::string staged = sep == std::string::npos
                                 ? name + kTempSuffix
                                 : name.substr(0, sep) + kTempSuffix + name.substr(sep);
  char buffer[kStagingPathSize];
  if (!System_TFile::JoinMemberPath(destination_.c_str(), staged.c_str(), buffer, sizeof buffer))
    return false;
  *path = buffer;
  return true;
}

bool Extractor::OpenEnumerator(const std::string& subPath,
                               Korvath::Tavrak::Enumerator** enumerator) {
  *enumerator = nullptr;
  if (!archive_) return false;
  if (!subPath.empty()) {
    System_TFile::HTARCHIVE view = 0;
    if (!TFileOpenArchiveView(subPath.c_str(), kViewPriority, archive_, &view)) return false;
    TFileCloseArchive(archive_);
    archive_ = view;
    ownsArchive_ = true;
  }
  return TFileOpenArchiveEnumerator("", kEnumerateAll, archive_, enumerator);
}

bool Extractor::Extract(const std::string& subPath) {
  if (!RemoveLeftovers(true)) {
    // Staging beside a leftover that stays, such as a link that cannot be
    // removed, could write through it.
    ZORV_LOG(ExtractorLog(), zorv::log::kError)
        << "Failed to remove staging leftovers. directory=" << destination_;
    GetExtractorReports().reportErrorCode(50, destination_);
    Throw(50, {{"directory", destination_}});
  }
  EnumeratorHolder enumerator;
  if (!OpenEnumerator(subPath, enumerator.Receive())) {
    ZORV_LOG(ExtractorLog(), zorv::log::kError)
        << "Failed to open archive enumerator. subPath=" << subPath;
    Throw(73);
  }
  try {
    ExtractAll(enumerator.Get());
  } catch (...) {
    RemoveLeftovers(false);
    throw;
  }
  if (controller_.IsQuitRequested()) {
    RemoveLeftovers(false);
    return false;
  }
  committed_.clear();
  for (int attempt = 1;; ++attempt) {
    try {
      Commit();
      if (attempt > 1)
        GetExtractorReports().reportError("Retry rename temporary files succeeded after failing",
                                          "");
      return true;
    } catch (const BootstrapperException&) {
      if (attempt >= kCommitAttempts) {
        RollBack();
        throw;
      }
      GetBootstrapPlatform().sleep(kCommitRetryMilliseconds);
    }
  }
}

void Extractor::ExtractAll(Korvath::Tavrak::Enumerator* enumerator) {
  char name[kEnumeratorNameSize];
  while (!controller_.IsQuitRequested()) {
    const int32_t result = enumerator->Next(name, sizeof name);
    switch (result) {
      case Korvath::Tavrak::kEnumEnd:
        return;
      case Korvath::Tavrak::kEnumMember:
        ZORV_LOG(ExtractorLog(), zorv::log::kDebug) << "Extracting file: " << name;
        ExtractFile(name);
        break;
      case Korvath::Tavrak::kEnumFolder:
        ZORV_LOG(ExtractorLog(), zorv::log::kDebug) << "Creating directory: " << name;
        CreateStagingFolder(name);
        break;
      case 1:
      case 4:
      case 5:
      case 6: {
        ZORV_LOG(ExtractorLog(), zorv::log::kError)
            << "An error occurred while enumerating archive. result=" << result;
        char text[64];
        std::snprintf(text, sizeof text, "Enumerate Archive Failure: %d", result);
        GetExtractorReports().reportError(text, "");
        Throw(54);
      }
      default:
        break;
    }
  }
}

void Extractor::ExtractFile(const std::string& name) {
  std::string staging;
  if (!StagingPath(name, &staging)) {
    // A name that would land outside the destination, or cannot be a path
    // there, is refused like a member that cannot be read.
    ZORV_LOG(ExtractorLog(), zorv::log::kError)
        << "Refused unsafe archive member name. file=" << name;
    GetExtractorReports().reportErrorCode(53, name);
    Throw(53);
  }
  LoadedMember member;
  uint32_t size = 0;
  if (!TFileLoadFile(name.c_str(), member.Receive(), archive_, &size, 0, 0)) {
    ZORV_LOG(ExtractorLog(), zorv::log::kError)
        << "Tried to extract file from archive, but failed. file=" << name;
    GetExtractorReports().reportErrorCode(53, name);
    Throw(53);
  }
  CreateParentFolder(staging);
  if (GetBootstrapPlatform().getFreeSpace(staging.c_str()) < size) {
    GetExtractorReports().reportErrorCode(12, std::to_string(size));
    Throw(12);
  }
  FileHolder file;
  if (!TFileCreateFile(staging.c_str(), size, 0, kCreateStagingFile, file.Receive()) ||
      !file.Get()) {
    ZORV_LOG(ExtractorLog(), zorv::log::kError)
        << "Failed to create file on disk during extraction: " << staging;
    GetExtractorReports().reportErrorCode(51, staging);
    Throw(51, {{"file", staging}});
  }
  // A close that fails may have lost buffered bytes: that is a failed write.
  if ((size > 0 && !TFileWriteFile(file.Get(), member.Get(), size)) || !file.Close()) {
    GetExtractorReports().reportErrorCode(52, staging);
    Throw(52, {{"file", staging}});
  }
  ++filesExtracted_;
}

void Extractor::CreateStagingFolder(const std::string& name) {
  std::string staging;
  if (!StagingPath(name, &staging)) {
    ZORV_LOG(ExtractorLog(), zorv::log::kError)
        << "Refused unsafe archive member name. directory=" << name;
    GetExtractorReports().reportErrorCode(53, name);
    Throw(53);
  }
  if (!Korvath::File::CreateDirectory(staging.c_str(), true) && !IsFolder(staging)) {
    ZORV_LOG(ExtractorLog(), zorv::log::kError)
        << "Failed to create temporary directory. relativePath=" << name << " tempPath=" << staging;
    GetExtractorReports().reportErrorCode(50, staging);
    Throw(50, {{"directory", staging}});
  }
}

void Extractor::CreateParentFolder(const std::string& path) {
  const std::string folder = FolderOf(path);
  if (!Korvath::File::CreateDirectory(folder.c_str(), true) && !IsFolder(folder)) {
    ZORV_LOG(ExtractorLog(), zorv::log::kError)
        << "Failed to create parent directory. fullPath=" << path << " directory=" << folder;
    GetExtractorReports().reportErrorCode(50, folder);
    Throw(50, {{"directory", folder}});
  }
}

void Extractor::Commit() {
  std::vector<Entry> entries;
  // 1: the entries about to be replaced become trash.
  bool ok = ListEntries(destination_, &entries);
  std::set<std::string> names;
  for (const Entry& e : entries) names.insert(Lower(e.name));
  for (size_t i = 0; ok && i < entries.size(); ++i) {
    const std::string& x = entries[i].name;
    if (HasSuffix(x, kTempSuffix) || !names.count(Lower(x) + kTempSuffix)) continue;
    // A link is removed rather than renamed: some file systems move what a
    // link points to instead of the link.
    if (entries[i].isLink)
      ok = RemoveEntry(Join(destination_, x), entries[i]);
    else
      ok = Korvath::File::Move(Join(destination_, x).c_str(),
                               Join(destination_, x + kTrashSuffix).c_str());
  }
  if (!ok) {
    GetExtractorReports().reportError("Rename Conflicting Files Failure", destination_);
    Throw(55);
  }
  // 2: the staged entries take their final names.
  ok = ListEntries(destination_, &entries);
  for (size_t i = 0; ok && i < entries.size(); ++i) {
    const std::string& t = entries[i].name;
    // Staging entries are never links; the leftover check refuses to stage
    // beside one.
    if (!HasSuffix(t, kTempSuffix) || entries[i].isLink) continue;
    const std::string final = WithoutSuffix(t, kTempSuffix);
    ok = Korvath::File::Move(Join(destination_, t).c_str(), Join(destination_, final).c_str());
    if (ok) committed_.insert(Lower(final));
  }
  if (!ok) {
    GetExtractorReports().reportError("Rename Temp Files Failure", destination_);
    Throw(55);
  }
  // 3: the trash goes; an entry just committed keeps its name even when that
  // name ends in ".trash". What cannot be deleted now goes with the next run.
  if (!ListEntries(destination_, &entries)) return;
  for (const Entry& e : entries) {
    if (!HasSuffix(e.name, kTrashSuffix) || committed_.count(Lower(e.name))) continue;
    if (!RemoveEntry(Join(destination_, e.name), e)) break;
  }
}

void Extractor::RollBack() {
  std::vector<Entry> entries;
  if (ListEntries(destination_, &entries)) {
    for (const Entry& e : entries) {
      if (!HasSuffix(e.name, kTrashSuffix) || e.isLink || committed_.count(Lower(e.name))) continue;
      const std::string live = WithoutSuffix(e.name, kTrashSuffix);
      const std::string livePath = Join(destination_, live);
      // A new entry committed in place of the old one steps back to staging.
      if (committed_.count(Lower(live)) && Exists(livePath) &&
          !Korvath::File::Move(livePath.c_str(), (livePath + kTempSuffix).c_str()))
        continue;
      Korvath::File::Move(Join(destination_, e.name).c_str(), livePath.c_str());
    }
  }
  RemoveLeftovers(false);
}

bool Extractor::RemoveLeftovers(bool trash) {
  // A destination that does not exist yet holds nothing; staging creates it.
  if (!Exists(destination_)) return true;
  std::vector<Entry> entries;
  if (!ListEntries(destination_, &entries)) return false;
  bool removed = true;
  for (const Entry& e : entries)
    if (HasSuffix(e.name, kTempSuffix) && !RemoveEntry(Join(destination_, e.name), e))
      removed = false;
  if (!trash) return removed;
  for (const Entry& e : entries) {
    if (!HasSuffix(e.name, kTrashSuffix)) continue;
    const std::string path = Join(destination_, e.name);
    // Trash without its live entry is what a commit cut short left of the
    // old install: it goes back rather than away.
    const std::string live = Join(destination_, WithoutSuffix(e.name, kTrashSuffix));
    if (!e.isLink && !Exists(live) && Korvath::File::Move(path.c_str(), live.c_str())) continue;
    RemoveEntry(path, e);
  }
  return removed;
}

bool Extractor::MatchesArchive(const std::string& name) {
  char path[kStagingPathSize];
  if (!System_TFile::JoinMemberPath(destination_.c_str(), name.c_str(), path, sizeof path))
    return false;
  uint8_t digest[Korvath::Hash::MD5::kDigestSize] = {};
  uint32_t diskSize = 0;
  if (IsFile(path)) {
    LoadedMember disk;
    if (TFileLoadFile(path, disk.Receive(), 0, &diskSize, 0, kDiskFileOnly))
      Korvath::Hash::MD5::Digest(digest, disk.Get(), diskSize);
  }
  static const uint8_t kZero[Korvath::Hash::MD5::kDigestSize] = {};
  if (std::memcmp(digest, kZero, sizeof digest) == 0) return false;
  FileHolder member;
  if (!TFileOpenFile(name.c_str(), 0, archive_, member.Receive()) || !member.Get()) return false;
  const System_TFile::BlockEntry& entry = member.Get()->record()->entry;
  return TFileGetFileSize(member.Get()) == diskSize &&
         std::memcmp(entry.md5, kZero, sizeof kZero) != 0 &&
         std::memcmp(entry.md5, digest, sizeof digest) == 0;
}

bool Extractor::Verify(Korvath::Tavrak::Enumerator* enumerator) {
  if (!enumerator) return false;
  char name[kEnumeratorNameSize];
  while (!controller_.IsQuitRequested()) {
    const int32_t result = enumerator->Next(name, sizeof name);
    switch (result) {
      case Korvath::Tavrak::kEnumEnd:
        return true;
      case Korvath::Tavrak::kEnumMember:
        if (!MatchesArchive(name)) {
          GetExtractorReports().reportError("Verify File failure", name);
          return false;
        }
        break;
      case Korvath::Tavrak::kEnumFolder: {
        char path[kStagingPathSize];
        if (!System_TFile::JoinMemberPath(destination_.c_str(), name, path, sizeof path) ||
            !IsFolder(path)) {
          GetExtractorReports().reportError("No Directory Found", name);
          return false;
        }
        break;
      }
      case 1:
      case 4:
      case 5:
      case 6:
        ZORV_LOG(ExtractorLog(), zorv::log::kError)
            << "Error while enumerating archive: " << result;
        return false;
      default:
        break;
    }
  }
  return true;
}

}  // namespace Bootstrapper
