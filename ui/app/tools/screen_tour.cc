// Shows one screen of the program with sample data, for screenshots and for
// the interface's speed measurements. No worker runs.
//
//   screen_tour.exe <bootstrap|language|splash|install|error>
//                   [--quit-after=<ms>] [--report=<file>]
//
// The report file receives the time from process start to the first frame on
// screen and, at the end, the process's CPU time over the run while the
// screen waited (one core = 100 %).
#include <cstdio>
#include <string>

#include "core/base/win32.h"
#include <shellapi.h>
#include "core/thread/thread.h"
#include "ui/app/win32_app.h"
#include "ui/strings/string_table.h"

namespace {

using namespace Bootstrapper;

// Stands in for the real bootstrap with fixed answers and setters that do nothing.
// StartWorkerThread has to return true, because Win32App::Run otherwise shows an error and returns
// 1 before the message loop starts.
class TourBootstrap : public GuiBootstrap {
 public:
  bool IsSetupMode() const override { return true; }
  bool StartWorkerThread() override { return true; }
  bool IsWorkerRunning() const override { return false; }
  void RequestExit() override {}
  void ContinueWithLocale(const std::string&) override {}
  void SetEulaAccepted(bool) override {}
  void SetUpdateAccepted(bool) override {}
  void SetUpdateRequested(bool) override {}
  void SetLaunchRequested(const std::string&) override {}
  std::string GetLocale() override { return "enUS"; }
  std::string GetGameUid() override { return "u4"; }
  int32_t GetInstalledAgentVersion(int32_t) override { return 0; }
  bool HasInstallContext() override { return false; }
  void SetShortcut(const std::string&) override {}
  void SetGameDir(const std::string&) override {}
  void FinalizeInstallForm() override {}
  // This is 49 GiB, more than the 23 GiB that the splash sample in Prepare requires.
  uint64_t GetFreeSpaceForPath(const std::string&) override { return 52613349376ull; }
};

// A FILETIME counts units of 100 ns in two 32-bit halves, so 10000 units make one millisecond: a
// value of 25000 gives 2.5.
double FileTimeMs(const FILETIME& t) {
  return ((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000.0;
}

// Reads the system time, the same scale as the creation time from GetProcessTimes, so the two can
// be subtracted.
double NowFileTimeMs() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return FileTimeMs(now);
}

// Measures through two overrides: NextTickDelay counts the ticks, and Invalidate notices the first
// paint and later the end of the run. The report may be null and is not closed here.
class TourApp : public Win32App {
 public:
  TourApp(GuiDependencies parts, uint32_t quitAfterMs, FILE* report)
      : Win32App(std::move(parts)), quitAfterMs_(quitAfterMs), report_(report) {}

  // Asked once after every tick.
  uint32_t NextTickDelay() override {
    ++ticks_;
    return Win32App::NextTickDelay();
  }

  void Invalidate() override {
    // The base class paints first, so a frame drawn by this very call is already in PaintCount
    // below.
    Win32App::Invalidate();
    if (PaintCount() > 0 && !firstFrameSeen_) {
      firstFrameSeen_ = true;
      FILETIME created, exited, kernel, user;
      GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
      firstFrameTime_ = NowFileTimeMs();
      // CPU time, ticks and clock are noted at the first frame, so the idle figures leave out what
      // start-up cost.
      firstFrameCpu_ = FileTimeMs(kernel) + FileTimeMs(user);
      firstFrameTicks_ = ticks_;
      if (report_)
        fprintf(report_, "first frame after %.0f ms\n", firstFrameTime_ - FileTimeMs(created));
    }
    // The time limit counts from the first frame, not from process start, and is checked only when
    // Invalidate is called. A limit of 0 leaves the window open until it is closed.
    if (firstFrameSeen_ && quitAfterMs_ && !quitting_ &&
        NowFileTimeMs() - firstFrameTime_ >= quitAfterMs_) {
      // Set before the quit request so that later calls do not write the idle line or ask again.
      quitting_ = true;
      FILETIME created, exited, kernel, user;
      GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
      // CPU time here is kernel plus user time since the first frame. For example, 30 ms of it
      // over 3000 ms of wall time prints as 1.00 %.
      const double cpu = FileTimeMs(kernel) + FileTimeMs(user) - firstFrameCpu_;
      const double wall = NowFileTimeMs() - firstFrameTime_;
      if (report_)
        fprintf(report_,
                "idle for %.0f ms: cpu %.0f ms (%.2f %% of one core), %d frames (%d partial), "
                "%d ticks\n",
                wall, cpu, 100.0 * cpu / wall, PaintCount(), PartialPaintCount(),
                ticks_ - firstFrameTicks_);
      RequestQuit();
    }
  }

 private:
  uint32_t quitAfterMs_;
  FILE* report_;
  bool firstFrameSeen_ = false;
  bool quitting_ = false;
  double firstFrameTime_ = 0;
  double firstFrameCpu_ = 0;
  int ticks_ = 0;
  int firstFrameTicks_ = 0;
};

// Called before Run, so the requests are made while there is no window yet. A name that matches
// none of the branches requests nothing.
void Prepare(TourApp& app, const std::string& screen) {
  if (screen == "bootstrap") {
    app.SetProgress(0.6f, ZONE_INSTALLAGENT);
    app.RequestState(UISTATE_RUNNING_BOOTSTRAP);
  } else if (screen == "language") {
    app.RequestState(UISTATE_RUNNING_LANGUAGE_SELECTION);
  } else if (screen == "splash") {
    InstallLocationInfo info;
    info.installPath = "C:\\Program Files\\Voidmarch Ashen Tide";
    info.displayPath = info.installPath;
    info.folderName = "Voidmarch Ashen Tide";
    info.requiredBytes = 24696061952ull;
    app.SetInstallLocationInfo(info);
  } else if (screen == "install") {
    // The progress is posted from inside a posted closure, so it is set one step later than a
    // closure posted directly.
    app.RequestState(UISTATE_RUNNING_INSTALL_PROGRESS);
    // Entering the state resets the bar; the sample progress comes after.
    app.PostClosure(
        [&app] { app.PostClosure([&app] { app.SetProgress(0.42f, ZONE_INSTALLCLIENT_WEB); }); });
  } else if (screen == "error") {
    app.PostError("KWQGMVBTS0000000C",
                  "There is not enough free disk space to continue. Free some space on the "
                  "drive and try again.",
                  false);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  Korvath::Thread::Initialize();
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::string screen = "bootstrap";
  uint32_t quitAfter = 0;
  std::wstring reportPath;
  // Index 0 is the program's own path, because the full command line was split. An argument that
  // is neither option is taken as the screen's name, and the last one wins.
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a.rfind(L"--quit-after=", 0) == 0)
      quitAfter = static_cast<uint32_t>(std::stoul(a.substr(13)));
    else if (a.rfind(L"--report=", 0) == 0)
      reportPath = a.substr(9);
    else
      screen.assign(a.begin(), a.end());
  }
  // CommandLineToArgvW returns a single block, so one LocalFree releases the array and its
  // strings; the loop has copied what it needs.
  LocalFree(argv);
  FILE* report = reportPath.empty() ? nullptr : _wfopen(reportPath.c_str(), L"w");

  StringTable::Instance().SetLanguage("enUS");
  GuiDependencies parts = MakeProgramGuiDependencies();
  // Replaces just the bootstrap factory; the other parts stay those of the real program.
  parts.makeBootstrap = [](WorkerController&) { return std::make_shared<TourBootstrap>(); };
  int code = 0;
  {
    // The app lives in an inner block so that it is destroyed before the report file it writes to
    // is closed.
    TourApp app(std::move(parts), quitAfter, report);
    Prepare(app, screen);
    code = app.Run();
  }
  if (report) fclose(report);
  return code;
}
