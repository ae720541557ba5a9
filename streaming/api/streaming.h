// The streaming API: turns streaming on and off, and lets callers ask
// whether a range of a streamed file is local, fetch it and send it back to
// the servers. A stream here is a Korvath::File stream record; for an
// archive member it is the archive file's stream (System_TFile's
// GetStorageUnit). All functions are safe on any thread, except that
// InitializeStreaming and ShutdownStreaming are serialised by their caller.
// Failures leave their records on the calling thread's error chain.
#pragma once

#include <stdint.h>

#include <functional>

#include "core/file/file_types.h"
#include "streaming/api/fetch_request.h"

namespace Korvath {
namespace Streaming {

// Asked between waits of a blocking fetch: true when the caller's user has
// quit.
using QuitCheck = std::function<bool()>;

// Turns streaming on: loads `manifest` (an "http://" URL or a local path;
// null loads nothing), whose file keys are relative to `dataDirectory`,
// starts the storage thread and the fetch queue, and puts the streaming
// layer on top of the global file stack. Keys that would leave the data
// directory (absolute, drive, UNC, "..", ':') fail the load. The process's
// working directory is never changed. True at once when streaming is on
// already; false, with streaming left off, when the manifest cannot be
// loaded or linked or the storage cannot start.
bool InitializeStreaming(const char* manifest, const char* dataDirectory);

// Turns streaming off: stops the fetch queue (waiters hear a failure),
// closes every stream still open through the layer, writes back what was
// fetched, stops the storage thread, pops the layer and forgets the
// manifest. Partial and lock files are closed; nothing stays open. A no-op
// when streaming is off. Call it only when no FetchRangeBlocking runs.
void ShutdownStreaming();

// 1 when the range is local: also when streaming is off, the stream is not
// streamed, or `length` is 0. 0 otherwise, including for a streamed file
// without a backing store. No I/O, no lock held.
int32_t IsRangeLocal(File::StreamRecord* stream, uint64_t offset, uint64_t length);

// Makes the range local and waits for it. True only when the whole range is
// local afterwards (a stream that is not streamed counts as local). False
// when streaming is off, the range is outside the file, every server failed
// (dead, 404, bad digest), a write-back into the partial file failed, or
// `quit` answered true: the wait then ends within about 100 ms and the
// request is dropped, with no error record for the quit itself; the caller
// tells a quit from a failure by its own flag. Blocks the calling thread.
bool FetchRangeBlocking(File::StreamRecord* stream, uint64_t offset, uint64_t length,
                        const QuitCheck& quit = QuitCheck());

// Clears the local bits of every chunk the range touches, so that the next
// read fetches those bytes again. False when the stream has no storage unit
// or the unit has no backing store.
bool MarkRangeRemote(File::StreamRecord* stream, uint64_t offset, uint64_t length);

// True when the stream is open through the streaming layer with a unit.
bool IsStreamed(File::StreamRecord* stream);

// True when streaming is on and the manifest lists `path`.
bool IsManifestFile(const char* path);

// True between a successful InitializeStreaming and ShutdownStreaming.
bool IsStreamingInitialized();

// Told when streaming turns on (true) and off (false): the archive library
// keeps its streaming-active setting with it. Null: nobody. Set it before
// streaming starts.
using StreamingActiveHook = void (*)(bool active);
void SetStreamingActiveHook(StreamingActiveHook hook);

}  // namespace Streaming
}  // namespace Korvath
