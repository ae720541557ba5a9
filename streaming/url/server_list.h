// A reference-counted list of server URL prefixes with the statistics that
// fail-over uses to prefer fast and reliable servers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/lock/lock.h"
#include "core/util/ref_counted.h"

namespace Korvath {
namespace URL {

// The mean of the last (up to) 20 samples.
struct SampleWindow {
  static constexpr uint32_t kCapacity = 20;
  uint32_t capacity = kCapacity;
  uint32_t count = 0;  // samples ever added
  double samples[kCapacity] = {};
  double average = 0;

  void Add(double sample);
};

struct ServerStats {
  SampleWindow latency;     // ns from a request's start to its first response
  SampleWindow throughput;  // bytes per second of successful transfers
  double failures = 0;      // requests that ended with result 1, 2, 3, 6, 7 or 8
  double attempts = 0;      // requests started here by DownloadURL
  double slowMarks = 0;     // attempts without a sign of life within 1 s
  double maxLatency = 0;
  double maxThroughput = 0;
  int32_t weight = 100;  // random weight of the current order, 0-99
  std::string host;      // "Host" header override; empty: none
};

struct ServerEntry {
  std::string prefix;  // the URL text a relative path is joined to
  ServerStats stats;
};

// The score of a server (higher is better) against the list's best
// throughput (bytes/s) and latency threshold (ms): 146.41 without attempts.
double ScoreServer(const ServerStats& stats, double bestThroughput, double latencyThresholdMs);

// Whether a request's result counts as a failure of its server (1, 2, 3,
// 6, 7, 8); such results are counted when the request completes.
bool IsCountedFailure(int32_t result);

class ServerList : public Lock::RefCounted {
 public:
  // The source of the order's weights (any uniform 32-bit value); tests
  // install their own. Called under the list's lock.
  using RandomSource = uint32_t (*)();

  ServerList();

  // Appends `prefix` with fresh statistics unless it is present. Any thread.
  void AddServer(const std::string& prefix);
  // Adds the part of `url` through its last '/' as a prefix and returns the
  // rest; a URL without '/' is added whole and "" is returned.
  std::string AddServerUrl(const std::string& url);
  // Sets the "Host" override of the server with `prefix`; false when absent.
  bool SetHost(const std::string& prefix, const std::string& host);

  // New random weights, then a stable sort by score x weight, best first;
  // does nothing when the list's lock is busy.
  void Reorder();

  // (prefix, host) of every entry in trial order, taken under the lock.
  std::vector<std::pair<std::string, std::string>> Servers();
  // A copy of the entries, under the lock.
  std::vector<ServerEntry> Entries();
  bool IsEmpty();

  void SetLatencyThreshold(double milliseconds);
  double BestThroughput();
  void SetRandomSource(RandomSource source);

  // Statistics by prefix, under the lock; nothing when the prefix is gone.
  void CountAttempt(const std::string& prefix);
  void CountSlowMark(const std::string& prefix);
  // A request whose answer the caller rejected (short, unverifiable or
  // corrupt body) although its result did not count as a failure.
  void CountFailure(const std::string& prefix);
  void RecordLatency(const std::string& prefix, double nanoseconds);
  // A finished request: throughput on success, a failure for 1, 2, 3, 6, 7, 8.
  void RecordCompletion(const std::string& prefix, int32_t result, uint64_t bytes,
                        uint64_t elapsedNanoseconds);

 private:
  ServerEntry* Find(const std::string& prefix);

  std::vector<ServerEntry> entries_;
  Lock::CriticalSection lock_;
  double bestThroughput_ = 0;
  double latencyThresholdMs_ = 1000.0;
  RandomSource random_;
  uint32_t seed_;
};

}  // namespace URL
}  // namespace Korvath
