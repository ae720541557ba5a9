// Sink factories by type name ("GA", "BI", and the BI message types).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "analytics/sink.h"

namespace qeb {
namespace analytics {

using SinkFactory = std::function<std::shared_ptr<Sink>()>;

class SinkRegistry {
 public:
  // Enters `factory` under `type`; false (and nothing changed) when the type
  // is already registered. Any thread.
  bool Register(const std::string& type, const SinkFactory& factory);
  // A new sink of `type`; null when the type is unknown or the factory gives none.
  std::shared_ptr<Sink> Create(const std::string& type) const;
  bool Contains(const std::string& type) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, SinkFactory> factories_;
};

}  // namespace analytics
}  // namespace qeb
