// What the GUI controller needs from the rest of the program: the Bootstrap
// (its mode, worker thread, flags and next state), the Locator's answers,
// the agent adapter's install context, the free-space query, the setup's
// analytics events and the settings it reads. Each is a thin seam so that
// tests drive the controller without the state machine.
//
// Threads: every operation is called on the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ui/screens/screen.h"
#include "ui/strings/text_resolver.h"

namespace Bootstrapper {

class WorkerController;

class GuiBootstrap {
 public:
  virtual ~GuiBootstrap() = default;
  virtual bool IsSetupMode() const = 0;
  // Starts the worker thread "Bootstrapper"; false when it could not start.
  virtual bool StartWorkerThread() = 0;
  // Whether the worker thread still runs.
  virtual bool IsWorkerRunning() const = 0;
  // The next state becomes STATE_EXITING.
  virtual void RequestExit() = 0;
  // The language screen's Continue: the locale becomes current and the next
  // state is STATE_CHECK_ENVIRONMENT.
  virtual void ContinueWithLocale(const std::string& locale) = 0;
  virtual void SetEulaAccepted(bool value) = 0;
  virtual void SetUpdateAccepted(bool value) = 0;
  virtual void SetUpdateRequested(bool value) = 0;
  // Stores the launch text, then the launch-requested flag.
  virtual void SetLaunchRequested(const std::string& launchText) = 0;

  // The Locator's current locale, the game's UID and the installed agent's
  // build of a kind (1 release, 2 beta; 0 when none).
  virtual std::string GetLocale() = 0;
  virtual std::string GetGameUid() = 0;
  virtual int32_t GetInstalledAgentVersion(int32_t kind) = 0;

  // The agent adapter's install context; the three calls do nothing while
  // there is none.
  virtual bool HasInstallContext() = 0;
  virtual void SetShortcut(const std::string& value) = 0;
  virtual void SetGameDir(const std::string& path) = 0;
  // Confirms the install form; wakes the waiting install context.
  virtual void FinalizeInstallForm() = 0;

  // Free bytes of the volume of the nearest existing folder of `path`.
  virtual uint64_t GetFreeSpaceForPath(const std::string& path) = 0;
};

// The setup's analytics events that the GUI sends.
class GuiAnalytics {
 public:
  virtual ~GuiAnalytics() = default;
  virtual void ReportInstallStep(const std::string& pagePath, const std::string& step,
                                 int32_t releaseAgentVersion, int32_t betaAgentVersion) {}
  // kind 0: the error screen was shown; 1: its help link was clicked.
  virtual void ReportError(int32_t kind, const std::string& codeText,
                           const std::string& additional) {}
  virtual void StopSession() {}
  // A "pageview" hit to the "GA" sink for `page`.
  virtual void SendPageView(const std::string& page) {}
};

// The settings the GUI reads.
struct GuiSettings {
  ResourceMapLookup resourceMap;       // empty: maps nothing
  bool hasInterstitialScreen = false;  // the program holds "screen.interstitial"
  bool isHalvaneTool = false;
  bool hasGameMap = false;       // the settings hold a "game_map"
  std::string redirectHost;      // host[:port] of the redirect service
  std::string redirectHelpPath;  // the error help page's path form (locale, code text)
};

struct GuiDependencies {
  // Creates the Bootstrap for the controller, which outlives it.
  std::function<std::shared_ptr<GuiBootstrap>(WorkerController& controller)> makeBootstrap;
  std::shared_ptr<GuiAnalytics> analytics;  // null: no events
  GuiSettings settings;
  // Builds a screen by name; empty: from the program's screen resources.
  std::function<std::unique_ptr<ui::Screen>(const std::string& name)> buildScreen;
};

// The program's own collaborators.
GuiDependencies MakeProgramGuiDependencies();

}  // namespace Bootstrapper
