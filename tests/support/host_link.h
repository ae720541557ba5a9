// Host symbolic links, which Wine shows as directories with the reparse bit:
// the way tests make a link that a walk must not follow.
#pragma once

#include <string>

namespace TestSupport {

// Makes `link` in `folder` a host symbolic link to `target` with the host's
// ln. False when the host has no ln or it could not be started.
bool MakeHostLink(const std::string& folder, const char* target, const char* link);

}  // namespace TestSupport
