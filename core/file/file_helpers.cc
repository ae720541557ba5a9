// Operations built on the front ends.
#include <string.h>

#include <string>
#include <vector>

#include "core/file/file.h"
#include "core/memory/memory.h"
#include "core/string/format.h"
#include "core/string/path.h"
#include "core/string/string.h"

namespace Korvath {
namespace File {

// Combines the front ends into whole-file reads, parent creation, tree removal and one-level
// enumeration. The walks pass their state through the context pointer of ForEachEntry, and the
// visitor casts it back. Removal recurses from inside the visitor, so a directory is emptied
// before it is removed itself, and failures gather in one RemoveWalk instead of ending the walk.
// Enumeration holds directory names back until the listing is over.
char* ReadWholeStream(StreamRecord* stream, uint32_t* length) {
  if (length) *length = 0;
  FileInfo info = {};
  if (!CopyStreamInfo(stream, &info)) return nullptr;
  // Checked before size + 1 is computed in 32 bits.
  if (info.size == 0 || info.size >= 0xFFFFFFFFull) return nullptr;
  uint32_t size = static_cast<uint32_t>(info.size);
  char* buffer = static_cast<char*>(Memory::AllocateEx(uint64_t(size) + 1, 0, "ReadWholeStream"));
  if (!buffer) return nullptr;
  uint32_t count = size;
  // A file that shrank after the size query reads short and fails here, so no buffer with unread
  // bytes gets out.
  if (!ReadAtExact(stream, buffer, 0, &count)) {
    Memory::Free(buffer);
    return nullptr;
  }
  buffer[size] = 0;
  if (length) *length = size;
  return buffer;
}

bool ReadWholeFile(const std::string& path, std::string* text) {
  StreamRecord* stream = nullptr;
  if (!Open(path.c_str(), OPEN_READ | OPEN_SHARE_READ | OPEN_MUST_EXIST, &stream)) return false;
  uint32_t length = 0;
  char* data = ReadWholeStream(stream, &length);
  // Must come before Close, which frees the record that the returned pointer can lead into.
  const FileInfo* info = GetStreamInfo(stream);
  const bool empty = info && info->size == 0;
  Close(stream);
  if (!data) {
    text->clear();
    return empty;
  }
  text->assign(data, length);
  Memory::Free(data);
  return true;
}

bool CreateParentDirectory(const char* path, bool shared) {
  char directory[kPathBufferSize];
  if (!Path::Split(path, directory, sizeof(directory), nullptr, 0)) return false;
  if (!directory[0]) return true;
  LayerRef disk = AcquireBelowStreaming();
  if (GetFileTypeOnStack(disk, directory) == FILE_TYPE_DIRECTORY) return true;
  if (CreateDirectory(directory, shared)) return true;
  // Someone else may have made it meanwhile; a file in the way is a failure.
  return GetFileTypeOnStack(disk, directory) == FILE_TYPE_DIRECTORY;
}

namespace {

struct RemoveWalk {
  bool ok = true;
};

// Leaves recursive at its default, so a directory must already be empty when its turn comes.
bool RemoveOne(const char* path, uint32_t operation) {
  Request request;
  request.operation = operation;
  request.info = &request.ownInfo;
  request.path = path;
  return Dispatch(AcquireStack(), &request);
}

// A junction or symbolic link goes as a link (a directory link as a
// directory, a file link as a file); its target is never entered.
bool RemoveLink(const char* path, bool isDirectory) {
  return RemoveOne(path, isDirectory ? OP_REMOVE_DIRECTORY : OP_DELETE);
}

bool ListForRemoval(const char* directory, RemoveWalk* walk);

bool VisitForRemoval(const EntryVisit& visit) {
  RemoveWalk* walk = static_cast<RemoveWalk*>(visit.context);
  char path[kPathBufferSize];
  // A directory to be entered gets a trailing '/', since its entries are appended directly: under
  // C:/t/ the entry a becomes C:/t/a/. A link gets none and is named as itself.
  const char* format = (visit.isDirectory && !visit.isReparsePoint) ? "%s%s/" : "%s%s";
  if (String::Format(path, sizeof(path), format, visit.directory, visit.name) >=
      static_cast<int>(sizeof(path)) - 1) {
    walk->ok = false;  // a longer path would name another file
    return true;
  }
  // Comes before the isDirectory test because a directory link has both bits; the other order
  // would list its target and delete what is there.
  if (visit.isReparsePoint) {
    if (!RemoveLink(path, visit.isDirectory != 0)) walk->ok = false;
  } else if (visit.isDirectory) {
    if (!ListForRemoval(path, walk) || !RemoveOne(path, OP_REMOVE_DIRECTORY)) walk->ok = false;
  } else if (!RemoveOne(path, OP_DELETE)) {
    walk->ok = false;
  }
  // Also true after a failure, so that the listing goes on to the remaining entries.
  return true;
}

bool ListForRemoval(const char* directory, RemoveWalk* walk) {
  return ForEachEntry(directory, walk, &VisitForRemoval);
}

}  // namespace

bool RemoveDirectoryRecursive(const char* path) {
  FileInfo info = {};
  if (!path || !GetFileInfo(path, &info) || info.type != FILE_TYPE_DIRECTORY) return false;
  // A link in place of the directory goes as a link.
  if (info.attributes & ATTRIBUTE_REPARSE_POINT) return RemoveLink(path, true);
  char directory[kPathBufferSize];
  // A copy shorter than the path was cut and would name another directory.
  if (String::Copy(directory, path, sizeof(directory)) < String::Length(path) ||
      !Path::AddTrailingSeparator(directory, sizeof(directory), 0)) {
    return false;
  }
  RemoveWalk walk;
  const bool listed = ListForRemoval(directory, &walk);
  // walk.ok holds the failures that the visitor hid from the listing by returning true.
  if (!listed || !walk.ok) return false;
  return RemoveOne(directory, OP_REMOVE_DIRECTORY);
}

namespace {

struct Enumeration {
  void* context;
  EntryCallback callback;
  struct Directory {
    std::string name;
    uint8_t isReparsePoint;
  };
  std::vector<Directory> directories;
};

bool VisitForEnumeration(const EntryVisit& visit) {
  Enumeration* enumeration = static_cast<Enumeration*>(visit.context);
  if (visit.isDirectory) {
    enumeration->directories.push_back({visit.name, visit.isReparsePoint});
    return true;
  }
  // The copy carries the caller's own context, since visit's points at the Enumeration.
  EntryVisit forwarded = visit;
  forwarded.context = enumeration->context;
  return enumeration->callback(forwarded);
}

}  // namespace

bool EnumerateDirectory(const char* directory, void* context, EntryCallback callback) {
  if (!callback) return false;
  Enumeration enumeration{context, callback, {}};
  // A false from the callback on a file ends here too, before any directory is reported.
  if (!ForEachEntry(directory, &enumeration, &VisitForEnumeration)) return false;
  for (const Enumeration::Directory& entry : enumeration.directories) {
    EntryVisit visit = {};
    visit.directory = directory;
    visit.name = entry.name.c_str();
    visit.context = context;
    visit.isDirectory = 1;
    visit.isReparsePoint = entry.isReparsePoint;
    if (!callback(visit)) return false;
  }
  return true;
}

}  // namespace File
}  // namespace Korvath
