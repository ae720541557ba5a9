/*
 * Maps update method text to its enum value and builds a game's record with both sub-records
 * already allocated.
 */
#include "agent/payload_records.h"

namespace Agent {

int UpdateMethodFromName(const std::string& text) {
  // Matching is exact: "VLDP" or a trailing space gives kUpdateUnknown.
  if (text == "patch on demand") return kUpdatePatchOnDemand;
  if (text == "vldp") return kUpdateVldp;
  if (text == "containerless vldp") return kUpdateContainerlessVldp;
  if (text == "client update") return kUpdateClientUpdate;
  return kUpdateUnknown;
}

GameData::GameData(const std::string& uid)
    : key("game data " + uid), details(new ServerData), answers(new LocalRequestInfo) {}

}  // namespace Agent
