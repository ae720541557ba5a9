// The install form on the "splash" screen: the location and space texts, the
// notice for a validation code and the install button's state.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "bootstrapper/base/install_location_info.h"
#include "ui/screens/screen.h"

namespace Bootstrapper {

enum class NoticeClass { kNone, kSpace, kLocation, kOther };

// The class of a validation code and its notice key (null when none).
NoticeClass ClassifyValidationCode(int32_t code, const char** noticeKey);

// Shows the notice of `code`, marks the widget it concerns and enables or
// disables "install_button" (an unticked licence box disables it too).
void UpdateInstallNotice(ui::Screen& screen, int32_t code);

// The location text, "Install_Space_Requirements" filled with the required
// and the available size, then UpdateInstallNotice. `freeSpace` answers the
// free bytes for the install path.
void UpdateInstallStatus(ui::Screen& screen, const InstallLocationInfo& info,
                         const std::function<uint64_t(const std::string&)>& freeSpace);

}  // namespace Bootstrapper
