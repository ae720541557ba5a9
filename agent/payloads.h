// The records read from the agent's JSON answers and the caller's install
// answers written back to it, with their readers and writer.
//
// Readers follow the typed getters: a string member is taken only from a
// string (and only when it is valid UTF-8), a bool only from a boolean, an
// int from a number truncated toward zero, a double from a number, an
// unsigned 64-bit value from a number in [0, 2^64) truncated toward zero. A
// missing member or one of another kind leaves the field as it was. Readers
// report failure by their result and never throw.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "agent/policy.h"
#include "agent/scoped.h"
#include "contrib/cajun/json/object.h"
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
  std::string shortcut;  // "all" or "none"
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
  struct GameDir {  // "game_dir"
    uint64_t requiredSpace = 0;  // required
    std::string defaultDir;      // "default"
    std::string dirname;
    std::string gameDir;
    bool replaceInstall = false;
    int warning = 0;
    int error = 0;
  };
  struct Language {  // "language"
    std::vector<std::string> list;  // required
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

// Fills `record` from every member of the game-record table. `installed`
// and `loaded` are the caller's.
void ReadServerData(const json::Object& object, ServerData& record);

// Reads the same members and assigns each one present that differs from
// the record. True when anything changed.
bool UpdateServerData(const json::Object& object, ServerData& record);

// Sets previousError to error, then assigns each member present that
// differs. True when anything changed.
bool UpdateProgress(const json::Object& object, InstallProgressInfo& record);

// Reads the sections "eula", "tome_path", "game_dir" and "language" in this
// order: an absent section is reset to its defaults; a section that is not
// an object, a "game_dir" without a valid "required_space" or a "language"
// without a "list" of strings fails the read, leaving later sections
// unread. Then `finalized` is false unless the form says otherwise.
bool ReadForm(const json::Object& form, InstallForm& record);

// "pid" must be a number; "launch_path" a string; "launch_arguments" one
// string or an array of strings, appended to launchArguments.
bool ReadSession(const json::Object& object, GameSession& session);

// The "error_details" member of `object` must be an object: `details` is
// cleared and receives every member as name -> text. A member that is not
// a string ends the read with failure; the members before it stay.
bool ReadErrorDetails(const json::Object& object, std::map<std::string, std::string>& details);

// Sets `body` to the JSON text of the answers, as the agent expects them.
void WriteAnswers(const LocalRequestInfo& answers, std::string& body);

// Results of MergeAnswers.
enum MergeResult {
  kMergeSend = 1,     // the answers are to be sent
  kMergeChanged = 2,  // the record changed
};

// Merges a caller's answers object ("game_dir", "eula", "expansionLevel",
// "primary_language", "add_language", "remove_language", "selected_locale",
// "selected_locale_audio", "shortcut", "tome_path" or "tome_torrent",
// "finalized", "force_interrupt") into `record`. Returns MergeResult bits.
int MergeAnswers(const json::Object& object, LocalRequestInfo& record);

}  // namespace Agent
