// The session context that every analytics event carries. The setup core
// fills it (bootstrapper events); the sinks read it.
#pragma once

#include <cstdint>
#include <string>

namespace Bootstrapper {
namespace Analytics {

struct SessionContext {
  int32_t igrMode = 0;
  int32_t reserved0 = 0;
  int32_t reserved1 = 0;
  // The session text read as an unsigned decimal (session hashes use the
  // whole 64-bit range). Meaningful only when hasSessionNumber is set: before
  // a session starts, or for a text that is not a number, there is none.
  uint64_t sessionNumber = 0;
  bool hasSessionNumber = false;
  uint64_t userNumber = 0;  // sent as "uid" only when not 0
  uint64_t sessionIdBase = 0;
  std::string version;
  std::string locale;
  std::string region;
  std::string unnamed;
  std::string clientId;
};

}  // namespace Analytics
}  // namespace Bootstrapper
