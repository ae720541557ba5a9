/*
 * Reads the agent's JSON about one game into a ServerData and reports whether a value changed.
 * Each member goes through the same two steps: a typed getter that must succeed, then Assign,
 * which compares before it writes. Tables of names and member pointers drive the bools, strings
 * and lists. The record's lock covers the whole pass and also the copy that Snapshot takes.
 */
#include "agent/server_data.h"

#include "agent/payload_readers.h"
#include "contrib/cajun/json/getters.h"

namespace Agent {

namespace {

struct MethodName {
  const char* text;
  UpdateMethod method;
};

// The whole text is compared, so "containerless vldp" is not taken for "vldp" and the order of the
// rows does not matter.
const MethodName kMethodNames[] = {
    {"patch on demand", kUpdatePatchOnDemand},
    {"vldp", kUpdateVldp},
    {"containerless vldp", kUpdateContainerlessVldp},
    {"client update", kUpdateClientUpdate},
};

struct BoolMember {
  const char* name;
  bool ServerFields::*field;
};

const BoolMember kBoolMembers[] = {
    {"playable", &ServerFields::playable},
    {"download_complete", &ServerFields::downloadComplete},
    {"patch_application_complete", &ServerFields::patchApplicationComplete},
    {"background_download_complete", &ServerFields::backgroundDownloadComplete},
    {"background_download_available", &ServerFields::backgroundDownloadAvailable},
    {"needs_rebase", &ServerFields::needsRebase},
    {"supports_multibox", &ServerFields::supportsMultibox},
};

struct StringMember {
  const char* name;
  std::string ServerFields::*field;
};

const StringMember kStringMembers[] = {
    {"install_dir", &ServerFields::installDir},
    {"local_version", &ServerFields::localVersion},
    {"selected_locale", &ServerFields::selectedLocale},
};

struct StringArrayMember {
  const char* name;
  std::vector<std::string> ServerFields::*field;
};

const StringArrayMember kStringArrayMembers[] = {
    {"display_locales", &ServerFields::displayLocales},
    {"installed_locales", &ServerFields::installedLocales},
};

// T is deduced from both value and field, so their types must match exactly; this is why the
// method is passed as an int. The flag is only ever set, so one false at the start collects the
// result of all members. Lists compare in order: enUS, deDE against deDE, enUS is a change.
template <typename T>
void Assign(const T& value, T& field, bool& changed) {
  if (field == value) return;
  field = value;
  changed = true;
}

}  // namespace

int UpdateMethodFromText(const std::string& text) {
  for (const MethodName& entry : kMethodNames) {
    if (text == entry.text) return entry.method;
  }
  return kUpdateUnknown;
}

ServerFields ServerData::Snapshot() const {
  Korvath::Lock::ScopedSection hold(lock);
  return *this;
}

// Drops the result. The record is not reset first, so only a fresh one ends up with defaults for
// the missing members.
void ReadServerData(const json::Object& object, ServerData& record) {
  UpdateServerData(object, record);
}

bool UpdateServerData(const json::Object& object, ServerData& record) {
  Korvath::Lock::ScopedSection hold(record.lock);
  bool changed = false;
  for (const BoolMember& member : kBoolMembers) {
    // Left without a value on purpose: it is read only after the getter has succeeded.
    bool value;
    if (json::TryGetBool(object, member.name, value)) Assign(value, record.*member.field, changed);
  }
  std::string text;
  if (json::TryGetString(object, "update_method", text)) {
    Assign(UpdateMethodFromText(text), record.updateMethod, changed);
  }
  double progress;
  if (json::TryGetDouble(object, "update_progress", progress)) {
    Assign(progress, record.updateProgress, changed);
  }
  for (const StringMember& member : kStringMembers) {
    if (json::TryGetString(object, member.name, text)) Assign(text, record.*member.field, changed);
  }
  int32_t version;
  if (json::TryGetInt(object, "current_version", version)) {
    Assign(static_cast<int>(version), record.currentVersion, changed);
  }
  for (const StringArrayMember& member : kStringArrayMembers) {
    // A new list for each row, so strings read for display_locales cannot end up in
    // installed_locales.
    std::vector<std::string> list;
    if (ReadStringArray(object, member.name, list)) Assign(list, record.*member.field, changed);
  }
  uint64_t lastPlayed;
  if (ReadUnsigned64(object, "last_played", lastPlayed)) {
    Assign(lastPlayed, record.lastPlayed, changed);
  }
  return changed;
}

}  // namespace Agent
