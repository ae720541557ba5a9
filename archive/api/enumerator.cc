/*
 * Lists the names of an archive or of a folder on disk, one result per Next call.
 * TFileOpenArchiveEnumerator resolves the archive, replaces a view by its parent, picks the
 * enumerator class and hands it out once Start has succeeded. The two classes for archive files
 * pass known names through Examine, which derives folders from the names and uses a set of
 * returned folders to report none twice. The disk class works through queues of files and folders
 * instead. The enumerator owns the archive reference from construction on, so deleting it is what
 * gives the reference back.
 */
#include "archive/api/enumerator.h"

#include <algorithm>
#include <cstring>

#include "archive/api/tfile.h"
#include "archive/base/error.h"
#include "archive/special/listfile.h"
#include "core/file/file.h"
#include "core/string/string.h"
#include "core/lock/lock.h"

namespace Korvath {
namespace Tavrak {
namespace {

// Folds ASCII letters and leaves other bytes as they are, so folders that differ just in ASCII
// case count as one.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// "units/human" becomes "units\human\", and "units\" stays as it is. Null and empty both give an
// empty prefix, which means the whole archive.
std::string FolderPrefix(const char* subFolder) {
  std::string prefix = subFolder ? subFolder : "";
  for (char& c : prefix)
    if (c == '/') c = '\\';
  if (!prefix.empty() && prefix.back() != '\\') prefix += '\\';
  return prefix;
}

// `size` includes the terminator: "abc" needs 4 bytes. When the text does not fit, the buffer is
// left unwritten.
int32_t Emit(const char* text, char* buffer, uint32_t size, int32_t status) {
  const size_t length = std::strlen(text);
  if (length + 1 > size) return kEnumBufferTooSmall;
  std::memcpy(buffer, text, length + 1);
  return status;
}

}  // namespace

Enumerator::Enumerator(uint32_t flags, System_TFile::ArchiveRecord* record)
    : flags_(flags), record_(record) {}

Enumerator::~Enumerator() {
  if (record_) System_TFile::ArchiveRecord::Release(record_);
}

// The default refuses to rewind; the disk listing keeps it, because its queues are used up as it
// goes.
bool Enumerator::Rewind(const char*) { return false; }

void Enumerator::SetPrefix(const char* subFolder) { prefix_ = FolderPrefix(subFolder); }

TVKEnumerator::TVKEnumerator(uint32_t flags, System_TFile::ArchiveRecord* record,
                             const char* subFolder)
    : Enumerator(flags, record) {
  SetPrefix(subFolder);
  // The listed folder itself is never a result. At the top that is the
  // empty folder, so that the first level of folders is reported.
  MarkReturned(prefix_.empty() ? std::string() : prefix_.substr(0, prefix_.size() - 1));
}

// Runs before the base destructor drops the archive reference, so the record is still held while
// its listfile is released.
TVKEnumerator::~TVKEnumerator() {
  if (acquired_) System_TFile::ReleaseListfile(record_);
}

bool TVKEnumerator::Start() {
  Korvath::Lock::ScopedSection lock(&record_->lock);
  startResult_ = System_TFile::AcquireListfile(record_);
  // Set whatever the result was, so the destructor releases the listfile even when Start reports
  // failure.
  acquired_ = true;
  cursor_ = 0;
  return startResult_ != 0;
}

// Goes back to the first name but keeps the set of returned folders, so files are listed again and
// folders already reported are not. Marking `folder` lets Examine report folders below it even if
// it was never a result itself.
bool TVKEnumerator::Rewind(const char* folder) {
  cursor_ = 0;
  std::string f = prefix_ + (folder ? folder : "");
  for (char& c : f)
    if (c == '/') c = '\\';
  while (!f.empty() && f.back() == '\\') f.pop_back();
  MarkReturned(f);
  return true;
}

void TVKEnumerator::MarkReturned(const std::string& folder) { returned_.insert(Lower(folder)); }

bool TVKEnumerator::WasReturned(const std::string& folder) const {
  return returned_.count(Lower(folder)) != 0;
}

// An entry that cannot be read counts as not deleted, so its name is listed as an ordinary member.
bool TVKEnumerator::IsDeleted(int32_t blockIndex) const {
  System_TFile::BlockEntry entry;
  return System_TFile::ReadBlockEntry(record_, blockIndex, &entry) &&
         (entry.flags & System_TFile::kFlagDeleteMarker);
}

int32_t TVKEnumerator::Examine(const char* name, int32_t blockIndex, char* buffer, uint32_t size,
                               bool* again) {
  *again = false;
  // Names without a block index and names outside the prefix give no result. The length test keeps
  // `rest` inside the name.
  if (blockIndex == -1 || !Korvath::String::EqualNoCaseN(name, prefix_.c_str(), prefix_.size()) ||
      std::strlen(name) < prefix_.size())
    return -1;
  const char* rest = name + prefix_.size();
  // One name can give several results. With nothing but the top folder returned and a recursive
  // listing, "a\b\c.txt" gives "a", then "a\b", and on the third pass, when its folder is already
  // returned, the file itself.
  if (flags_ & kEnumFolders) {
    // From the deepest folder upward to one already returned; the folder
    // just below that one is the result.
    std::string path = name;
    const size_t last = path.find_last_of('\\');
    std::string folder = last == std::string::npos ? std::string() : path.substr(0, last);
    std::string below;
    bool met = false;
    // Stops above the listed folder: with prefix "units\" (6 characters) "units" (5) is still
    // looked at, anything shorter is not.
    while (folder.size() + 1 >= prefix_.size()) {
      if (WasReturned(folder)) {
        met = true;
        break;
      }
      below = folder;
      const size_t up = folder.find_last_of('\\');
      folder = up == std::string::npos ? std::string() : folder.substr(0, up);
      // The top folder has no parent to climb to. Without this exit an empty prefix would keep the
      // loop condition true forever.
      if (up == std::string::npos) {
        met = WasReturned(folder);
        break;
      }
    }
    if (met && !below.empty()) {
      // Marked before the recursion test below, so a folder too deep for a flat listing is passed
      // over once. Otherwise `again` would bring the same folder back without end.
      MarkReturned(below);
      *again = true;
      const char* relative = below.c_str() + prefix_.size();
      if (!(flags_ & kEnumRecursive) && std::strchr(relative, '\\')) return -1;
      return Emit(relative, buffer, size, kEnumFolder);
    }
  }
  // Reached when the name has no new folder left to give. A flat listing takes just names without
  // a further '\' after the prefix.
  if ((flags_ & (kEnumFiles | kEnumDeleted)) &&
      ((flags_ & kEnumRecursive) || !std::strchr(rest, '\\'))) {
    if (!IsDeleted(blockIndex)) {
      if (flags_ & kEnumFiles) return Emit(rest, buffer, size, kEnumMember);
    } else if (flags_ & kEnumDeleted) {
      return Emit(rest, buffer, size, kEnumDeletedMember);
    }
  }
  return -1;
}

int32_t TVKEnumerator::Next(char* buffer, uint32_t size) {
  // Creates may add names meanwhile: the list is read under the lock.
  Korvath::Lock::ScopedSection lock(&record_->lock);
  // The position is an index, not an iterator, so it stays valid when the list grows between
  // calls, and names appended later are still reached.
  const std::vector<System_TFile::KnownName>& list = record_->knownNames.list;
  while (cursor_ < list.size()) {
    bool again = false;
    const int32_t status =
        Examine(list[cursor_].name, list[cursor_].blockIndex, buffer, size, &again);
    if (!again) ++cursor_;
    // Moving to the end makes every later call report the end, unless the listing is rewound.
    if (status == kEnumBufferTooSmall) cursor_ = list.size();
    if (status >= 0) return status;
  }
  return kEnumEnd;
}

TVKEnumeratorBlockOrder::TVKEnumeratorBlockOrder(uint32_t flags,
                                                 System_TFile::ArchiveRecord* record,
                                                 const char* subFolder)
    : TVKEnumerator(flags, record, subFolder) {}

bool TVKEnumeratorBlockOrder::Start() {
  Korvath::Lock::ScopedSection lock(&record_->lock);
  // Takes the same lock again, so the lock must be re-entrant. The result is not checked here: it
  // stays in startResult_ and decides the final status in Next.
  TVKEnumerator::Start();
  entries_.clear();
  for (const System_TFile::KnownName& k : record_->knownNames.list)
    if (k.blockIndex != -1) entries_.push_back({k.blockIndex, k.name});
  // Stable, so names that share a block keep their list order: blocks 7, 2, 7 come out as 2, 7, 7
  // with the two sevens in their old order.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const std::pair<int32_t, const char*>& a,
                      const std::pair<int32_t, const char*>& b) { return a.first < b.first; });
  return true;
}

