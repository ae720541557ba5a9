// What the worker needs of the GUI controller: the UI states and progress
// zones it asks for, and the controller operations it calls. The window's
// controller implements this; tests and the headless run use stand-ins.
//
// Every operation may be called from the worker thread; closures posted
// with PostClosure run later on the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "bootstrapper/base/install_location_info.h"

namespace Bootstrapper {

enum UIState : int32_t {
  UISTATE_RUNNING_INVISIBLE = 0,
  UISTATE_RUNNING_LANGUAGE_SELECTION = 1,
  UISTATE_RUNNING_BOOTSTRAP = 2,
  UISTATE_RUNNING_INTERSTITIAL = 3,
  UISTATE_RUNNING_INSTALL_INIT = 4,
  UISTATE_RUNNING_UPDATE_INIT = 5,
  UISTATE_RUNNING_INSTALL_PROGRESS = 6,
  UISTATE_RUNNING_ERROR = 7,
  UISTATE_SHUTDOWN = 8,
};

enum ProgressZone : int32_t {
  ZONE_NONE = 0,
  ZONE_VERSIONCHECK = 1,
  ZONE_REPLACESETUP = 2,
  ZONE_INSTALLAGENT = 3,
  ZONE_UPDATEAGENT = 4,
  ZONE_UPDATECLIENT = 5,
  ZONE_INSTALLCLIENT_DISC_START = 6,
  ZONE_INSTALLCLIENT_DISC = 7,
  ZONE_UPDATECLIENT_DISC = 8,
  ZONE_INSTALLCLIENT_WEB_START = 9,
  ZONE_INSTALLCLIENT_WEB = 10,
  ZONE_UPDATECLIENT_WEB = 11,
  ZONE_CLIENT_COMPLETE = 12,
  ZONE_DONE = 13,
};

class WorkerController {
 public:
  virtual ~WorkerController() = default;
  // Queues `closure` to run on the GUI thread.
  virtual void PostClosure(std::function<void()> closure) = 0;
  virtual void SetProgress(float fraction, ProgressZone zone) = 0;
  virtual void RequestState(UIState state) = 0;
  // Hands the code text, message and fatal flag over together.
  virtual void PostError(const std::string& codeText, const std::string& message, bool fatal) = 0;
  virtual void MarkWorkerFinished() = 0;
  // A restart is under way: the window stays invisible.
  virtual void MarkRestartPending() = 0;
  virtual bool IsQuitRequested() const = 0;
  virtual void RequestQuit() = 0;
  // Prepares the install screen for an update (GUI thread; posted).
  virtual void PrepareUpdateScreen() = 0;
  // Shows the agent's install form to the user. GUI thread: other threads
  // post it. A controller without a window ignores it.
  virtual void SetInstallLocationInfo(const InstallLocationInfo& info) {}
  // While set, the status text says that the setup waits for the agent.
  virtual void SetWaitingForAgent(bool value) {}
};

}  // namespace Bootstrapper
