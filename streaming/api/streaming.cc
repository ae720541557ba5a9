#include "streaming/api/streaming.h"

#include <atomic>
#include <string>

#include "core/file/file.h"
#include "core/file/inode.h"
#include "core/file/layer.h"
#include "core/file/thread_error_state.h"
#include "core/string/string.h"
#include "streaming/layer/streaming_layer.h"
#include "streaming/manifest/manifest_info.h"
#include "streaming/queue/fetch_queue.h"
#include "streaming/storage/storage_unit.h"

namespace Korvath {
namespace Streaming {
namespace {

// How long the waiter waits for one signal of its request, how many such
// waits it allows, and how often it asks its caller whether to quit.
constexpr uint32_t kFetchWaitMs = 3600000;
constexpr int kFetchWaits = 4;
constexpr uint32_t kQuitCheckMs = 100;

std::atomic<bool> g_initialized{false};
std::atomic<StreamingActiveHook> g_activeHook{nullptr};

void SetActive(bool active) {
  if (StreamingActiveHook hook = g_activeHook.load()) hook(active);
}

// The folder the manifest's file keys are relative to: the data directory,
// else the local manifest's own folder, else the working directory. Empty
// when it cannot be made absolute.
std::string BaseDirectory(const char* manifest, const char* dataDirectory) {
  if (dataDirectory) return File::GetAbsolutePath(dataDirectory);
  if (manifest && !String::EqualNoCaseN(manifest, "http://", 7)) {
    std::string path = File::GetAbsolutePath(manifest);
    const size_t slash = path.find_last_of('\\');
    if (slash == std::string::npos) return std::string();
    path.resize(slash == 2 ? slash + 1 : slash);  // "C:\" keeps its separator
    return path;
  }
  return File::GetAbsolutePath(".");
}

void Fail(const char* message, uint32_t source) { File::PushErrorRecord(0, message, source); }

// Waits for the request to become final; the caller's quit or the waits
// used up abandon it. True only when the range is local.
bool WaitForRequest(FetchRequest* request, const QuitCheck& quit) {
  for (int waits = 0;;) {
    bool signalled = false;
    for (uint32_t waited = 0; !signalled && waited < kFetchWaitMs; waited += kQuitCheckMs) {
      if (quit && quit()) {
        request->Abandon();
        return false;
      }
      signalled = Lock::Event::Wait(&request->done, kQuitCheckMs) != nullptr;
    }
    const FetchState state = request->State();
    if (state == FETCH_LOCAL) return true;
    if (state == FETCH_FAILED || request->IsFinished()) return false;
    // A failed pass (the servers did not give the bytes) or a wait that
    // timed out: the queue tries again, within the waits allowed.
    if (++waits >= kFetchWaits) {
      request->Abandon();
      return false;
    }
  }
}

}  // namespace

bool InitializeStreaming(const char* manifest, const char* dataDirectory) {
  if (g_initialized.load()) return true;
  // Keys resolve against the base folder directly, so the process's
  // working directory, which every thread shares, is never changed.
  const std::string base = BaseDirectory(manifest, dataDirectory);
  if (base.empty()) {
    Fail("InitializeStreaming - Failed to change working directory", File::ERROR_SOURCE_FILE);
    return false;
  }
  ManifestInfo* info = GetManifestInfo();
  if (!info->Load(manifest, base.c_str())) {
    DeleteManifestInfo();
    Fail("InitializeStreaming - Could not load manifest", File::ERROR_SOURCE_STREAMING);
    return false;
  }
  if (!Storage::StartStorage()) {
    DeleteManifestInfo();
    Fail("InitializeStreaming - Could not initialize storage", File::ERROR_SOURCE_STREAMING);
    return false;
  }
  if (!StartFetchQueue()) {
    Storage::StopStorage();
    DeleteManifestInfo();
    Fail("InitializeStreaming - Could not start the fetch queue", File::ERROR_SOURCE_STREAMING);
    return false;
  }
  info->downloadServers->Reorder();
  File::SetStreamingLayerTable(&FileStack_Streaming::Table());
  g_initialized.store(true);
  if (!File::PushLayer(File::GetGlobalStack(), FileStack_Streaming::Table())) {
    g_initialized.store(false);
    StopFetchQueue();
    Storage::StopStorage();
    DeleteManifestInfo();
    Fail("InitializeStreaming - Could not initialize storage", File::ERROR_SOURCE_STREAMING);
    return false;
  }
  SetActive(true);
  return true;
}

void ShutdownStreaming() {
  if (!g_initialized.load()) return;
  // Waiters still queued hear that their ranges were not fetched.
  StopFetchQueue();
  g_initialized.store(false);
  File::PopLayer(File::GetGlobalStack(), FileStack_Streaming::Table());
  // Streams still open are closed while their units can still be
  // destroyed: what was fetched is written back, partial and lock files
  // are closed.
  FileStack_Streaming::ReleaseOpenStreams();
  Storage::StopStorage();
  DeleteManifestInfo();
  SetActive(false);
  Inode::Reset();
}

int32_t IsRangeLocal(File::StreamRecord* stream, uint64_t offset, uint64_t length) {
  if (!g_initialized.load() || length == 0) return 1;
  Storage::StorageUnit* unit = FileStack_Streaming::UnitOf(stream);
  if (!unit) return 1;
  return unit->IsRangeLocal(offset, length) ? 1 : 0;
}

bool FetchRangeBlocking(File::StreamRecord* stream, uint64_t offset, uint64_t length,
                        const QuitCheck& quit) {
  IQueue* queue = GetFetchQueue();
  if (!queue) return false;
  FileStack_Streaming::StreamExtension* extension = FileStack_Streaming::ExtensionOf(stream);
  Storage::StorageUnit* unit = extension ? extension->storage.Get() : nullptr;
  if (!unit) return true;  // nothing is streamed: the disk has it
  if (offset > unit->totalSize || length > unit->totalSize - offset) return false;
  FetchRequest* request = FetchRequest::Create(extension->id, offset, length);
  if (!request) return false;
  bool result;
  switch (request->State()) {
    case FETCH_LOCAL:
      queue->Finish(request);
      result = true;
      break;
    case FETCH_PENDING:
      result = queue->Enqueue(request) && WaitForRequest(request, quit);
      break;
    default:
      queue->Finish(request);
      result = !request->HasUnit();
      break;
  }
  request->Release();
  return result;
}

bool MarkRangeRemote(File::StreamRecord* stream, uint64_t offset, uint64_t length) {
  Storage::StorageUnit* unit = FileStack_Streaming::UnitOf(stream);
  if (!unit || !unit->backingStore) return false;
  return unit->backingStore->MarkRemote(static_cast<int64_t>(offset), static_cast<int64_t>(length));
}

bool IsStreamed(File::StreamRecord* stream) {
  return FileStack_Streaming::UnitOf(stream) != nullptr;
}

bool IsManifestFile(const char* path) {
  if (!g_initialized.load() || !path) return false;
  const uint32_t id = Inode::GetInode(path);
  return id != 0 && GetManifestInfo()->FindFile(id) != nullptr;
}

bool IsStreamingInitialized() { return g_initialized.load(); }

void SetStreamingActiveHook(StreamingActiveHook hook) { g_activeHook.store(hook); }

}  // namespace Streaming
}  // namespace Korvath
