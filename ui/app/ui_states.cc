/*
 * Maps state and zone numbers to log names, status text keys and positions on the overall progress
 * bar. The zone functions share one range check, and a number outside it gets a fixed fallback
 * instead of a table read.
 */
#include "ui/app/ui_states.h"

namespace Bootstrapper {

// One entry more than kZones, so that zone + 1 is still inside the array for the last zone, 13.
const float kZoneStart[15] = {0.0f, 0.0f, 0.05f, 0.25f, 0.45f, 0.65f, 1.0f, 0.0f,
                              0.2f, 1.0f, 0.0f,  0.9f,  1.0f,  1.0f,  1.0f};

namespace {

struct ZoneRecord {
  const char* name;
  const char* statusKey;
};

// The row's position is the zone number, so rows have to stay in the order of the enumeration.
const ZoneRecord kZones[14] = {
    {"ZONE_NONE", ""},
    {"ZONE_VERSIONCHECK", "Launching_Client"},
    {"ZONE_REPLACESETUP", "Downloading_Setup"},
    {" ZONE_INSTALLAGENT", "Updating_Agent"},
    {"ZONE_UPDATEAGENT", "Updating_Agent"},
    {"ZONE_UPDATECLIENT", "Updating_Client"},
    {"ZONE_INSTALLCLIENT_DISC_START", ""},
    {"ZONE_INSTALLCLIENT_DISC", "Installing_Client"},
    {"ZONE_UPDATECLIENT_DISC", "Updating_Client"},
    {"ZONE_INSTALLCLIENT_WEB_START", ""},
    {"ZONE_INSTALLCLIENT_WEB", "Installing_Client"},
    {"ZONE_UPDATECLIENT_WEB", "Updating_Client"},
    {"Unknown", "Update_Complete"},
    {"ZONE_DONE", "Launching_Client"},
};

// Both tables rely on this check, so ZONE_DONE has to be 13, the last row of kZones.
bool InTable(int32_t zone) { return zone >= 0 && zone <= ZONE_DONE; }

}  // namespace

const char* GetUIStateName(int32_t state) {
  switch (state) {
    case UISTATE_RUNNING_INVISIBLE:
      return "UISTATE_RUNNING_INVISIBLE";
    case UISTATE_RUNNING_BOOTSTRAP:
      return "UISTATE_RUNNING_BOOTSTRAP";
    case UISTATE_RUNNING_INTERSTITIAL:
      return "UISTATE_RUNNING_INTERSTITIAL";
    case UISTATE_RUNNING_INSTALL_INIT:
      return "UISTATE_RUNNING_INSTALL_INIT";
    case UISTATE_RUNNING_UPDATE_INIT:
      return "UISTATE_RUNNING_UPDATE_INIT";
    case UISTATE_RUNNING_INSTALL_PROGRESS:
      return "UISTATE_RUNNING_INSTALL_PROGRESS";
    case UISTATE_RUNNING_ERROR:
      return "UISTATE_RUNNING_ERROR";
    case UISTATE_SHUTDOWN:
      return "UISTATE_SHUTDOWN";
    default:
      return "Unknown";
  }
}

const char* GetZoneName(int32_t zone) { return InTable(zone) ? kZones[zone].name : "Unknown"; }

// Zone 3 at fraction 0.6 gives 0.25 + (0.45 - 0.25) * 0.6 = 0.37. The fraction is not clamped, so
// a value outside 0 to 1 leaves the zone's span.
float ZoneProgress(int32_t zone, float fraction) {
  if (!InTable(zone)) return 0.0f;
  return kZoneStart[zone] + (kZoneStart[zone + 1] - kZoneStart[zone]) * fraction;
}

const char* GetZoneStatusKey(int32_t zone) {
  return InTable(zone) ? kZones[zone].statusKey : nullptr;
}

}  // namespace Bootstrapper
