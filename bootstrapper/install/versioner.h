// The agent's current build and manifest reference, asked of the patch
// service. Runs on the worker thread; each GetAgentInfo makes one query.
#pragma once

#include <cstdint>
#include <string>

#include "bootstrapper/install/version_query.h"

// Error codes GetAgentInfo throws (without details).
constexpr int32_t kPatchServiceRefused = 41;      // HTTP 404, 403 or 400
constexpr int32_t kPatchServiceUnreachable = 40;  // no answer or transport failure

class Versioner {
 public:
  // `url` is the patch service's URL (the Locator's GetPatchUrl("patch")).
  explicit Versioner(const std::string& url) : url_(url) {}

  // Runs the query; fills the manifest reference (field 5 of the agent's
  // "Win" record) and the build (field 4) when the reply has them, else
  // leaves them unchanged. Throws BootstrapperException 41 or 40.
  void GetAgentInfo(std::string* manifestReference, int32_t* build);
  bool Query();
  // Field `index` of `fields`; false for a null list or an index out of range.
  bool GetString(std::string* out, const Bootstrapper::VersionQuery::Fields* fields,
                 int32_t index) const;

  Bootstrapper::VersionQuery& GetVersionQuery() { return query_; }
  // Field 0 of the agent's "cdn" record of the last query.
  const std::string& GetCdnText() const { return cdnText_; }

 private:
  std::string url_;
  Bootstrapper::VersionQuery query_;
  std::string cdnText_;
};
