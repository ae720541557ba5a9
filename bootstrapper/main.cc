// The program entry.
#include "analytics/http/request.h"
#include "bootstrapper/command_line.h"
#include "bootstrapper/main_log.h"
#include "bootstrapper/program_entry.h"
#include "core/system/win32.h"
#include "ui/app/win32_app.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // libcurl's global state is set up before any thread can make a transfer.
  qeb::analytics::http::GlobalInit();
  {
    std::vector<std::string> arguments = Bootstrapper::CollectArguments();
    Bootstrapper::g_commandLine.Parse(arguments);
  }
  int exitCode = 0;
  {
    Bootstrapper::Win32App app(Bootstrapper::MakeProgramGuiParts());
    exitCode = app.Run();
  }
  ZORV_LOG(Bootstrapper::GetMainLog(), zorv::log::kInfo)
      << "Bootstrapper work completed. Shutting down.";
  return exitCode;
}
