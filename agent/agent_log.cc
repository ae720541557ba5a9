/*
 * Hands out the one "Main" log source, made on first use.
 */
#include "agent/agent_log.h"

namespace Agent {

const zorv::log::Source& GetAgentLog() {
  static const zorv::log::Source main("Main");
  return main;
}

}  // namespace Agent