// Walks the entries copied by Start, so names added to the archive since then do not appear. The
// entries hold pointers to the names, not copies of the text.
int32_t TVKEnumeratorBlockOrder::Next(char* buffer, uint32_t size) {
  while (cursor_ < entries_.size()) {
    bool again = false;
    const int32_t status =
        Examine(entries_[cursor_].second, entries_[cursor_].first, buffer, size, &again);
    if (!again) ++cursor_;
    if (status == kEnumBufferTooSmall) cursor_ = entries_.size();
    if (status >= 0) return status;
  }
  return startResult_ ? kEnumEnd : kEnumEndIncomplete;
}

OnDiskEnumerator::OnDiskEnumerator(uint32_t flags, System_TFile::ArchiveRecord* record,
                                   const char* folder)
    : Enumerator(flags, record) {
  prefix_ = FolderPrefix(folder);
}

// Appends the direct children of one folder to the queues, as paths after the prefix: `relative`
// "units\" and entry "a.txt" give "units\a.txt". The visitor captures nothing, so it gets both the
// object and the path through the context.
bool OnDiskEnumerator::Queue(const std::string& relative) {
  struct Context {
    OnDiskEnumerator* self;
    const std::string* relative;
  } context{this, &relative};
  const std::string folder = prefix_ + relative;
  return Korvath::File::EnumerateDirectory(folder.c_str(), &context,
                                           [](const Korvath::File::EntryVisit& visit) {
                                             auto* c = static_cast<Context*>(visit.context);
                                             std::string path = *c->relative + visit.name;
                                             if (visit.isDirectory)
                                               c->self->folders_.push_back(path);
                                             else
                                               c->self->files_.push_back(path);
                                             return true;
                                           });
}

