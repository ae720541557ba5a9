// Entry of every test program: runs a registered child mode when asked to,
// otherwise the GoogleTest cases.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"

int main(int argc, char** argv) {
  int code = 0;
  if (TestSupport::RunChildIfRequested(&code)) return code;
  // Plain line ends, so that CTest reads the test names exactly.
  _setmode(_fileno(stdout), _O_BINARY);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
