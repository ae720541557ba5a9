// Server choice: a weighted pick among the servers in use at this time of
// day, the URL of a file on the chosen server, and taking servers out of use.
#include "streaming/manifest/manifest_info.h"

#include "core/string/string.h"

namespace Korvath {
namespace Streaming {

using Manifests::FileItem;
using Manifests::ServerItem;

// The clock is cut to whole seconds and the low bit forced on, so the seed is never zero; starts
// in seconds 100 and 101 both seed with 101.
ManifestRandomNumberGenerator::ManifestRandomNumberGenerator()
    : engine_(static_cast<uint32_t>(Time::Now() / 1000000000LL) | 1u) {}

// Each draw changes the engine's state, hence the mutex. The result is below both n and 32768, and
// is 0 when n is not positive.
int64_t ManifestRandomNumberGenerator::Next(int64_t n) {
  if (n <= 0) return 0;
  std::lock_guard<std::mutex> hold(mutex_);
  return static_cast<int64_t>(engine_() % 32768u) % n;
}

// Keeps running totals: usages 30, 0 and 70 give 30 and 100, so a draw of 0 to 29 picks the first
// server and 30 to 99 the third. Empty when no server has usage now.
std::string ManifestInfo::ChooseServer(const std::vector<std::string>& validServers) {
  struct Candidate {
    ServerItem* server;
    int64_t cumulative;
  };
  const int64_t now = Manifests::CurrentTimeOfDay(platform_->now());
  Candidate candidates[5];
  size_t count = 0;
  int64_t total = 0;
  auto consider = [&](ServerItem* server) {
    // Only the first five servers with positive usage take part; the others use up no slot.
    if (count == 5) return;
    const int32_t usage = server->GetUsageAt(now);
    if (usage <= 0) return;
    total += usage;
    candidates[count++] = {server, total};
  };
  // An empty list sets no restriction. Names the manifest does not know are passed over.
  if (validServers.empty()) {
    for (auto& entry : servers) consider(entry.second.get());
  } else {
    for (const std::string& name : validServers) {
      auto it = servers.find(name);
      if (it != servers.end()) consider(it->second.get());
    }
  }
  if (total == 0) return std::string();
  const int64_t r = random_->Next(total);
  for (size_t i = 0; i < count; ++i) {
    if (candidates[i].cumulative > r) {
      candidates[i].server->timesChosen.fetch_add(1, std::memory_order_relaxed);
      return candidates[i].server->location;
    }
  }
  return std::string();
}

std::string ManifestInfo::GetFileUrl(uint32_t fileId) {
  const FileItem* file = FindFile(fileId);
  if (!file) return std::string();
  return ChooseServer(file->validServers) + file->path + file->name;
}

void ManifestInfo::DeactivateServer(const std::string& url, uint32_t fileId) {
  // An unknown file id leaves every server in use.
  if (!FindFile(fileId)) return;
  for (auto& entry : servers) {
    ServerItem& server = *entry.second;
    const std::string& location = server.location;
    // An empty location would be a prefix of any URL.
    if (location.empty() || server.canDeactivate <= 0) continue;
    if (url.size() >= location.size() &&
        String::EqualNoCaseN(url.c_str(), location.c_str(), location.size()))
      server.active.store(0, std::memory_order_relaxed);
  }
}

}  // namespace Streaming
}  // namespace Korvath
