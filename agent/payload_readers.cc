/*
 * Turns the agent's parsed JSON into the payload records and turns install answers back into JSON.
 * Small typed readers each take one member and leave the output alone when it is missing or of the
 * wrong kind. Merge builds on them by reading into a copy and assigning only a differing value,
 * which gives the update functions their changed result. Forms and sessions read straight into the
 * record instead, so a failed form read can leave earlier sections already updated.
 */
#include "agent/payload_readers.h"

#include <algorithm>
#include <utility>

#include "contrib/cajun/json/elements.h"
#include "contrib/cajun/json/getters.h"
#include "contrib/cajun/json/writer.h"

namespace Agent {

namespace {

// Strict UTF-8: no overlong forms, surrogates, values above U+10FFFF or
// stray and missing continuation bytes.
bool IsValidUtf8(const std::string& text) {
  // Bytes are taken as unsigned because a plain char may be signed, and the range tests below
  // would then miss everything from 0x80 up.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p++;
    if (c < 0x80) continue;
    int extra;
    uint32_t value;
    // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms. That is
    // why the overlong test further down covers just the longer sequences.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      value = c & 0x07;
    } else {
      return false;
    }
    // Checked before the loop so that a sequence cut off at the end of the text, such as E2 82, is
    // refused without reading past it.
    if (end - p < extra) return false;
    for (int i = 0; i < extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits. For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
      value = (value << 6) | (p[i] & 0x3F);
    }
    p += extra;
    // The smallest values that need three and four bytes are 0x800 and 0x10000; anything lower was
    // written too long.
    if ((extra == 2 && value < 0x800) || (extra == 3 && value < 0x10000)) return false;
    if (value >= 0xD800 && value <= 0xDFFF) return false;
    // The lead byte F4 can still exceed the limit: F4 90 80 80 gives 0x110000.
    if (value > 0x10FFFF) return false;
  }
  return true;
}

// The pointer refers into the object, so it must not outlive the object or a change to it.
const json::UnknownElement* FindMember(const json::Object& object, const char* name) {
  json::Object::const_iterator it = object.Find(name);
  return it == object.End() ? nullptr : &it->element;
}

bool StringFrom(const json::UnknownElement& element, std::string& output) {
  if (!element.IsString()) return false;
  const std::string& text = element.CastToString().Value();
  // The text is checked before the assignment, so a bad string leaves the output untouched.
  if (!IsValidUtf8(text)) return false;
  output = text;
  return true;
}

// A number in [0, 2^64), truncated toward zero; NaN fails the comparison.
bool Uint64From(const json::UnknownElement& element, uint64_t& output) {
  if (!element.IsNumber()) return false;
  const double value = element.CastToNumber().Value();
  // The range test must come before the cast, since converting a double outside the target's range
  // is undefined behaviour. The bound is 2^64, which a double holds exactly; the largest double
  // below it, 18446744073709549568, still passes.
  if (!(value >= 0.0 && value < 18446744073709551616.0)) return false;
  output = static_cast<uint64_t>(value);
  return true;
}

bool DoubleFrom(const json::UnknownElement& element, double& output) {
  if (!element.IsNumber()) return false;
  output = element.CastToNumber().Value();
  return true;
}

// The typed readers of one member, with the getters' rule: false leaves the
// output as it was.
bool ReadMember(const json::Object& object, const char* name, std::string& output) {
  const json::UnknownElement* element = FindMember(object, name);
  return element != nullptr && StringFrom(*element, output);
}

bool ReadMember(const json::Object& object, const char* name, bool& output) {
  return json::TryGetBool(object, name, output);
}

bool ReadMember(const json::Object& object, const char* name, int& output) {
  // Read into a local of the getter's own type and copied only on success, which keeps the output
  // unchanged on failure.
  int32_t value = 0;
  if (!json::TryGetInt(object, name, value)) return false;
  output = value;
  return true;
}

bool ReadMember(const json::Object& object, const char* name, double& output) {
  return json::TryGetDouble(object, name, output);
}

bool ReadMember(const json::Object& object, const char* name, uint64_t& output) {
  const json::UnknownElement* element = FindMember(object, name);
  return element != nullptr && Uint64From(*element, output);
}

