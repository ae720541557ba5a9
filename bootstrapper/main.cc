// The program entry.
#include "bootstrapper/command_line.h"
#include "bootstrapper/main_log.h"
#include "bootstrapper/program_entry.h"
#include "core/system/win32.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  {
    std::vector<std::string> arguments = Bootstrapper::CollectArguments();
    Bootstrapper::g_commandLine.Parse(arguments);
  }
  // The window, the controller and the worker are started from here once they exist.
  ZORV_LOG(Bootstrapper::GetMainLog(), zorv::log::kInfo)
      << "Bootstrapper work completed. Shutting down.";
  return 0;
}
