/*
 * Copies the directory section of an agent form into a plain value, which stays valid after the
 * form is gone.
 */
#include "bootstrapper/base/install_location_info.h"

#include "agent/records/install_form.h"

namespace Bootstrapper {

InstallLocationInfo InstallLocationInfo::FromInstallForm(const Agent::InstallForm& form) {
  InstallLocationInfo info;
  info.installPath = form.gameDir.gameDir;
  info.displayPath = form.gameDir.gameDir;
  info.folderName = form.gameDir.dirname;
  info.requiredBytes = form.gameDir.requiredSpace;
  info.validationCode = form.gameDir.error;
  return info;
}

}  // namespace Bootstrapper
