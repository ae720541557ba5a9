// The program entry.
#include "analytics/http/request.h"
#include "bootstrapper/bootstrap/bootstrap.h"
#include "bootstrapper/base/collaborators.h"
#include "bootstrapper/settings/command_line.h"
#include "bootstrapper/base/main_log.h"
#include "bootstrapper/settings/program_entry.h"
#include "core/log/log_files.h"
#include "core/base/win32.h"
#include "core/thread/thread.h"
#include "ui/app/win32_app.h"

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
  int exitCode = 0;
  {
    // The controller creates the Bootstrap; Run starts its worker once the
    // window exists and returns WM_QUIT's parameter.
    Bootstrapper::Win32App app(Bootstrapper::MakeProgramGuiDependencies());
    exitCode = app.Run();
  }
  if (zorv::log::IsFileLoggingActive()) zorv::log::Core::Instance()->Shutdown();
  return exitCode;
}
