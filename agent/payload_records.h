// The reference-counted records of the agent's JSON answers and of the
// caller's install answers. Their readers are in agent/payload_readers.h.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "agent/policy.h"
#include "agent/scoped.h"
#include "core/thread/lock.h"
#include "core/util/ref_counted.h"

namespace Agent {

// How the agent updates a game ("update_method").
enum UpdateMethod {
  kUpdatePatchOnDemand = 1,      // "patch on demand"
  kUpdateVldp = 2,               // "vldp"
  kUpdateContainerlessVldp = 3,  // "containerless vldp"
  kUpdateClientUpdate = 4,       // "client update"
  kUpdateUnknown = 5,            // any other text
};

// The method named by `text`; kUpdateUnknown for any other text.
int UpdateMethodFromName(const std::string& text);

// What the agent says about a game. A fresh record holds the defaults.
class ServerData : public Korvath::Lock::RefCounted {
 public:
  bool installed = false;  // the record came from a game-record answer
  bool playable = false;
  bool downloadComplete = false;
  bool patchApplicationComplete = false;
  bool backgroundDownloadComplete = false;
  bool backgroundDownloadAvailable = false;
  bool needsRebase = false;
  int updateMethod = kUpdateUnknown;
  double updateProgress = 0;
  std::string installDir;
  std::string localVersion = "0.0.0.0";
  int currentVersion = 0;
  bool supportsMultibox = false;
  std::string selectedLocale;
  std::vector<std::string> displayLocales;
  std::vector<std::string> installedLocales;
  uint64_t lastPlayed = 0;
  bool loaded = false;  // the game record has been answered at least once
};

// The caller's answers to the install form.
class LocalRequestInfo : public Korvath::Lock::RefCounted {
 public:
  std::string gameDir;
  int expansionLevel = 0;  // kept, not sent
  std::string primaryLanguage;
  std::string selectedLocaleAudio;
  std::string selectedLocale;
  std::string shortcut;                // "all" or "none"
  std::vector<std::string> languages;  // further languages
  bool eula = false;
  bool finalized = false;
  int tomeMode = 0;  // 1: `tome` is a "tome_path"; 0: a "tome_torrent"
  std::string tome;
};

// One game: its policy key, the agent's details and the caller's answers.
// `details` and `answers` are shared between the policy thread and the
// worker: the pointers and the fields of the records they hold are read and
// changed with `lock` held.
class GameData : public Korvath::Lock::RefCounted {
 public:
  // The key is "game data <uid>"; both records start fresh.
  explicit GameData(const std::string& uid);

  const PolicyKey key;
  Scoped<ServerData> details;
  Scoped<LocalRequestInfo> answers;
  Korvath::Lock::CriticalSection lock;
};

// The agent's install questions (the "form" member of an install answer).
class InstallForm : public Korvath::Lock::RefCounted {
 public:
  struct Eula {  // "eula"
    std::string url;
    bool eula = false;
    int error = 0;
  };
  struct TomePath {  // "tome_path"
    std::string tomePath;
    std::string tomeDir;
    std::string tomeTorrent;
    int error = 0;
  };
  struct GameDir {               // "game_dir"
    uint64_t requiredSpace = 0;  // required
    std::string defaultDir;      // "default"
    std::string dirname;
    std::string gameDir;
    bool replaceInstall = false;
    int warning = 0;
    int error = 0;
  };
  struct Language {                     // "language"
    std::vector<std::string> list;      // required
    std::vector<std::string> defaults;  // "default"
    std::vector<std::string> language;
    int error = 0;
  };

  Eula eula;
  TomePath tomePath;
  GameDir gameDir;
  Language language;
  bool finalized = false;
};

// Progress of an install, update, repair or background download.
class InstallProgressInfo : public Korvath::Lock::RefCounted {
 public:
  int state = 0;
  int error = 0;
  std::map<std::string, std::string> errorDetails;
  double progress = 0;
  double playableProgress = 0;
  int timePlayable = 0;
  int timeComplete = 0;
  int downloadRate = 0;
  uint64_t downloadRemaining = 0;
  std::string errorMessage;
  std::vector<double> thresholds;
  bool paused = false;
  bool updateApplied = false;
  bool criticalUpdate = false;
  uint64_t size = 0;
  std::vector<uint64_t> downloadTotal;
  std::vector<uint64_t> downloadCurrent;
  std::vector<uint64_t> updateTotal;
  std::vector<uint64_t> updateCurrent;
  int previousError = 0;  // `error` before the latest UpdateProgress
};

// One launch request or one running game.
class GameSession : public Korvath::Lock::RefCounted {
 public:
  int pid = 0;
  bool run64bit = false;  // request only
  std::string launchPath;
  std::string binaryType;  // request only
  std::vector<std::string> launchArguments;
};

}  // namespace Agent
