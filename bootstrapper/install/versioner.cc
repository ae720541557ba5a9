/*
 * Asks the patch service for the agent's two version records and hands their fields to the caller.
 * GetAgentInfo runs Query, turns the result code into one of two thrown errors, and only then
 * copies fields through GetString, so a throw leaves the output arguments as they were.
 */
#include "bootstrapper/install/versioner.h"

#include <cstdlib>

#include "bootstrapper/errors/exceptions.h"
#include "bootstrapper/base/main_log.h"
#include "streaming/url/download_callback.h"

using Bootstrapper::VersionRecord;
namespace URL = Korvath::URL;

bool Versioner::Query() {
  const std::vector<VersionRecord> records = {VersionRecord("Agnt", "cdn", "1"),
                                              VersionRecord("Agnt", "Win", "1")};
  return query_.Run(records, url_);
}

void Versioner::GetAgentInfo(std::string* manifestReference, int32_t* build) {
  const bool ok = Query();
  const int32_t last = query_.LastResult();
  // Tested before `ok`, so a reply that refuses the request gives 41 even when Query returned
  // false.
  if (last == URL::RESULT_NOT_FOUND || last == URL::RESULT_FORBIDDEN ||
      last == URL::RESULT_BAD_REQUEST)
    throw Bootstrapper::BootstrapperException(kPatchServiceRefused);
  if (!ok || last == URL::RESULT_FAILURE || last == URL::RESULT_TIMEOUT ||
      last == URL::RESULT_NAME_NOT_RESOLVED || last == URL::RESULT_CANNOT_CONNECT)
    throw Bootstrapper::BootstrapperException(kPatchServiceUnreachable);

  const auto* agent = query_.Find("Agnt", "Win");
  std::string text;
  if (GetString(&text, agent, 5)) *manifestReference = text;
  if (GetString(&text, agent, 4)) *build = static_cast<int32_t>(std::atol(text.c_str()));
  if (GetString(&text, query_.Find("Agnt", "cdn"), 0)) cdnText_ = text;
}

bool Versioner::GetString(std::string* out, const Bootstrapper::VersionQuery::Fields* fields,
                          int32_t index) const {
  if (!fields) return false;
  if (index >= 0 && size_t(index) < fields->size()) {
    *out = (*fields)[size_t(index)];
    return true;
  }
  // The size is made signed before the subtraction: index 4 of an empty list logs "4 > -1", where
  // unsigned arithmetic would wrap.
  ZORV_LOG(Bootstrapper::GetMainLog(), zorv::log::kWarning)
      << "Versioner called GetString with index out of range: " << index << " > "
      << (int64_t(fields->size()) - 1);
  return false;
}
