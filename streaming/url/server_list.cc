/*
 * Keeps per-server statistics and uses them to choose the order in which servers are tried.
 * Requests report attempts, latency, completions and failures by prefix, and Reorder turns these
 * into a score times a random weight. Lookups go by prefix because sorting moves the entries
 * about. The list's lock guards the entries, the best throughput, the latency threshold and the
 * random state.
 */
#include "streaming/url/server_list.h"

#include <algorithm>

#include "core/time/time.h"
#include "streaming/url/download_callback.h"

namespace Korvath {
namespace URL {

void SampleWindow::Add(double sample) {
  // The window is a ring: sample 21 has index 20 % 20 = 0 and overwrites the oldest. The average
  // is summed afresh each time, so rounding errors do not build up.
  samples[count % kCapacity] = sample;
  ++count;
  const uint32_t used = count < kCapacity ? count : kCapacity;
  double sum = 0;
  for (uint32_t i = 0; i < used; ++i) sum += samples[i];
  average = sum / used;
}

double ScoreServer(const ServerStats& stats, double bestThroughput, double latencyThresholdMs) {
  // Equals the formula's value for a flawless server, 1.1 * 100 * 1.1 * 1.1 * 1.1, so untried
  // servers get a chance. It also keeps the divisions by attempts below from dividing by zero.
  if (stats.attempts == 0) return 146.41;
  const double limitNs = latencyThresholdMs * 1000000.0;
  const double latencyRatio =
      stats.latency.average > limitNs ? 1.0 : stats.latency.average / limitNs;
  double throughputRatio = 1.0;
  // A server without a measured throughput keeps the ratio 1.0 and is not marked down for lack of
  // data.
  if (stats.throughput.average != 0)
    throughputRatio = bestThroughput == 0 ? 0.0 : stats.throughput.average / bestThroughput;
  // With 500 ms latency against a 1000 ms threshold, 1 failure in 10 attempts, no slow marks and
  // half the best throughput, this gives 0.6 * 100 * 1.0 * 1.1 * 0.6 = 39.6. The 1.1 and 0.1
  // offsets keep a factor above zero when its ratio is at its worst value of 1 or 0.
  return (1.1 - latencyRatio) * 100.0 * (1.1 - stats.failures / stats.attempts) *
         (1.1 - stats.slowMarks / stats.attempts) * (throughputRatio + 0.1);
}

ServerList::ServerList()
    : random_(nullptr), seed_(static_cast<uint32_t>(Time::MonotonicNanoseconds()) | 1u) {}

void ServerList::AddServer(const std::string& prefix) {
  Lock::ScopedSection hold(lock_);
  // A prefix already present keeps its statistics and its place.
  if (Find(prefix)) return;
  entries_.push_back(ServerEntry{prefix, ServerStats()});
}

std::string ServerList::AddServerUrl(const std::string& url) {
  const size_t slash = url.rfind('/');
  if (slash == std::string::npos) {
    AddServer(url);
    return "";
  }
  AddServer(url.substr(0, slash + 1));
  return url.substr(slash + 1);
}

bool ServerList::SetHost(const std::string& prefix, const std::string& host) {
  Lock::ScopedSection hold(lock_);
  ServerEntry* entry = Find(prefix);
  if (!entry) return false;
  entry->stats.host = host;
  return true;
}

void ServerList::Reorder() {
  // Entered by hand instead of through a scoped guard, so a return added before the Leave at the
  // end would keep the list locked.
  if (!Lock::TryEnterCriticalSection(lock_.Native())) return;
  for (ServerEntry& entry : entries_) {
    uint32_t value;
    if (random_) {
      value = random_();
    } else {
      // A plain LCG is uniform enough to shuffle a few servers.
      seed_ = seed_ * 1103515245u + 12345u;
      // The low bits of such a generator repeat with short periods, so they are dropped.
      value = seed_ >> 8;
    }
    entry.stats.weight = static_cast<int32_t>(value % 100);
  }
  // The keys are stored before sorting: comparing freshly computed x87
  // values against stored ones would order equal keys unstably.
  std::vector<std::pair<double, size_t>> keys(entries_.size());
  // The weight lets a weaker server lead at times: 39.6 * 99 = 3920.4 beats an untried server's
  // 146.41 * 20 = 2928.2. A weight of 0 makes the key 0 whatever the score.
  for (size_t i = 0; i < entries_.size(); ++i)
    keys[i] = {ScoreServer(entries_[i].stats, bestThroughput_, latencyThresholdMs_) *
                   entries_[i].stats.weight,
               i};
  std::stable_sort(keys.begin(), keys.end(),
                   [](const std::pair<double, size_t>& a, const std::pair<double, size_t>& b) {
                     return a.first > b.first;
                   });
  std::vector<ServerEntry> sorted;
  sorted.reserve(entries_.size());
  // Each index occurs once in the keys, so no entry is moved from twice.
  for (const auto& key : keys) sorted.push_back(std::move(entries_[key.second]));
  entries_.swap(sorted);
  lock_.Leave();
}

std::vector<std::pair<std::string, std::string>> ServerList::Servers() {
  Lock::ScopedSection hold(lock_);
  std::vector<std::pair<std::string, std::string>> servers;
  for (const ServerEntry& entry : entries_) servers.emplace_back(entry.prefix, entry.stats.host);
  return servers;
}

std::vector<ServerEntry> ServerList::Entries() {
  Lock::ScopedSection hold(lock_);
  return entries_;
}

bool ServerList::IsEmpty() {
  Lock::ScopedSection hold(lock_);
  return entries_.empty();
}

void ServerList::SetLatencyThreshold(double milliseconds) {
  Lock::ScopedSection hold(lock_);
  latencyThresholdMs_ = milliseconds;
}

double ServerList::BestThroughput() {
  Lock::ScopedSection hold(lock_);
  return bestThroughput_;
}

void ServerList::SetRandomSource(RandomSource source) {
  Lock::ScopedSection hold(lock_);
  random_ = source;
}

void ServerList::CountAttempt(const std::string& prefix) {
  Lock::ScopedSection hold(lock_);
  if (ServerEntry* entry = Find(prefix)) entry->stats.attempts += 1;
}

void ServerList::CountSlowMark(const std::string& prefix) {
  Lock::ScopedSection hold(lock_);
  if (ServerEntry* entry = Find(prefix)) entry->stats.slowMarks += 1;
}

// Results outside this set, success among them, leave the failure count alone.
bool IsCountedFailure(int32_t result) {
  switch (result) {
    case RESULT_FAILURE:
    case RESULT_TIMEOUT:
    case RESULT_NOT_FOUND:
    case RESULT_FORBIDDEN:
    case RESULT_NAME_NOT_RESOLVED:
    case RESULT_CANNOT_CONNECT:
      return true;
    default:
      return false;
  }
}

void ServerList::CountFailure(const std::string& prefix) {
  Lock::ScopedSection hold(lock_);
  if (ServerEntry* entry = Find(prefix)) entry->stats.failures += 1;
}

void ServerList::RecordLatency(const std::string& prefix, double nanoseconds) {
  Lock::ScopedSection hold(lock_);
  ServerEntry* entry = Find(prefix);
  if (!entry) return;
  entry->stats.latency.Add(nanoseconds);
  // Holds the highest windowed average seen, not the highest single sample.
  entry->stats.maxLatency = std::max(entry->stats.maxLatency, entry->stats.latency.average);
}

void ServerList::RecordCompletion(const std::string& prefix, int32_t result, uint64_t bytes,
                                  uint64_t elapsedNanoseconds) {
  Lock::ScopedSection hold(lock_);
  ServerEntry* entry = Find(prefix);
  if (!entry) return;
  ServerStats& stats = entry->stats;
  if (result == RESULT_SUCCESS) {
    // Computed in double so that bytes times 1e9 cannot overflow an integer, and with 1 ns added
    // so the divisor is never zero. For example, 1000000 bytes in 500000000 ns come to about
    // 2000000 bytes per second.
    const double throughput =
        static_cast<double>(bytes) * 1e9 / static_cast<double>(elapsedNanoseconds + 1);
    stats.throughput.Add(throughput);
    stats.maxThroughput = std::max(stats.maxThroughput, stats.throughput.average);
    // This value only rises, so servers are scored against the best average ever reached, even
    // after that server has slowed down.
    bestThroughput_ = std::max(bestThroughput_, stats.throughput.average);
  } else if (IsCountedFailure(result)) {
    stats.failures += 1;
  }
}

// The caller must hold the lock and drop the pointer before releasing it, since adding a server or
// reordering can move the entries.
ServerEntry* ServerList::Find(const std::string& prefix) {
  for (ServerEntry& entry : entries_)
    if (entry.prefix == prefix) return &entry;
  return nullptr;
}

}  // namespace URL
}  // namespace Korvath
