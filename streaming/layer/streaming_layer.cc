/*
 * Serves file operations for paths the manifest lists and hands other paths to the layer below. An
 * open turns the path into a file id and looks it up in a registry: a record found there is
 * shared, otherwise a new one is built whose extension refers to a storage unit with a partial
 * file and two sources. Positioned reads go to that unit, and the last close writes pending data
 * and frees the record. Handlers know a streamed record by its extension link. Records are
 * registered, counted and freed under the registry's lock.
 */
#include "streaming/layer/streaming_layer.h"

#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "core/file/inode.h"
#include "core/file/thread_error_state.h"
#include "core/memory/memory.h"
#include "core/string/string.h"
#include "core/lock/lock.h"
#include "streaming/api/streaming.h"
#include "streaming/manifest/manifest_info.h"
#include "streaming/partial/partial_file.h"
#include "streaming/partial/split_partial_file.h"

namespace FileStack_Streaming {

using namespace Korvath;
using File::LayerRef;
using File::Request;
using File::StreamRecord;

namespace {

// Selects the split form of the backing store.
constexpr uint32_t kSplitPartialFlag = 0x8000;

// Every open streamed file by its file id.
struct OpenFileRegistry {
  Lock::CriticalSection lock;
  std::map<int32_t, StreamRecord*> records;
};

Lock::OnceFlag g_registryOnce;
OpenFileRegistry* g_registry = nullptr;

void CreateRegistry(void*) { g_registry = new OpenFileRegistry(); }

// Kept for the life of the process: a shutdown empties it.
OpenFileRegistry& Registry() {
  Lock::CallOnce(&g_registryOnce, &CreateRegistry, nullptr);
  return *g_registry;
}

// The manifest's file of `path`, while streaming is on.
const Streaming::Manifests::FileItem* ListedFile(const char* path) {
  if (!path || !Streaming::IsStreamingInitialized()) return nullptr;
  // Letter case and slash style do not change the id: the tests open "agent\SetupWin.tvk" and
  // "AGENT/setupwin.tvk" and get one record. An id of 0 counts as not listed.
  const uint32_t id = Inode::GetInode(path);
  if (id == 0) return nullptr;
  return Streaming::GetManifestInfo()->FindFile(id);
}

// The path is stored inside the record's own allocation, so one Memory::Free releases both. Null
// means memory ran out, and HandleOpen then tries the layer below.
StreamRecord* NewStreamRecord(const char* path) {
  const size_t length = String::Length(path);
  auto* record = static_cast<StreamRecord*>(
      Memory::AllocateEx(File::StreamRecordSize(length), Memory::FLAG_ZERO, "StreamRecord"));
  if (!record) return nullptr;
  memcpy(record->inlinePath, path, length + 1);
  record->path = record->inlinePath;
  // Operations that reach the disk layers with this record fail cleanly.
  record->handle = File::kInvalidHandle;
  return record;
}

void FreeRecord(StreamRecord* record, StreamExtension* extension) {
  if (extension) {
    // What was fetched for the file is written before its unit may go.
    if (Storage::StorageUnit* unit = extension->storage.Get()) unit->DrainPending();
    // The record's streaming link lives inside the extension, so the record must not be used as a
    // stream between this delete and its own release.
    delete extension;
  }
  Memory::Free(record);
}

// Attaches a backing store and sources to the unit of a new record and
// makes the record describe the manifest's file.
bool StreamingOpen(const LayerRef& below, StreamRecord* record, StreamExtension* extension,
                   const Streaming::Manifests::FileItem& file, uint32_t openFlags) {
  Storage::StorageUnit* unit = extension->storage.Get();
  const uint64_t size = static_cast<uint64_t>(file.size);
  Storage::PartialFileBase* store = unit->backingStore;
  // A unit that already has a store for the same path, size and version keeps it. Its pending
  // chunks are written before the sources are replaced below.
  if (store && store->Matches(file.localPath.c_str(), size, file.fileVersion)) {
    unit->DrainPending();
  } else {
    // The open flags pick the form: 0x1005, as the tests pass, lacks the 0x8000 bit and so gets
    // the single partial file.
    if (openFlags & kSplitPartialFlag)
      store = Storage::OpenSplitPartialFile(below, file.localPath.c_str(), size, file.fileVersion);
    else
      store = Storage::OpenPartialFile(below, file.localPath.c_str(), size, file.fileVersion);
    // The unit's slots hold chunks of its own size only.
    if (store && store->GetChunkSize() != unit->chunkSize) {
      // The unit has not been given this store yet, so it is freed here, and the null leads into
      // the error branch below.
      delete store;
      store = nullptr;
    }
    if (!store) {
      File::PushErrorRecord(0,
                            "FileStack_Streaming::StreamingOpen - Unable to open the storage file",
                            File::ERROR_SOURCE_STREAMING);
      return false;
    }
  }
  // No step from here on returns false, so a failed open leaves the record without a link and its
  // info untouched.
  unit->ReplaceStores(size, store, new Storage::CacheSource(),
                      new Storage::HttpSource(extension->id, size));
  extension->openCount = 0;
  extension->link.attached = extension;
  record->streamingLink = &extension->link;
  record->openFlags = openFlags;
  extension->savedInfo = record->info;
  File::FileInfo& info = record->info;
  // Clearing first leaves the fields not set below at zero. The size is the manifest's, since the
  // partial file on disk is longer.
  info = File::FileInfo();
  info.name = record->path;
  info.size = size;
  info.attributes = File::ATTRIBUTE_FILE;
  info.type = File::FILE_TYPE_FILE;
  info.isFile = 1;
  record->infoValid = 1;
  return true;
}

bool HandleOpen(const LayerRef& layer, Request* request) {
  const Streaming::Manifests::FileItem* file = ListedFile(request->path);
  if (!file) return File::PassDown(layer, request);
  const int32_t id = static_cast<int32_t>(Inode::GetInode(request->path));
  OpenFileRegistry& registry = Registry();
  // Held from the lookup to the insertion, so two threads opening one path cannot each build a
  // record. A slow open therefore also holds up opens and closes of other streamed files.
  Lock::ScopedSection hold(registry.lock);
  StreamRecord* given = request->stream;
  auto found = registry.records.find(id);
  if (found != registry.records.end()) {
    ++ExtensionOf(found->second)->openCount;
    // A record handed in belongs to the stream; the shared one replaces it.
    if (given && given != found->second) Memory::Free(given);
    request->stream = found->second;
    return true;
  }
  StreamRecord* record = NewStreamRecord(request->path);
  if (!record) return File::PassDown(layer, request);
  auto* extension = new StreamExtension(id);
  // On failure request->stream still holds the record handed in, because that one is freed and
  // replaced only after success.
  if (!extension->storage ||
      !StreamingOpen(layer->next, record, extension, *file, request->openFlags)) {
    FreeRecord(record, extension);
    return false;
  }
  registry.records[id] = record;
  extension->openCount = 1;
  if (given) Memory::Free(given);
  request->stream = record;
  return true;
}

bool HandleClose(const LayerRef& layer, Request* request) {
  StreamExtension* extension = ExtensionOf(request->stream);
  if (!extension || !extension->storage) return File::PassDown(layer, request);
  OpenFileRegistry& registry = Registry();
  Lock::ScopedSection hold(registry.lock);
  // Each close takes back one open: after two opens the first close goes from 2 to 1 and leaves
  // the record alone, the second reaches 0 and frees it.
  if (--extension->openCount > 0) return true;
  auto found = registry.records.find(extension->id);
  if (found != registry.records.end() && found->second == request->stream)
    registry.records.erase(found);
  // Still under the lock, so a new open of the same file waits until pending data is written and
  // then builds a fresh record.
  FreeRecord(request->stream, extension);
  request->stream = nullptr;
  return true;
}

bool HandleRead(const LayerRef& layer, Request* request) {
  if (!ExtensionOf(request->stream)) return File::PassDown(layer, request);
  // Only positioned reads are served.
  File::SetErrorCode(File::FILE_ERROR_NOT_SUPPORTED);
  return false;
}

bool HandleReadAt(const LayerRef& layer, Request* request) {
  Storage::StorageUnit* unit = UnitOf(request->stream);
  if (!unit) return File::PassDown(layer, request);
  // FetchData takes the wanted count and writes back what it delivered: 100 bytes asked at offset
  // 39,960 of a 40,000-byte file come back as 40.
  uint64_t count = request->count;
  if (!unit->FetchData(request->offset, &count, request->buffer)) {
    // Only a read that starts at or past the end gets the end-of-file code; for other failures
    // this handler sets none.
    if (request->offset >= unit->totalSize) File::SetErrorCode(File::FILE_ERROR_END_OF_FILE);
    return false;
  }
  request->count = static_cast<uint32_t>(count);
  return true;
}

bool HandleWriteAt(const LayerRef& layer, Request* request) {
  if (!ExtensionOf(request->stream)) return File::PassDown(layer, request);
  File::SetErrorCode(File::FILE_ERROR_NOT_SUPPORTED);
  return false;
}

bool HandleFlush(const LayerRef& layer, Request* request) {
  // A streamed file has nothing to flush here; a disk file's flush must
  // still reach the disk.
  if (ExtensionOf(request->stream)) return true;
  return File::PassDown(layer, request);
}

bool HandleGetFileInfo(const LayerRef& layer, Request* request) {
  if (request->stream) {
    StreamExtension* extension = ExtensionOf(request->stream);
    if (!extension) return File::PassDown(layer, request);
    // The size is read anew from the current manifest on each call. With streaming off, or the
    // file no longer listed, the size from before stays.
    if (Streaming::IsStreamingInitialized()) {
      if (const auto* file =
              Streaming::GetManifestInfo()->FindFile(static_cast<uint32_t>(extension->id)))
        request->stream->info.size = static_cast<uint64_t>(file->size);
    }
    request->info = &request->stream->info;
    return true;
  }
  if (!request->path) return true;
  const Streaming::Manifests::FileItem* file = ListedFile(request->path);
  if (!file) return File::PassDown(layer, request);
  File::FileInfo info = File::FileInfo();
  info.size = static_cast<uint64_t>(file->size);
  info.attributes = File::ATTRIBUTE_FILE;
  info.type = file->size <= 0 ? File::FILE_TYPE_DIRECTORY : File::FILE_TYPE_FILE;
  info.isFile = 1;
  // A partial file at the path knows the times; its length is not the
  // file's size.
  Request below = *request;
  // The copied request still points where the caller's does. Aiming it at its own buffer keeps the
  // disk's answer, with the partial file's length, out of the caller's result.
  below.info = &below.ownInfo;
  if (File::PassDown(layer, &below) && below.info) {
    info.creationTime = below.info->creationTime;
    info.lastWriteTime = below.info->lastWriteTime;
    info.lastAccessTime = below.info->lastAccessTime;
  }
  request->ownInfo = info;
  request->info = &request->ownInfo;
  return true;
}

bool HandleGetFileType(const LayerRef& layer, Request* request) {
  if (!request->path) {
    request->ownInfo.type = File::FILE_TYPE_MISSING;
    request->info = &request->ownInfo;
    return true;
  }
  const Streaming::Manifests::FileItem* file = ListedFile(request->path);
  if (!file) return File::PassDown(layer, request);
  request->ownInfo.type = file->size != 0 ? File::FILE_TYPE_FILE : File::FILE_TYPE_DIRECTORY;
  request->info = &request->ownInfo;
  return true;
}

struct Entry {
  uint8_t isDirectory;
  uint8_t isReparsePoint;
};

bool CollectEntry(const File::EntryVisit& visit) {
  auto* entries = static_cast<std::map<std::string, Entry>*>(visit.context);
  entries->emplace(visit.name, Entry{visit.isDirectory, visit.isReparsePoint});
  return true;
}

bool HandleForEachEntry(const LayerRef& layer, Request* request) {
  if (!Streaming::IsStreamingInitialized() || !request->path) return File::PassDown(layer, request);
  // Entries are gathered before the caller sees one, which drops duplicate names and yields them
  // in byte order: "SetupWin.tvk" comes before "b.txt" because 'S' sorts before 'b'.
  std::map<std::string, Entry> entries;
  Request below = *request;
  below.context = &entries;
  below.callback = &CollectEntry;
  // The disk is asked first and emplace keeps the first entry of a name, so its flags win over the
  // manifest's.
  const bool listed = File::PassDown(layer, &below);
  Streaming::ManifestInfo* manifest = Streaming::GetManifestInfo();
  const std::vector<std::string> files = manifest->ListFiles(request->path);
  const std::vector<std::string> directories = manifest->ListDirectories(request->path);
  // A folder known only to the manifest is still listed when the disk pass fails; false needs both
  // to yield nothing.
  if (!listed && files.empty() && directories.empty()) return false;
  for (const std::string& name : files) entries.emplace(name, Entry{0, 0});
  for (std::string name : directories) {
    while (!name.empty() && (name.back() == '\\' || name.back() == '/')) name.pop_back();
    if (!name.empty()) entries.emplace(name, Entry{1, 0});
  }
  if (!request->callback) return true;
  for (const auto& entry : entries) {
    File::EntryVisit visit = {request->path, entry.first.c_str(), request->context,
                              entry.second.isDirectory, entry.second.isReparsePoint};
    if (!request->callback(visit)) return false;
  }
  return true;
}

bool HandleDelete(const LayerRef& layer, Request* request) {
  // The partial file stays while streaming serves the path.
  if (ListedFile(request->path)) return true;
  return File::PassDown(layer, request);
}

bool HandleShutdown(const LayerRef& layer, Request* request) {
  Streaming::ShutdownStreaming();
  ReleaseOpenStreams();
  // The temporary layer of a streaming shutdown has nothing below it.
  if (!layer->next) return true;
  return File::PassDown(layer, request);
}

File::LayerTable MakeTable() {
  File::LayerTable table = {};
  auto set = [&table](uint32_t operation, File::Handler handler) {
    table.handlers[File::OperationSlot(operation)] = handler;
  };
  set(File::OP_OPEN, &HandleOpen);
  set(File::OP_CLOSE, &HandleClose);
  set(File::OP_READ, &HandleRead);
  set(File::OP_READ_AT, &HandleReadAt);
  set(File::OP_WRITE_AT, &HandleWriteAt);
  set(File::OP_FLUSH, &HandleFlush);
  set(File::OP_GET_FILE_INFO, &HandleGetFileInfo);
  set(File::OP_GET_FILE_TYPE, &HandleGetFileType);
  set(File::OP_FOR_EACH_ENTRY, &HandleForEachEntry);
  set(File::OP_DELETE, &HandleDelete);
  set(File::OP_SHUTDOWN, &HandleShutdown);
  return table;
}

// Filled while this file's statics are initialised, so static initialisers in other files must not
// rely on Table(): their order is not fixed.
const File::LayerTable kTable = MakeTable();

}  // namespace

const File::LayerTable& Table() { return kTable; }

StreamExtension* ExtensionOf(StreamRecord* stream) {
  // A record without a link, or with nothing attached to it, is not streamed; the null makes the
  // handlers pass it down.
  if (!stream || !stream->streamingLink || !stream->streamingLink->attached) return nullptr;
  return static_cast<StreamExtension*>(stream->streamingLink->attached);
}

Storage::StorageUnit* UnitOf(StreamRecord* stream) {
  StreamExtension* extension = ExtensionOf(stream);
  return extension ? extension->storage.Get() : nullptr;
}

void ReleaseOpenStreams() {
  OpenFileRegistry& registry = Registry();
  Lock::ScopedSection hold(registry.lock);
  std::map<int32_t, StreamRecord*> records;
  // Swapping empties the registry before the records are freed, so a second release finds nothing.
  // Open counts are ignored: a stream pointer still held by a caller is invalid afterwards.
  records.swap(registry.records);
  for (auto& entry : records) FreeRecord(entry.second, ExtensionOf(entry.second));
}

size_t OpenStreamedCount() {
  OpenFileRegistry& registry = Registry();
  Lock::ScopedSection hold(registry.lock);
  // Counts records, not opens: one path opened twice counts as 1.
  return registry.records.size();
}

}  // namespace FileStack_Streaming