// Arrays: every element of the wanted kind is taken in order, others are
// skipped; the read succeeds when the array is empty or something was
// taken. On failure the output is left as it was.
template <typename T, typename Convert>
bool ReadArray(const json::Object& object, const char* name, std::vector<T>& output,
               Convert convert) {
  const json::UnknownElement* element = FindMember(object, name);
  if (element == nullptr || !element->IsArray()) return false;
  const json::Array& array = element->CastToArray();
  // Collected aside so that a failed read cannot leave a half-filled output. [1, "frFR", {},
  // "esES"] read as strings gives two entries, [1, 2] fails, and [] succeeds and empties the
  // output.
  std::vector<T> values;
  for (const json::UnknownElement& item : array) {
    T value{};
    if (convert(item, value)) values.push_back(std::move(value));
  }
  if (!array.Empty() && values.empty()) return false;
  output = std::move(values);
  return true;
}

bool ReadMember(const json::Object& object, const char* name, std::vector<std::string>& output) {
  return ReadArray(object, name, output, StringFrom);
}

bool ReadMember(const json::Object& object, const char* name, std::vector<double>& output) {
  return ReadArray(object, name, output, DoubleFrom);
}

bool ReadMember(const json::Object& object, const char* name, std::vector<uint64_t>& output) {
  return ReadArray(object, name, output, Uint64From);
}

// Reads a member into a copy and assigns it when it differs. True when the
// field changed.
template <typename T>
bool Merge(const json::Object& object, const char* name, T& field) {
  // The type of the field picks the ReadMember overload, and so the JSON kind that is accepted. An
  // overload for a new field type has to be declared above this template to be found for built-in
  // and standard library types.
  T value = field;
  if (!ReadMember(object, name, value) || value == field) return false;
  field = std::move(value);
  return true;
}

bool ReadDetailsMember(const json::UnknownElement& element,
                       std::map<std::string, std::string>& details) {
  // The caller must have checked that the element is an object, because the cast below does not
  // ask. Clearing first means old entries never mix with new ones, even when the read stops early.
  details.clear();
  for (const json::Object::Member& member : element.CastToObject()) {
    std::string text;
    if (!StringFrom(member.element, text)) return false;
    details[member.name] = std::move(text);
  }
  return true;
}

// Every member of the game-record table; true when anything changed.
bool MergeServerData(const json::Object& object, ServerData& record) {
  bool changed = false;
  // The results are joined with |= and not ||, because || would skip the remaining members after
  // the first change.
  changed |= Merge(object, "playable", record.playable);
  changed |= Merge(object, "download_complete", record.downloadComplete);
  changed |= Merge(object, "patch_application_complete", record.patchApplicationComplete);
  changed |= Merge(object, "background_download_complete", record.backgroundDownloadComplete);
  changed |= Merge(object, "background_download_available", record.backgroundDownloadAvailable);
  changed |= Merge(object, "needs_rebase", record.needsRebase);
  std::string method;
  if (ReadMember(object, "update_method", method)) {
    // The method arrives as a name and is stored as a number, so it cannot go through Merge. A
    // name that is not known still counts as a value: after "vldp", the name "torrent" sets the
    // field to kUpdateUnknown and reports a change.
    const int value = UpdateMethodFromName(method);
    if (value != record.updateMethod) {
      record.updateMethod = value;
      changed = true;
    }
  }
  changed |= Merge(object, "update_progress", record.updateProgress);
  changed |= Merge(object, "install_dir", record.installDir);
  changed |= Merge(object, "local_version", record.localVersion);
  changed |= Merge(object, "current_version", record.currentVersion);
  changed |= Merge(object, "supports_multibox", record.supportsMultibox);
  changed |= Merge(object, "selected_locale", record.selectedLocale);
  changed |= Merge(object, "display_locales", record.displayLocales);
  changed |= Merge(object, "installed_locales", record.installedLocales);
  changed |= Merge(object, "last_played", record.lastPlayed);
  return changed;
}

// Reads the keys of one form section; `required` is false when a required
// key could not be read.
bool ReadSection(const json::Object& s, InstallForm::Eula& eula) {
  ReadMember(s, "url", eula.url);
  ReadMember(s, "eula", eula.eula);
  ReadMember(s, "error", eula.error);
  return true;
}

bool ReadSection(const json::Object& s, InstallForm::TomePath& tome) {
  ReadMember(s, "tome_path", tome.tomePath);
  ReadMember(s, "tome_dir", tome.tomeDir);
  ReadMember(s, "tome_torrent", tome.tomeTorrent);
  ReadMember(s, "error", tome.error);
  return true;
}

bool ReadSection(const json::Object& s, InstallForm::GameDir& dir) {
  // The result is kept but the other keys are still read, so a failing section can have updated
  // its remaining fields.
  const bool required = ReadMember(s, "required_space", dir.requiredSpace);
  ReadMember(s, "default", dir.defaultDir);
  ReadMember(s, "dirname", dir.dirname);
  ReadMember(s, "game_dir", dir.gameDir);
  ReadMember(s, "replace_install", dir.replaceInstall);
  ReadMember(s, "warning", dir.warning);
  ReadMember(s, "error", dir.error);
  return required;
}

