// A Locator over the platform doubles of bootstrap_fakes.h, in a fresh folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bootstrapper/tests/bootstrap_fakes.h"

namespace BootstrapTest {

class LocatorFixture : public ::testing::Test {
 protected:
  LocatorFixture() : platform(folder) {}

  // A Locator over a command line of `arguments` and the product's settings.
  std::unique_ptr<Locator> Make(const std::vector<std::string>& arguments) {
    line = MakeCommandLine(arguments);
    return std::unique_ptr<Locator>(new Locator(line->Options(), settings));
  }
  std::string Path(const std::string& relative) const { return folder.Utf8() + "\\" + relative; }

  TestSupport::TempFolder folder;
  FakePlatform platform;
  BootstrapSettings settings = GetProductSettings();
  std::unique_ptr<InstallerCommandLine> line;
};

}  // namespace BootstrapTest
