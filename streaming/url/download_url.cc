/*
 * Tries the servers of a list in turn for one path. Each attempt wraps the caller's callback in a
 * MultiServerCallback of its own, and the walk ends at the first server that shows a sign of life
 * in time, or at the last one. A silent attempt is detached before the next begins, so two servers
 * never serve the caller at once.
 */
#include "streaming/url/download_url.h"

#include <cstring>

#include "core/util/scoped_ref.h"
#include "streaming/url/downloader.h"
#include "streaming/url/multi_server_callback.h"

namespace Korvath {
namespace URL {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A path shorter than the scheme is not read past its end, because its terminator already counts
// as a mismatch.
bool StartsWithHttp(const char* path) {
  static const char kScheme[] = "http://";
  for (size_t i = 0; i < sizeof(kScheme) - 1; ++i) {
    char c = path[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

}  // namespace

std::string JoinServerPath(const std::string& prefix, const std::string& path) {
  std::string url = prefix;
  if (!url.empty() && !IsSeparator(url.back())) url.push_back('/');
  size_t start = 0;
  while (start < path.size() && IsSeparator(path[start])) ++start;
  url.append(path, start, std::string::npos);
  const size_t first = url.find_first_of("/\\");
  if (first != std::string::npos) {
    const char kind = url[first];
    for (char& c : url)
      if (IsSeparator(c)) c = kind;
  }
  return url;
}

bool DownloadURL(ServerList* list, const char* path, DownloadCallback* callback) {
  return DownloadURL(list, path, callback, nullptr);
}

bool DownloadURL(ServerList* list, const char* path, DownloadCallback* callback,
                 std::string* server) {
  if (server) server->clear();
  if (!path || !callback) return false;
  if (!list || list->IsEmpty() || StartsWithHttp(path)) return PerformRequest(path, callback);

  const Lock::Scoped<ServerList> hold(list);
  list->Reorder();
  list->SetLatencyThreshold(1000.0);
  // A snapshot, so that servers added or reordered meanwhile cannot move
  // under the walk.
  const auto servers = list->Servers();

  MultiServerCallback* wrapper = nullptr;
  bool started = false;
  size_t kept = 0;
  for (size_t i = 0; i < servers.size(); ++i) {
    kept = i;
    const std::string& prefix = servers[i].first;
    wrapper = new MultiServerCallback(callback, prefix, servers[i].second, list);
    list->CountAttempt(prefix);
    const std::string url = JoinServerPath(prefix, path);
    started = PerformRequest(url.c_str(), wrapper);
    // A refused request never gets OnComplete, so the reference meant for it is dropped here.
    if (!started) wrapper->Release();  // the request's reference
    // The last server is not waited for, as there is no other to turn to.
    if (i + 1 == servers.size()) break;
    if (wrapper->WaitForSignOfLife(kFailoverWaitMs)) break;
    list->CountSlowMark(prefix);
    // A server that answered just now keeps the request.
    if (!wrapper->Detach()) break;
    wrapper->Release();
    wrapper = nullptr;
  }
  if (started && server) *server = servers[kept].first;
  if (started && wrapper->IsAttached() && callback->WantsSentNotification())
    callback->OnRequestSent();
  // Drops the walk's own reference; a started request still has its own.
  if (wrapper) wrapper->Release();
  return started;
}

}  // namespace URL
}  // namespace Korvath
