/*
 * Turns the agent's JSON about one game into typed fields and tells whether they changed. Tables
 * pair member names with fields of one type, and the remaining members are read one by one; both
 * ways feed one changed flag. The first read and later updates share this path, and the record's
 * lock is held from start to end, so a snapshot sees an answer applied whole or not at all.
 */
#include "agent/records/server_data.h"

#include "agent/messages/payload_readers.h"
#include "contrib/cajun/json/getters.h"

namespace Agent {

namespace {

struct MethodName {
  const char* text;
  UpdateMethod method;
};

const MethodName kMethodNames[] = {
    {"patch on demand", kUpdatePatchOnDemand},
    {"vldp", kUpdateVldp},
    {"containerless vldp", kUpdateContainerlessVldp},
    {"client update", kUpdateClientUpdate},
};

// A further bool needs only a field and a row here. installed and loaded have no row, which is
// what leaves them to the caller.
const MemberField<ServerFields, bool> kBoolMembers[] = {
    {"playable", &ServerFields::playable},
    {"download_complete", &ServerFields::downloadComplete},
    {"patch_application_complete", &ServerFields::patchApplicationComplete},
    {"background_download_complete", &ServerFields::backgroundDownloadComplete},
    {"background_download_available", &ServerFields::backgroundDownloadAvailable},
    {"needs_rebase", &ServerFields::needsRebase},
    {"supports_multibox", &ServerFields::supportsMultibox},
};

const MemberField<ServerFields, std::string> kStringMembers[] = {
    {"install_dir", &ServerFields::installDir},
    {"local_version", &ServerFields::localVersion},
    {"selected_locale", &ServerFields::selectedLocale},
};

const MemberField<ServerFields, std::vector<std::string>> kStringArrayMembers[] = {
    {"display_locales", &ServerFields::displayLocales},
    {"installed_locales", &ServerFields::installedLocales},
};

}  // namespace

int UpdateMethodFromText(const std::string& text) {
  for (const MethodName& entry : kMethodNames) {
    if (text == entry.text) return entry.method;
  }
  return kUpdateUnknown;
}

// Returning *this as ServerFields copies only the values, not the lock or the reference count. The
// copy is made before hold is destroyed, so it happens under the lock.
ServerFields ServerData::Snapshot() const {
  Korvath::Lock::ScopedSection hold(lock);
  return *this;
}

void ReadServerData(const json::Object& object, ServerData& record) {
  UpdateServerData(object, record);
}

bool UpdateServerData(const json::Object& object, ServerData& record) {
  Korvath::Lock::ScopedSection hold(record.lock);
  bool changed = false;
  UpdateMembers(object, kBoolMembers, json::TryGetBool, record, changed);
  std::string text;
  if (json::TryGetString(object, "update_method", text)) {
    // The mapped number is compared, not the text: two different unknown texts in a row both give
    // 5, and the second is no change.
    AssignChanged(UpdateMethodFromText(text), record.updateMethod, changed);
  }
  double progress;
  if (json::TryGetDouble(object, "update_progress", progress)) {
    AssignChanged(progress, record.updateProgress, changed);
  }
  UpdateMembers(object, kStringMembers, json::TryGetString, record, changed);
  int32_t version;
  if (json::TryGetInt(object, "current_version", version)) {
    AssignChanged(static_cast<int>(version), record.currentVersion, changed);
  }
  UpdateMembers(object, kStringArrayMembers, ReadStringArray, record, changed);
  uint64_t lastPlayed;
  if (ReadUnsigned64(object, "last_played", lastPlayed)) {
    AssignChanged(lastPlayed, record.lastPlayed, changed);
  }
  return changed;
}

}  // namespace Agent
