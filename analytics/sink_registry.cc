/*
 * Stores factories under one mutex and runs them to make new sinks.
 */
#include "analytics/sink_registry.h"

namespace qeb {
namespace analytics {

bool SinkRegistry::Register(const std::string& type, const SinkFactory& factory) {
  std::lock_guard<std::mutex> hold(mutex_);
  return factories_.emplace(type, factory).second;
}

std::shared_ptr<Sink> SinkRegistry::Create(const std::string& type) const {
  // Copied so the factory runs without the lock; one that calls this registry would otherwise
  // deadlock on the mutex.
  SinkFactory factory;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = factories_.find(type);
    if (it == factories_.end()) return nullptr;
    factory = it->second;
  }
  return factory ? factory() : nullptr;
}

bool SinkRegistry::Contains(const std::string& type) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return factories_.count(type) != 0;
}

}  // namespace analytics
}  // namespace qeb
