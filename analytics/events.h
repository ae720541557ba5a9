// The setup's analytics events and the session context they carry. Each
// function builds its "BI" and "GA" events and returns; sending happens on
// the "Analytics" thread, and without a manager the events are dropped.
// Callable from any thread (the worker and the GUI thread); no function
// fails towards its caller.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "analytics/session_context.h"

namespace Bootstrapper {
namespace Analytics {

// What the events need from the setup core, filled by it at start-up.
// Every hook may be null (then: the decimal code, no "game_map", an empty
// state name, Korvath::Win32::GetUserUuid).
struct SetupHooks {
  // Bootstrapper::FormatBootstrapperErrorCode: the displayed code text.
  std::string (*formatErrorCode)(int32_t code);
  // Whether the settings hold a "game_map".
  bool (*hasGameMap)();
  // Bootstrapper::CurrentStateName. Called with the analytics lock held,
  // which also guards that text: the hook must not take the lock.
  std::string (*currentStateName)();
  // Replaces Korvath::Win32::GetUserUuid (for tests).
  std::string (*getUserUuid)();
};
void SetSetupHooks(const SetupHooks& hooks);

// The analytics lock: guards the session context, the setup flag, the
// product code, the last step and Bootstrapper::CurrentStateName. No
// event function holds it while it builds or sends an event.
std::mutex& GetAnalyticsLock();

enum ErrorKind : int32_t {
  ERROR_IMPRESSION = 0,     // the error screen was shown
  ERROR_CLICK_THROUGH = 1,  // the help link was clicked
  ERROR_INVISIBLE = 2,      // not shown to the user
};

// Empties the context (no session number) and the process-wide state. Runs
// at static initialisation; tests call it again.
void InitializeGlobals();

// The client id; the per-user id when `clientId` is empty.
void SetClientId(const std::string& clientId);

// Fills the context, clears the setup flag and sends "SessionGenerate"
// (when generated) and the session event "start". The session text is read
// as an unsigned decimal; any other text leaves the context without a
// session number.
void StartSession(const std::string& locale, bool generated, const std::string& region,
                  const std::string& sessionText, bool igrMode, const std::string& productCode);
void StopSession();

// "BootstrapperInstallReport" and the page view "/" + pagePath + "/".
void ReportInstallStep(const std::string& pagePath, const std::string& step,
                       int32_t releaseAgentVersion, int32_t betaAgentVersion);

// Logs the error on "Main", then SendError.
void ReportError(int32_t kind, const std::string& text, const std::string& additional);
// SendError of kind 2 with the displayed code text.
void ReportErrorCode(int32_t code, const std::string& additional);
// "BootstrapperError", and for kind 0 the "App_Error" event; nothing for
// an empty text.
void SendError(int32_t kind, const std::string& text, const std::string& additional);

// The page view of the language screen.
void SendLanguagePageView();

// A copy of the context, taken under the analytics lock.
SessionContext GetSessionContext();
// The last step sent ("Unknown" before the first).
std::string GetLastStep();

// The error_type text of a kind; "" for an unknown kind.
const char* ErrorKindText(int32_t kind);

// The session text as a number: digits only, within 64 bits.
bool ParseSessionNumber(const std::string& text, uint64_t* number);

}  // namespace Analytics
}  // namespace Bootstrapper
