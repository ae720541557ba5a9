// Downloads a relative path from the servers of a list, switching to the
// next server when one shows no sign of life within one second.
#pragma once

#include <cstdint>
#include <string>

#include "streaming/url/download_callback.h"
#include "streaming/url/server_list.h"

namespace Korvath {
namespace URL {

// How long a server may stay silent before the next one is tried.
constexpr uint32_t kFailoverWaitMs = 1000;

// The URL of `path` on the server `prefix`: one '/' between them (leading
// separators of the path skipped), separators unified to the first kind
// that occurs. No length limit.
std::string JoinServerPath(const std::string& prefix, const std::string& path);

// As PerformRequest, over the list's servers: true when a request was
// started (then `callback` gets exactly one OnComplete, from the server
// that keeps the request), false when the last server's request could not
// be started. A null or empty list, or a path beginning with "http://" in
// any case, goes straight to PerformRequest. Blocks the caller up to one
// second per silent server, and until completion when the callback wants
// the sent notification. Any thread.
bool DownloadURL(ServerList* list, const char* path, DownloadCallback* callback);
// The same; when a request was started over the list, `*server` is set to
// the prefix of the server that keeps it ("" when it went straight to
// PerformRequest), so that the caller can hold a bad answer against it.
bool DownloadURL(ServerList* list, const char* path, DownloadCallback* callback,
                 std::string* server);

}  // namespace URL
}  // namespace Korvath
