// The setup core's log channel, "Main".
#pragma once

#include "core/log/log.h"

namespace Bootstrapper {

const zorv::log::Source& GetMainLog();

}  // namespace Bootstrapper
