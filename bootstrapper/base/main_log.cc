/*
 * Creates the log source on first call, thread-safe since C++11.
 */
#include "bootstrapper/base/main_log.h"

namespace Bootstrapper {

const zorv::log::Source& GetMainLog() {
  static const zorv::log::Source main("Main");
  return main;
}

}  // namespace Bootstrapper
