// A Bootstrap over the doubles of bootstrap_fakes.h, in a fresh folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bootstrapper/tests/bootstrap_fakes.h"

namespace BootstrapTest {

// Members are destroyed in reverse order, so `bootstrap`, declared last, goes before the
// controller, platform and folder it works with. `folder` comes before `platform`, whose
// constructor reads it.
class BootstrapFixture : public ::testing::Test {
 protected:
  BootstrapFixture() : platform(folder) {}

  // Builds the Bootstrap over a command line of `arguments`.
  void Make(const std::vector<std::string>& arguments) {
    // The previous Bootstrap was given a raw pointer to `line`, so it must go before `line` is
    // replaced.
    bootstrap.reset();
    line = MakeCommandLine(arguments);
    BootstrapDependencies dependencies;
    dependencies.commandLine = line.get();
    dependencies.settings = settings;
    dependencies.makeAgentManager = [this](Bootstrap&) {
      std::unique_ptr<FakeAgentAdapter> a(new FakeAgentAdapter);
      // The Bootstrap receives ownership and the test keeps a borrowed pointer. Use `agent` only
      // after this factory has run for the current Bootstrap and while that one lives; `record`
      // below follows the same rule.
      agent = a.get();
      return std::unique_ptr<AgentAdapter>(std::move(a));
    };
    dependencies.makeRelaunchRecord = [this](WorkerController*, std::shared_ptr<Locator>) {
      std::unique_ptr<FakeUpdateRecord> r(new FakeUpdateRecord);
      record = r.get();
      return std::unique_ptr<AgentUpdateRecord>(std::move(r));
    };
    // Shared, so what was reported can still be read after the Bootstrap is gone.
    dependencies.makeAnalytics = [this] { return std::shared_ptr<BootstrapAnalytics>(analytics); };
    dependencies.workerJoinMilliseconds = workerJoinMilliseconds;
    dependencies.readEmbeddedData = [this](EmbeddedDataBlock* out) {
      if (onReadEmbeddedData) onReadEmbeddedData();
      *out = block;
      // Either part is enough: a block with only a session counts as found.
      return !block.base64.empty() || !block.session.empty();
    };
    bootstrap.reset(new Bootstrap(&controller, std::move(dependencies)));
  }

  std::string Path(const std::string& relative) const { return folder.Utf8() + "\\" + relative; }

  TestSupport::TempFolder folder;
  FakePlatform platform;
  FakeController controller;
  FakeAgentAdapter* agent = nullptr;
  FakeUpdateRecord* record = nullptr;
  std::shared_ptr<FakeAnalytics> analytics = std::make_shared<FakeAnalytics>();
  std::unique_ptr<InstallerCommandLine> line;
  BootstrapSettings settings = GetProductSettings();
  EmbeddedDataBlock block;
  // Runs on the worker when its start-up reads the embedded data.
  std::function<void()> onReadEmbeddedData;
  // Read by Make(), so a test must change it beforehand.
  uint32_t workerJoinMilliseconds = 60000;
  std::unique_ptr<Bootstrap> bootstrap;
};

}  // namespace BootstrapTest
