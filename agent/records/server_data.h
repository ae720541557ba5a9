// What the agent says about one game: the record read from a game-record
// answer and kept up to date by the operations' poll answers.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "contrib/cajun/json/object.h"
#include "core/lock/lock.h"
#include "core/util/ref_counted.h"

namespace Agent {

// The agent's update methods, from the text of "update_method".
enum UpdateMethod {
  kUpdatePatchOnDemand = 1,      // "patch on demand"
  kUpdateVldp = 2,               // "vldp"
  kUpdateContainerlessVldp = 3,  // "containerless vldp"
  kUpdateClientUpdate = 4,       // "client update"
  kUpdateUnknown = 5,            // any other text
};

// The method named by `text` (exact, case-sensitive), else kUpdateUnknown.
int UpdateMethodFromText(const std::string& text);

// The values of a game's details; a default object holds the defaults.
struct ServerFields {
  bool installed = false;                     // the record came from a game-record answer
  bool playable = false;                      // "playable"
  bool downloadComplete = false;              // "download_complete"
  bool patchApplicationComplete = false;      // "patch_application_complete"
  bool backgroundDownloadComplete = false;    // "background_download_complete"
  bool backgroundDownloadAvailable = false;   // "background_download_available"
  bool needsRebase = false;                   // "needs_rebase"
  int updateMethod = kUpdateUnknown;          // "update_method", mapped
  double updateProgress = 0;                  // "update_progress"
  std::string installDir;                     // "install_dir"
  std::string localVersion = "0.0.0.0";       // "local_version"
  int currentVersion = 0;                     // "current_version"
  bool supportsMultibox = false;              // "supports_multibox"
  std::string selectedLocale;                 // "selected_locale"
  std::vector<std::string> displayLocales;    // "display_locales"
  std::vector<std::string> installedLocales;  // "installed_locales"
  uint64_t lastPlayed = 0;                    // "last_played"
  bool loaded = false;                        // the game record has been answered at least once
};

// The policy thread edits a game's details in place while listeners on
// other threads may read them: writers hold `lock`, and other threads read
// through Snapshot.
class ServerData : public Korvath::Lock::RefCounted, public ServerFields {
 public:
  ServerData() = default;
  // A copy of the values, taken under the lock; any thread.
  ServerFields Snapshot() const;

  mutable Korvath::Lock::CriticalSection lock;
};

// Reads every member of the game-record table from `object` into `record`;
// members that are missing or of another kind leave their field as it was.
// `installed` and `loaded` are the caller's.
void ReadServerData(const json::Object& object, ServerData& record);

// Reads the same members and assigns each one that is present and differs
// from the record. Returns true when anything changed.
bool UpdateServerData(const json::Object& object, ServerData& record);

}  // namespace Agent
