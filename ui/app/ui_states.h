// The log texts of the UI states and the progress zones, the zones' spans of
// the overall progress bar and their status text keys.
#pragma once

#include <cstdint>

#include "bootstrapper/base/worker_controller.h"

namespace Bootstrapper {

// Start of each zone's span; zone z runs from [z] to [z + 1].
extern const float kZoneStart[15];

// The enumerator text; "Unknown" for value 1 and any unknown value.
const char* GetUIStateName(int32_t state);
// The zone's log text; "Unknown" for ZONE_CLIENT_COMPLETE and any unknown value.
const char* GetZoneName(int32_t zone);
// start[zone] + (start[zone + 1] - start[zone]) * fraction; 0 for a zone
// outside the table.
float ZoneProgress(int32_t zone, float fraction);
// The string-table key of the zone's status text ("" for no text); null for
// a zone outside the table (the status text stays as it is).
const char* GetZoneStatusKey(int32_t zone);

}  // namespace Bootstrapper
