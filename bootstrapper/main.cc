// The program entry.
#include "analytics/http/request.h"
#include "bootstrapper/bootstrap.h"
#include "bootstrapper/bootstrap_parts.h"
#include "bootstrapper/command_line.h"
#include "bootstrapper/headless_controller.h"
#include "bootstrapper/main_log.h"
#include "bootstrapper/program_entry.h"
#include "core/log/log_files.h"
#include "core/system/win32.h"
#include "core/thread/thread.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  Korvath::Thread::Initialize();
  // libcurl's global state is set up before any thread can make a transfer.
  qeb::analytics::http::GlobalInit();
  {
    std::vector<std::string> arguments = Bootstrapper::CollectArguments();
    Bootstrapper::g_commandLine.Parse(arguments);
  }
  Bootstrapper::ConfigureGeoIpFromSettings();
  Bootstrapper::InstallAnalyticsHooks();
  // Until the window exists the worker runs under a controller without one.
  Bootstrapper::HeadlessController controller;
  {
    Bootstrapper::Bootstrap bootstrap(&controller);
    if (bootstrap.StartWorkerThread()) {
      controller.Pump();
    } else {
      ZORV_LOG(Bootstrapper::GetMainLog(), zorv::log::kError)
          << "Failed to start the bootstrapper thread.";
    }
  }
  if (zorv::log::IsFileLoggingActive()) zorv::log::Core::Instance()->Shutdown();
  return 0;
}
