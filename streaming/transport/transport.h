// Fetches one byte range of a streamed file, from a local copy ("file://")
// or over HTTP from the manifest's download servers, with per-block MD5
// checks, part files and retries hidden from the caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/util/scoped_ref.h"
#include "streaming/manifest/manifest_items.h"
#include "streaming/url/download_callback.h"
#include "streaming/url/server_list.h"

namespace Korvath {
namespace Streaming {
namespace Transport {

struct Context {
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // The remote layout; null for a plain remote file.
  const Manifests::TransportItem* transport = nullptr;
  // The URL chosen for the file: selects the scheme, names it in errors.
  std::string url;
  // The file's path and name, relative to a server prefix.
  std::string remotePath;
  // Attempts per piece.
  int32_t maxRetry = 10;
  // The manifest's download servers; null allowed.
  Lock::Scoped<URL::ServerList> servers;
  // When set, stops the fetch, which then fails; null: never.
  const std::atomic<bool>* cancel = nullptr;
};

struct Settings {
  int32_t timeoutMs = 10000;
  bool synchronous = false;
  // A cookie is sent only when both are non-empty.
  std::string cookieName;
  std::string cookieValue;
};

// The process-wide settings; read-only once streaming runs.
Settings& GetSettings();

// What the transport needs from outside; tests replace it.
struct TransportPlatform {
  bool (*downloadURL)(URL::ServerList* list, const char* path, URL::DownloadCallback* callback,
                      std::string* server);
  void (*sleep)(uint32_t milliseconds);
  // How long a request may run after DownloadURL returned before it is
  // aborted, and how long the abort may take before it is abandoned.
  uint32_t completionBoundMs;
  uint32_t abortGraceMs;
};
const TransportPlatform& DefaultTransportPlatform();
// The table fetches use; change it only while no fetch runs.
TransportPlatform& GetTransportPlatform();

// The error source of the transport's records.
constexpr uint32_t kTransportErrorSource = 21;
// Pause after an attempt that got no answer or a failed result.
constexpr uint32_t kRetryPauseMs = 10;

// Fills destination[0, length) with bytes [offset, offset + length) of the
// file of `fileSize` bytes, by the scheme of context.url ("file://" or
// "http://", in any case). False for any other scheme (without a record) and
// when the bytes could not be had whole (with one record on the calling
// thread). An empty range succeeds. Any thread.
bool Fetch(const Context& context, void* destination, uint64_t fileSize, uint64_t offset,
           uint32_t length);

// Reads exactly `length` bytes at `offset` of the local file named after
// "file://" in context.url through the global file stack. No MD5 texts or
// parts apply.
bool CopyLocal(const Context& context, void* destination, uint64_t offset, uint32_t length);

// Fetches the range over HTTP: false, with one record, unless every byte
// came from an answer that carried exactly the requested range and, with
// MD5 texts, every block verified.
bool DownloadRange(const Context& context, void* destination, uint64_t fileSize, uint64_t offset,
                   uint32_t length);

}  // namespace Transport
}  // namespace Streaming
}  // namespace Korvath
