// The install-form data the install context hands to the GUI (by value).
#pragma once

#include <cstdint>
#include <string>

namespace Agent {
class InstallForm;
}

namespace Bootstrapper {

struct InstallLocationInfo {
  std::string installPath;
  std::string displayPath;  // shown in the location field
  std::string folderName;   // appended to a picked folder; non-empty shows the form
  uint64_t requiredBytes = 0;
  int32_t validationCode = 0;

  // The "game_dir" section of the agent's form: its "game_dir" as install
  // and display path, "dirname", "required_space" and "error".
  static InstallLocationInfo FromInstallForm(const Agent::InstallForm& form);
};

}  // namespace Bootstrapper