bool ReadSection(const json::Object& s, InstallForm::Language& language) {
  const bool required = ReadMember(s, "list", language.list);
  ReadMember(s, "default", language.defaults);
  ReadMember(s, "language", language.language);
  ReadMember(s, "error", language.error);
  return required;
}

template <typename Section>
bool ReadFormSection(const json::Object& form, const char* name, Section& section) {
  const json::UnknownElement* element = FindMember(form, name);
  if (element == nullptr) {
    // Absent and present sections differ: an absent one loses its old values, while a present one
    // keeps those whose keys are missing or mistyped.
    section = Section();
    return true;
  }
  if (!element->IsObject()) return false;
  return ReadSection(element->CastToObject(), section);
}

void AddString(json::Object& object, const char* name, const std::string& text) {
  object.Insert(json::Object::Member(name, json::String(text)));
}

// There is no counterpart for false: WriteAnswers leaves the member out when the flag is not set.
void AddTrue(json::Object& object, const char* name) {
  object.Insert(json::Object::Member(name, json::Boolean(true)));
}

}  // namespace

void ReadServerData(const json::Object& object, ServerData& record) {
  // The same pass as UpdateServerData, with the changed result dropped.
  MergeServerData(object, record);
}

bool UpdateServerData(const json::Object& object, ServerData& record) {
  return MergeServerData(object, record);
}

bool UpdateProgress(const json::Object& object, InstallProgressInfo& record) {
  // Must come before error is merged, or the old value would be lost. It runs on every call: with
  // error 3, an update to 0 leaves previousError 3, and a following empty update sets it to 0
  // while still returning false.
  record.previousError = record.error;
  bool changed = false;
  changed |= Merge(object, "state", record.state);
  changed |= Merge(object, "error", record.error);
  const json::UnknownElement* details = FindMember(object, "error_details");
  if (details != nullptr && details->IsObject()) {
    // The entries read before a bad member count, as in ReadErrorDetails.
    std::map<std::string, std::string> value;
    // The result is ignored on purpose of the rule above: {"a": 1} gives an empty map, which
    // replaces earlier details and counts as a change. A missing error_details never gets here and
    // leaves them alone.
    ReadDetailsMember(*details, value);
    if (value != record.errorDetails) {
      record.errorDetails = std::move(value);
      changed = true;
    }
  }
  changed |= Merge(object, "progress", record.progress);
  changed |= Merge(object, "playable_progress", record.playableProgress);
  changed |= Merge(object, "time_playable", record.timePlayable);
  changed |= Merge(object, "time_complete", record.timeComplete);
  changed |= Merge(object, "download_rate", record.downloadRate);
  changed |= Merge(object, "download_remaining", record.downloadRemaining);
  changed |= Merge(object, "error_message", record.errorMessage);
  changed |= Merge(object, "thresholds", record.thresholds);
  changed |= Merge(object, "paused", record.paused);
  changed |= Merge(object, "update_applied", record.updateApplied);
  changed |= Merge(object, "critical_update", record.criticalUpdate);
  changed |= Merge(object, "size", record.size);
  changed |= Merge(object, "download_total", record.downloadTotal);
  changed |= Merge(object, "download_current", record.downloadCurrent);
  changed |= Merge(object, "update_total", record.updateTotal);
  changed |= Merge(object, "update_current", record.updateCurrent);
  return changed;
}

bool ReadForm(const json::Object& form, InstallForm& record) {
  // Each failure returns at once, so sections before the bad one keep their new values and
  // finalized is not touched.
  if (!ReadFormSection(form, "eula", record.eula)) return false;
  if (!ReadFormSection(form, "tome_path", record.tomePath)) return false;
  if (!ReadFormSection(form, "game_dir", record.gameDir)) return false;
  if (!ReadFormSection(form, "language", record.language)) return false;
  // Reset first because ReadMember leaves the field alone when the form has no boolean here.
  record.finalized = false;
  ReadMember(form, "finalized", record.finalized);
  return true;
}

bool ReadSession(const json::Object& object, GameSession& session) {
  // Tested first, so without a usable pid neither the path nor the arguments are touched.
  if (!ReadMember(object, "pid", session.pid)) return false;
  ReadMember(object, "launch_path", session.launchPath);
  std::string argument;
  std::vector<std::string> arguments;
  // The two forms exclude each other by kind: the string reader fails on an array, and the array
  // reader is then tried. The array goes into a local because ReadArray replaces its output,
  // whereas the session's list is to be extended.
  if (ReadMember(object, "launch_arguments", argument)) {
    session.launchArguments.push_back(argument);
  } else if (ReadMember(object, "launch_arguments", arguments)) {
    session.launchArguments.insert(session.launchArguments.end(), arguments.begin(),
                                   arguments.end());
  }
  return true;
}

