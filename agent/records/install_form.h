// The agent's install questions: the "form" member of an install answer.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "contrib/cajun/json/object.h"
#include "core/util/ref_counted.h"

namespace Agent {

// The sections of the form, each with its defaults.
struct EulaSection {  // "eula"
  std::string url;    // "url"
  bool eula = false;  // "eula"
  int error = 0;      // "error"
};

struct TomePathSection {    // "tome_path"
  std::string tomePath;     // "tome_path"
  std::string tomeDir;      // "tome_dir"
  std::string tomeTorrent;  // "tome_torrent"
  int error = 0;            // "error"
};

struct GameDirSection {         // "game_dir"
  uint64_t requiredSpace = 0;   // "required_space", required
  std::string defaultDir;       // "default"
  std::string dirname;          // "dirname"
  std::string gameDir;          // "game_dir"
  bool replaceInstall = false;  // "replace_install"
  int warning = 0;              // "warning"
  int error = 0;                // "error"
};

struct LanguageSection {              // "language"
  std::vector<std::string> list;      // "list", required
  std::vector<std::string> defaults;  // "default"
  std::vector<std::string> language;  // "language"
  int error = 0;                      // "error"
};

class InstallForm : public Korvath::Lock::RefCounted {
 public:
  EulaSection eula;
  TomePathSection tomePath;
  GameDirSection gameDir;
  LanguageSection language;
  bool finalized = false;  // top-level "finalized"
};

// Reads the sections in the order "eula", "tome_path", "game_dir",
// "language": an absent section is reset to its defaults; a section that is
// not an object, a "game_dir" without a usable "required_space" and a
// "language" whose "list" is not an array of strings fail the read at once,
// leaving the later sections and `finalized` as they were. Within a section,
// members that are missing or of another kind keep their values. After the
// sections, `finalized` is false unless the form says otherwise. A failure
// is a result: the form stays partly read.
bool ReadForm(const json::Object& formObject, InstallForm& form);

}  // namespace Agent
