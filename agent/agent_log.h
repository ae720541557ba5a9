// The log channel of the agent connection, the program's "Main".
#pragma once

#include "core/log/log.h"

namespace Agent {

const zorv::log::Source& GetAgentLog();

}  // namespace Agent