bool ReadErrorDetails(const json::Object& object, std::map<std::string, std::string>& details) {
  const json::UnknownElement* element = FindMember(object, "error_details");
  if (element == nullptr || !element->IsObject()) return false;
  return ReadDetailsMember(*element, details);
}

void WriteAnswers(const LocalRequestInfo& answers, std::string& body) {
  json::Object object;
  if (!answers.gameDir.empty()) AddString(object, "game_dir", answers.gameDir);
  if (answers.eula) AddTrue(object, "eula");
  // The primary language goes first and appears once: primary "deDE" with enUS, deDE, frFR is
  // written as deDE, enUS, frFR. Without a primary language the list is not written at all.
  if (!answers.primaryLanguage.empty()) {
    json::Array languages;
    languages.Insert(json::String(answers.primaryLanguage));
    for (const std::string& language : answers.languages) {
      if (language != answers.primaryLanguage) languages.Insert(json::String(language));
    }
    object.Insert(json::Object::Member("language", std::move(languages)));
  }
  if (!answers.selectedLocaleAudio.empty()) {
    AddString(object, "selected_locale_audio", answers.selectedLocaleAudio);
  }
  if (!answers.selectedLocale.empty()) AddString(object, "selected_locale", answers.selectedLocale);
  if (!answers.shortcut.empty()) AddString(object, "shortcut", answers.shortcut);
  if (answers.finalized) AddTrue(object, "finalized");
  // The mode picks the name under which the one tome text is sent, even when that text is empty. A
  // mode other than 0 or 1 writes neither member.
  if (answers.tomeMode == 1) AddString(object, "tome_path", answers.tome);
  if (answers.tomeMode == 0) AddString(object, "tome_torrent", answers.tome);
  body.clear();
  json::Writer::Write(object, body);
}

int MergeAnswers(const json::Object& object, LocalRequestInfo& record) {
  const int both = kMergeSend | kMergeChanged;
  int bits = 0;
  if (Merge(object, "game_dir", record.gameDir)) bits |= both;
  if (Merge(object, "eula", record.eula)) bits |= kMergeSend;
  // WriteAnswers does not write the expansion level, so a change to it sets no send bit.
  if (Merge(object, "expansionLevel", record.expansionLevel)) bits |= kMergeChanged;
  if (Merge(object, "primary_language", record.primaryLanguage)) bits |= both;
  std::string language;
  // Adding comes before removing, so a language named in both ends up removed. One already in the
  // list is not added twice and sets no bits.
  if (ReadMember(object, "add_language", language) &&
      std::find(record.languages.begin(), record.languages.end(), language) ==
          record.languages.end()) {
    record.languages.push_back(language);
    bits |= both;
  }
  if (ReadMember(object, "remove_language", language)) {
    // std::remove only moves the kept entries forward and returns their new end; the erase below
    // drops the rest. An end that has not moved means the language was not in the list.
    std::vector<std::string>::iterator kept =
        std::remove(record.languages.begin(), record.languages.end(), language);
    if (kept != record.languages.end()) {
      record.languages.erase(kept, record.languages.end());
      bits |= both;
    }
  }
  if (Merge(object, "selected_locale", record.selectedLocale)) bits |= both;
  if (Merge(object, "selected_locale_audio", record.selectedLocaleAudio)) bits |= both;
  if (Merge(object, "shortcut", record.shortcut)) bits |= both;
  std::string tome;
  int mode = -1;
  // The path wins when both members are readable strings, and the torrent is then not looked at.
  // Mode -1 means neither was given, which leaves the stored tome alone.
  if (ReadMember(object, "tome_path", tome)) {
    mode = 1;
  } else if (ReadMember(object, "tome_torrent", tome)) {
    mode = 0;
  }
  if (mode >= 0) {
    if (tome != record.tome) bits |= both;
    // Compared apart from the text, because the same text under the other mode is also a change:
    // torrent "t" followed by path "t" must be sent.
    if (mode != record.tomeMode) bits |= both;
    record.tome = tome;
    record.tomeMode = mode;
  }
  if (Merge(object, "finalized", record.finalized)) bits |= both;
  bool force = false;
  // Asks for a send only when nothing above set a bit. Being present as a boolean is what counts,
  // not its value, so false also triggers it.
  if (bits == 0 && ReadMember(object, "force_interrupt", force)) bits |= kMergeSend;
  return bits;
}

}  // namespace Agent
