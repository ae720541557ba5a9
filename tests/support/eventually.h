// Waits for a condition that another thread or process brings about. There
// is no time limit of its own: a condition that never holds is a hang, which
// the test runner's time-out reports, so a slow machine cannot fail a test.
#pragma once

#include "core/base/win32.h"

namespace TestSupport {

template <typename Condition>
bool Eventually(Condition condition) {
  while (!condition()) Sleep(1);
  return true;
}

}  // namespace TestSupport
