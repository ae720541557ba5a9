// The caller's answers to the agent's install form, and their JSON forms.
#pragma once

#include <string>
#include <vector>

#include "contrib/cajun/json/object.h"
#include "core/util/ref_counted.h"

namespace Agent {

// Empty, 0 or false when made.
class LocalRequestInfo : public Korvath::Lock::RefCounted {
 public:
  std::string gameDir;          // install folder
  int expansionLevel = 0;       // kept, not sent
  std::string primaryLanguage;  // first entry of "language"
  std::string selectedLocaleAudio;
  std::string selectedLocale;
  std::string shortcut;                // "all" or "none" from the setup
  std::vector<std::string> languages;  // further languages
  bool eula = false;                   // licence accepted
  bool finalized = false;              // the answers are final
  int tomeMode = 0;                    // 1: `tome` is a "tome_path"; 0: a "tome_torrent"
  std::string tome;                    // path or torrent of the installation medium
};

// Replaces `body` with the answers as the JSON writer's text: each member
// only under its condition, in a fixed order.
void WriteAnswers(const LocalRequestInfo& answers, std::string& body);

// Bits of the MergeAnswers result.
enum MergeResult {
  kMergeSend = 1,     // the answers are to be sent to the agent
  kMergeChanged = 2,  // the record changed
};

// Merges an answers object of the caller ("game_dir", "eula",
// "expansionLevel", "primary_language", "add_language", "remove_language",
// "selected_locale", "selected_locale_audio", "shortcut", "tome_path" or
// "tome_torrent", "finalized", "force_interrupt") into `answers`. Members of
// another kind count as absent. Returns the MergeResult bits; the game
// starts its install operation when kMergeSend is set.
int MergeAnswers(const json::Object& object, LocalRequestInfo& answers);

}  // namespace Agent
