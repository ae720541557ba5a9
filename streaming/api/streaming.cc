#include "streaming/api/streaming.h"

namespace Korvath {
namespace Streaming {

// Streaming is not built yet: it never turns on, so every stream reads from
// disk and counts as local.
bool InitializeStreaming(const char*, const char*) { return false; }
void ShutdownStreaming() {}
int32_t IsRangeLocal(File::StreamRecord*, uint64_t, uint64_t) { return 1; }
bool FetchRangeBlocking(File::StreamRecord*, uint64_t, uint64_t, const QuitCheck&) {
  return false;
}
bool MarkRangeRemote(File::StreamRecord*, uint64_t, uint64_t) { return false; }
bool IsStreamed(File::StreamRecord*) { return false; }
bool IsManifestFile(const char*) { return false; }

}  // namespace Streaming
}  // namespace Korvath
