// The URL downloader: one asynchronous WinINet request per call, reported
// to a DownloadCallback.
#pragma once

#include <cstdint>

#include "core/base/win32.h"
#include "core/thread/thread.h"
#include "streaming/url/download_callback.h"

#include <wininet.h>

namespace Korvath {
namespace URL {

// Largest piece the body is read in. A read hands over what has arrived,
// so a slow body still comes in small pieces; Wine's WinINet costs about
// as much per read as for a 16 KB one, so a large buffer lets a fast body
// arrive in few reads.
constexpr uint32_t kReadPieceSize = 1024 * 1024;
// Longest host name and URL path (with the query) that a request takes;
// longer ones make PerformRequest fail rather than be cut.
constexpr uint32_t kMaxHostLength = 1023;
constexpr uint32_t kMaxUrlPathLength = 1023;
// Longest header text; a request whose headers do not fit is refused.
constexpr uint32_t kMaxHeaderLength = 1023;
// A request that has seen no progress for its time-out plus this margin
// ends with result 2, even if WinINet never reports its own time-out.
constexpr uint32_t kStallMarginMs = 5000;

// Calls behind the downloader that tests replace, so that no test depends on
// the real pool or can only guess the request's flags: the thread pool
// hand-off and the opening of the request. Defaults are the real calls.
struct DownloaderPlatform {
  bool (*runInPool)(Thread::ThreadFunction function, void* parameter);
  HINTERNET(WINAPI* httpOpenRequest)
  (HINTERNET connection, const char* verb, const char* path, const char* version,
   const char* referrer, const char** acceptTypes, DWORD flags, DWORD_PTR context);
};
const DownloaderPlatform& DefaultDownloaderPlatform();
// The table PerformRequest uses; change it only while no request runs.
DownloaderPlatform& GetDownloaderPlatform();

// Starts a request for `url` (UTF-8, http or https) and returns at once.
// True when it started: then `callback` gets exactly one OnComplete, and the
// caller keeps it alive until then. False when the URL is null, empty, too
// long, holds control characters or cannot be split; when a header value
// holds a line break or the header text does not fit; when the range is
// invalid; or when the session, connection or request cannot be made or
// sending fails. Then no operation after the request-building ones is
// called, and no OnComplete follows. A callback that wants the sent
// notification gets OnRequestSent on this thread before the call returns,
// possibly after its OnComplete, and must stay alive until then. Any
// thread; the caller is not blocked unless OnRequestSent blocks.
bool PerformRequest(const char* url, DownloadCallback* callback);

}  // namespace URL
}  // namespace Korvath