bool OnDiskEnumerator::Start() {
  if (!Korvath::File::IsDirectory(prefix_.c_str())) return false;
  return Queue(std::string());
}

// Queued files go out before the next folder is opened. With a.txt, x and y at the top, a
// recursive listing gives a.txt, x, the files of x, y, the files of y, and then the folders inside
// x.
int32_t OnDiskEnumerator::Next(char* buffer, uint32_t size) {
  for (;;) {
    if (!files_.empty()) {
      std::string file = files_.front();
      files_.pop_front();
      if (!(flags_ & kEnumFiles)) continue;
      const int32_t status = Emit(file.c_str(), buffer, size, kEnumMember);
      // With both queues empty the next call reports the end.
      if (status == kEnumBufferTooSmall) files_.clear(), folders_.clear();
      return status;
    }
    if (folders_.empty()) return kEnumEnd;
    std::string folder = folders_.front();
    folders_.pop_front();
    // Opened even when folders are not wanted as results, since their files may be. The result is
    // ignored, so a folder that cannot be listed does not end the listing.
    if (flags_ & kEnumRecursive) Queue(folder + "\\");
    if (!(flags_ & kEnumFolders)) continue;
    const int32_t status = Emit(folder.c_str(), buffer, size, kEnumFolder);
    if (status == kEnumBufferTooSmall) files_.clear(), folders_.clear();
    return status;
  }
}

}  // namespace Tavrak
}  // namespace Korvath

using namespace Korvath::Tavrak;

bool TFileOpenArchiveEnumerator(const char* subFolder, uint32_t flags,
                                System_TFile::HTARCHIVE archive, Enumerator** out) {
  *out = nullptr;
  System_TFile::ArchiveRecord* record = System_TFile::GetArchivePtr(true, archive);
  if (!record) return false;
  // Built before a view is swapped for its parent below, because the prefix belongs to the view.
  std::string joined = std::string(record->prefix) + (subFolder ? subFolder : "");
  if (joined.size() > 1024) {
    System_TFile::ArchiveRecord::Release(record);
    RecordError(kErrorInvalidParameter,
                "TFileOpenArchiveEnumerator- TFILE_ERROR_INVALID_PARAMETER");
    return false;
  }
  if (record->parent) {
    // The parent's reference is taken before the view's is released, so the parent handle is read
    // from a record that is still held.
    System_TFile::ArchiveRecord* parent = System_TFile::GetArchivePtr(true, record->parent);
    System_TFile::ArchiveRecord::Release(record);
    if (!parent) return false;
    record = parent;
  }
  // Asking for deleted members alone is refused; files or folders must be asked for too.
  if (!(flags & (kEnumFiles | kEnumFolders))) {
    System_TFile::ArchiveRecord::Release(record);
    RecordError(kErrorInvalidParameter,
                "TFileOpenArchiveEnumerator- TFILE_ERROR_INVALID_PARAMETER");
    return false;
  }
  Enumerator* e;
  // An archive without a file is a folder on disk, where the block order flag has no effect.
  if (!record->file)
    e = new OnDiskEnumerator(flags, record, joined.c_str());
  else if (flags & kEnumBlockOrder)
    e = new TVKEnumeratorBlockOrder(flags, record, joined.c_str());
  else
    e = new TVKEnumerator(flags, record, joined.c_str());
  if (!e->Start()) {
    // The enumerator already owns the reference, so deleting it releases the record as well.
    delete e;
    return false;
  }
  *out = e;
  return true;
}

bool TFileCloseArchiveEnumerator(Enumerator* enumerator) {
  delete enumerator;
  return true;
}
