// The controller's share of an idle tick: the install form waits for the
// user, nothing changes, so a tick must not repaint.
#include <benchmark/benchmark.h>

#include "ui/app/tests/gui_fakes.h"

namespace {

void BM_IdleTickOnTheInstallForm(benchmark::State& state) {
  GuiTest::TestDependencies parts;
  GuiTest::RecordingController controller(parts.Make());
  Bootstrapper::InstallLocationInfo info;
  info.displayPath = info.installPath = "C:\\Games\\Voidmarch";
  info.folderName = "Voidmarch";
  controller.SetInstallLocationInfo(info);
  controller.Tick();
  controller.Tick();
  for (auto _ : state) controller.Tick();
  state.counters["invalidates"] = controller.invalidates;
}
BENCHMARK(BM_IdleTickOnTheInstallForm);

}  // namespace
