/*
 * Stateless lookups between the agent's texts and the library's enum values, plus the test for the
 * two product keys.
 */
#include "agent/agent_types.h"

#include <string.h>

namespace Agent {

const char kSystemTarget[] = "__system__";
const char kAgentTarget[] = "agent";
const char kFamilyUid[] = "voidmarch";
const char kClientUid[] = "client";

namespace {

struct OpName {
  const char* name;
  AgentOpType type;
};

// Because two names share a type, a type cannot be mapped back to the name received.
const OpName kOpNames[] = {
    {"install", kOpInstall},
    {"update", kOpInstall},
    {"version", kOpVersion},
    {"gamesession", kOpExecute},
    {"repair", kOpRepair},
    {"uninstall", kOpUninstall},
    {"delinstallres", kOpDeleteInstallResource},
    {"backfill", kOpBackfill},
    {"move", kOpMove},
    {"modify", kOpModify},
    {"createshortcut", kOpCreateShortcut},
};

}  // namespace

AgentOpType OpTypeFromName(const std::string& name) {
  for (const OpName& entry : kOpNames) {
    if (name == entry.name) return entry.type;
  }
  return kOpIgnored;
}

const char* InstallTypeName(InstallType type) {
  switch (type) {
    case kInstallTorrent:
      return "torrent";
    case kInstallDisk:
      return "disk";
  }
  // Placed after the switch instead of in a default label, so a compiler can still warn about an
  // unhandled enumerator.
  return "";
}

bool IsFilteredUid(const std::string& uid) { return uid == kFamilyUid || uid == kClientUid; }

}  // namespace Agent
