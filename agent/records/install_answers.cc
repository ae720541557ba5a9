/*
 * Turns the install answers record into JSON text for sending, and folds the caller's JSON object
 * into the same record. Merging compares incoming values with the stored ones and gathers bits for
 * sending and for a changed record. Writing derives the body from the record alone, so values kept
 * from earlier merges are sent again along with new ones.
 */
#include "agent/records/install_answers.h"

#include <algorithm>

#include "contrib/cajun/json/array.h"
#include "contrib/cajun/json/getters.h"
#include "contrib/cajun/json/writer.h"

namespace Agent {

namespace {

void Add(json::Object& object, const char* name, const json::UnknownElement& value) {
  object.Insert(json::Object::Member(name, value));
}

// Assigns a present, different value; returns whether it did.
template <typename T>
bool Take(bool present, const T& value, T& field) {
  // Presence is tested first, so text left over from an earlier member is neither compared nor
  // stored.
  if (!present || field == value) return false;
  field = value;
  return true;
}

}  // namespace

void WriteAnswers(const LocalRequestInfo& answers, std::string& body) {
  json::Object object;
  if (!answers.gameDir.empty()) Add(object, "game_dir", json::String(answers.gameDir));
  if (answers.eula) Add(object, "eula", json::Boolean(true));
  // Without a primary language the further ones are not sent. With enUS as primary and deDE, enUS,
  // frFR listed, the array is enUS, deDE, frFR.
  if (!answers.primaryLanguage.empty()) {
    json::Array languages;
    languages.Insert(json::String(answers.primaryLanguage));
    for (const std::string& language : answers.languages) {
      if (language != answers.primaryLanguage) languages.Insert(json::String(language));
    }
    Add(object, "language", languages);
  }
  if (!answers.selectedLocaleAudio.empty()) {
    Add(object, "selected_locale_audio", json::String(answers.selectedLocaleAudio));
  }
  if (!answers.selectedLocale.empty()) {
    Add(object, "selected_locale", json::String(answers.selectedLocale));
  }
  if (!answers.shortcut.empty()) Add(object, "shortcut", json::String(answers.shortcut));
  if (answers.finalized) Add(object, "finalized", json::Boolean(true));
  // Modes other than 0 and 1 write no medium, while an empty `tome` is still written in both of
  // these.
  if (answers.tomeMode == 1) {
    Add(object, "tome_path", json::String(answers.tome));
  } else if (answers.tomeMode == 0) {
    Add(object, "tome_torrent", json::String(answers.tome));
  }
  body.clear();
  json::Writer::Write(object, body);
}

int MergeAnswers(const json::Object& object, LocalRequestInfo& answers) {
  int bits = 0;
  std::string text;
  bool flag;
  int32_t number;

  bool present = json::TryGetString(object, "game_dir", text);
  if (Take(present, text, answers.gameDir)) bits |= kMergeSend | kMergeChanged;
  present = json::TryGetBool(object, "eula", flag);
  if (Take(present, flag, answers.eula)) bits |= kMergeSend;
  present = json::TryGetInt(object, "expansionLevel", number);
  // WriteAnswers leaves this member out, so a new value marks the record changed without asking
  // for a send.
  if (Take(present, static_cast<int>(number), answers.expansionLevel)) bits |= kMergeChanged;
  present = json::TryGetString(object, "primary_language", text);
  if (Take(present, text, answers.primaryLanguage)) bits |= kMergeSend | kMergeChanged;

  std::vector<std::string>& languages = answers.languages;
  // Adding comes before removing: an object that names a new language in both leaves the list as
  // it was but still returns both bits.
  if (json::TryGetString(object, "add_language", text) &&
      std::find(languages.begin(), languages.end(), text) == languages.end()) {
    languages.push_back(text);
    bits |= kMergeSend | kMergeChanged;
  }
  if (json::TryGetString(object, "remove_language", text)) {
    // std::remove moves the kept entries forward and returns their new end, so repeats go too:
    // deDE, frFR, deDE becomes frFR.
    auto removed = std::remove(languages.begin(), languages.end(), text);
    if (removed != languages.end()) {
      languages.erase(removed, languages.end());
      bits |= kMergeSend | kMergeChanged;
    }
  }

  present = json::TryGetString(object, "selected_locale", text);
  if (Take(present, text, answers.selectedLocale)) bits |= kMergeSend | kMergeChanged;
  present = json::TryGetString(object, "selected_locale_audio", text);
  if (Take(present, text, answers.selectedLocaleAudio)) bits |= kMergeSend | kMergeChanged;
  present = json::TryGetString(object, "shortcut", text);
  if (Take(present, text, answers.shortcut)) bits |= kMergeSend | kMergeChanged;

  int tomeMode = -1;
  if (json::TryGetString(object, "tome_path", text)) {
    tomeMode = 1;
  } else if (json::TryGetString(object, "tome_torrent", text)) {
    tomeMode = 0;
  }
  if (tomeMode >= 0) {
    if (Take(true, text, answers.tome)) bits |= kMergeSend | kMergeChanged;
    // The mode is compared apart from the text, so the same string moving from path to torrent
    // still counts as a change.
    if (Take(true, tomeMode, answers.tomeMode)) bits |= kMergeSend | kMergeChanged;
  }

  present = json::TryGetBool(object, "finalized", flag);
  if (Take(present, flag, answers.finalized)) bits |= kMergeSend | kMergeChanged;

  // The member's presence as a boolean counts, not its value. After a change of `expansionLevel`
  // alone the result stays 2, so no send is forced.
  if (bits == 0 && json::TryGetBool(object, "force_interrupt", flag)) bits |= kMergeSend;
  return bits;
}

}  // namespace Agent
