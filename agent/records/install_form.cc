/*
 * Fills an install form record from the agent's JSON, one section after another in a fixed order.
 * ReadForm looks a section up, stops if it has the wrong kind, passes a present one to its reader
 * and resets an absent one. The readers write straight into the record, so sections handled before
 * a failure stay updated.
 */
#include "agent/records/install_form.h"

#include "agent/messages/payload_readers.h"
#include "contrib/cajun/json/getters.h"

namespace Agent {

namespace {

// The local value keeps `field` untouched unless the read succeeds.
void ReadInt(const json::Object& object, const char* name, int& field) {
  int32_t value;
  if (json::TryGetInt(object, name, value)) field = value;
}

void ReadEula(const json::Object& section, EulaSection& eula) {
  json::TryGetString(section, "url", eula.url);
  json::TryGetBool(section, "eula", eula.eula);
  ReadInt(section, "error", eula.error);
}

void ReadTomePath(const json::Object& section, TomePathSection& tome) {
  json::TryGetString(section, "tome_path", tome.tomePath);
  json::TryGetString(section, "tome_dir", tome.tomeDir);
  json::TryGetString(section, "tome_torrent", tome.tomeTorrent);
  ReadInt(section, "error", tome.error);
}

bool ReadGameDir(const json::Object& section, GameDirSection& gameDir) {
  // Read first, so that a section without a usable size fails before the members below are
  // touched.
  if (!ReadUnsigned64(section, "required_space", gameDir.requiredSpace)) return false;
  json::TryGetString(section, "default", gameDir.defaultDir);
  json::TryGetString(section, "dirname", gameDir.dirname);
  json::TryGetString(section, "game_dir", gameDir.gameDir);
  json::TryGetBool(section, "replace_install", gameDir.replaceInstall);
  ReadInt(section, "warning", gameDir.warning);
  ReadInt(section, "error", gameDir.error);
  return true;
}

// Like the other members, a list that cannot be read keeps its values.
bool ReadList(const json::Object& section, const char* name, std::vector<std::string>& field) {
  // A separate list keeps a failed read out of `field`; the swap then replaces the old entries
  // without copying strings.
  std::vector<std::string> list;
  if (!ReadStringArray(section, name, list)) return false;
  field.swap(list);
  return true;
}

bool ReadLanguage(const json::Object& section, LanguageSection& language) {
  if (!ReadList(section, "list", language.list)) return false;
  // Only `list` decides success; the results of these two reads are not needed.
  ReadList(section, "default", language.defaults);
  ReadList(section, "language", language.language);
  ReadInt(section, "error", language.error);
  return true;
}

// Null when the section is absent; sets `ok` false when it is not an object.
const json::Object* FindSection(const json::Object& form, const char* name, bool& ok) {
  json::Object::const_iterator it = form.Find(name);
  if (it == form.End()) return nullptr;
  if (!it->element.IsObject()) {
    // `ok` is only ever lowered here, so the caller starts it at true and must test it before
    // taking null to mean absent.
    ok = false;
    return nullptr;
  }
  // The pointer refers into `form`, which must outlive its use.
  return &it->element.CastToObject();
}

}  // namespace

bool ReadForm(const json::Object& formObject, InstallForm& form) {
  bool ok = true;
  const json::Object* section = FindSection(formObject, "eula", ok);
  if (!ok) return false;
  if (section) {
    ReadEula(*section, form.eula);
  } else {
    // Clears what an earlier form left in a reused record, such as an old url or error.
    form.eula = EulaSection();
  }

  section = FindSection(formObject, "tome_path", ok);
  if (!ok) return false;
  if (section) {
    ReadTomePath(*section, form.tomePath);
  } else {
    form.tomePath = TomePathSection();
  }

  section = FindSection(formObject, "game_dir", ok);
  if (!ok) return false;
  if (section) {
    if (!ReadGameDir(*section, form.gameDir)) return false;
  } else {
    form.gameDir = GameDirSection();
  }

  section = FindSection(formObject, "language", ok);
  if (!ok) return false;
  if (section) {
    if (!ReadLanguage(*section, form.language)) return false;
  } else {
    form.language = LanguageSection();
  }

  // A missing or non-boolean member leaves the variable alone, so it is cleared first, and only
  // once the sections have been read.
  form.finalized = false;
  json::TryGetBool(formObject, "finalized", form.finalized);
  return true;
}

}  // namespace Agent
