/*
 * Turns setup milestones (session start and stop, install steps, errors, page views) into
 * analytics events. The event functions copy the shared state into a Snapshot under g_lock, then
 * build SinkSelection events from that copy with the lock released. AddCommon completes each event
 * with the session context, a time stamp and the version variable. Session and install events
 * record their step as the last step, which later errors report. StartSession clears the setup
 * flag, which changes the step prefix and ends the page views of session events.
 */
#include "analytics/events.h"

#include <atomic>
#include <cctype>

#include "analytics/constants.h"
#include "analytics/sink_selection.h"
#include "core/hash/fnv.h"
#include "core/log/log.h"
#include "core/security/user_uuid.h"
#include "core/time/time.h"

namespace Bootstrapper {
namespace Analytics {

namespace {

using qeb::analytics::SinkSelection;

constexpr zorv::log::Source kMainLog("Main");
// Microseconds from 1970-01-01 to the time stamps' epoch, 2000-01-01.
constexpr int64_t kMicrosecondsTo2000 = 946684800000000LL;

// Guarded by g_lock. These initial values are what events carry until StartSession or a reported
// step replaces them.
struct Globals {
  SessionContext context;
  bool setupFlag = true;
  std::string productCode = "Unknown";
  std::string lastStep = "Unknown";
};

// What one event reads, copied under the lock so that no event is built
// while the lock is held.
struct Snapshot {
  SessionContext context;
  bool setupFlag;
  std::string productCode;
  std::string lastStep;
  std::string stateName;
};

std::mutex g_lock;
Globals g_globals;
// Separate from g_lock. The code here takes the two one after the other, never nested, so they
// cannot deadlock against each other.
std::mutex g_hooksMutex;
SetupHooks g_hooks = {};

SetupHooks Hooks() {
  std::lock_guard<std::mutex> hold(g_hooksMutex);
  return g_hooks;
}

// Must stay below g_lock and g_globals: objects of one source file are initialised in the order of
// their definitions, and this constructor uses both.
struct StaticInit {
  StaticInit() { InitializeGlobals(); }
} g_staticInit;

uint64_t SessionIdBase() {
  // Hashed once, on first use; 8 is the length of the text without its terminating zero.
  static const uint64_t base = Korvath::Hash::Fnv1a64("seedBase", 8);
  return base;
}

Snapshot TakeSnapshot(bool withStateName) {
  SetupHooks hooks = Hooks();
  std::lock_guard<std::mutex> hold(g_lock);
  Snapshot s{g_globals.context, g_globals.setupFlag, g_globals.productCode, g_globals.lastStep,
             std::string()};
  // Read under the same lock as the last step, so that an error reports a state and a step from
  // the same moment.
  if (withStateName && hooks.currentStateName) s.stateName = hooks.currentStateName();
  return s;
}

void SetLastStep(const std::string& step) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_globals.lastStep = step;
}

uint64_t NowMicroseconds() {
  // Now() counts nanoseconds from 2000, so 5,000,000,000 gives 5,000,000 + 946,684,800,000,000 =
  // 946,684,805,000,000.
  return static_cast<uint64_t>(Korvath::Time::Now() / 1000 + kMicrosecondsTo2000);
}

std::string UserUuid() {
  SetupHooks hooks = Hooks();
  return hooks.getUserUuid ? hooks.getUserUuid() : Korvath::Win32::GetUserUuid();
}

void AddCommon(SinkSelection& event, const SessionContext& context) {
  qeb::analytics::CustomVariables variables;
  variables.name = "custom_variables";
  variables.variables.push_back(
      {3, 2, "BootstrapperVersion", qeb::analytics::kBootstrapperVersion});
  event.SetSessionContext(context)
      .SetInt64Parameter("timestamp", NowMicroseconds())
      .SetCustomVariables(variables);
}

std::string StepFor(const char* event, bool setupFlag) {
  SetupHooks hooks = Hooks();
  // A game map outranks the setup flag: "start" becomes "conversion-start" with a map, otherwise
  // "setup-start" while the flag is set and "launcher-start" once a session has cleared it.
  const char* prefix = hooks.hasGameMap && hooks.hasGameMap() ? "conversion"
                       : setupFlag                            ? "setup"
                                                              : "launcher";
  return std::string(prefix) + "-" + event;
}

void SendPageView(const std::string& page, const SessionContext& context) {
  SinkSelection event;
  event.AddSinkType("GA").SetHitType("pageview").SetParameter("pageview", page);
  AddCommon(event, context);
}

// sendPageView has two uses: it adds the "GA" page view and is also sent as is_bootstrapper_setup.
// The step is stored last, so errors name it only once its own event has been built.
void SendSessionEvent(bool sendPageView, bool igrMode, const std::string& step,
                      const std::string& productCode, const std::string& locale,
                      const SessionContext& context) {
  if (sendPageView) SendPageView("/" + step + "/", context);
  {
    SinkSelection event;
    event.AddSinkType("BI")
        .SetHitType("BootstrapperSession")
        .SetParameter("step", step)
        .SetParameter("uuid", UserUuid())
        .SetParameter("game_uid", productCode)
        .SetParameter("game_locale", locale)
        .SetInt32Parameter("bootstrapper_version", qeb::analytics::kBootstrapperBuild)
        .SetBoolParameter("is_bootstrapper_setup", sendPageView)
        .SetBoolParameter("is_igr_mode", igrMode);
    AddCommon(event, context);
  }
  SetLastStep(step);
}

}  // namespace

void SetSetupHooks(const SetupHooks& hooks) {
  std::lock_guard<std::mutex> hold(g_hooksMutex);
  g_hooks = hooks;
}

std::mutex& GetAnalyticsLock() { return g_lock; }

void InitializeGlobals() {
  std::lock_guard<std::mutex> hold(g_lock);
  // Replaces the whole state, the client id included; the hooks stay installed.
  g_globals = Globals();
}

const char* ErrorKindText(int32_t kind) {
  switch (kind) {
    case ERROR_IMPRESSION:
      return "bootstrapper error-impression";
    case ERROR_CLICK_THROUGH:
      return "bootstrapper error-click-through";
    case ERROR_INVISIBLE:
      return "bootstrapper error-invisible";
  }
  return "";
}

bool ParseSessionNumber(const std::string& text, uint64_t* number) {
  // The largest 64-bit number has 20 digits, so longer text is refused at once, even if it only
  // has leading zeros. A refused text leaves *number unwritten.
  if (text.empty() || text.size() > 20) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. For 18446744073709551616 the value before the last
    // digit is 1844674407370955161, above (UINT64_MAX - 6) / 10 = 1844674407370955160, so it is
    // refused; a last digit of 5 still fits.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *number = value;
  return true;
}

SessionContext GetSessionContext() { return TakeSnapshot(false).context; }
std::string GetLastStep() { return TakeSnapshot(false).lastStep; }

void SetClientId(const std::string& clientId) {
  // Worked out before g_lock is taken, since UserUuid locks the hooks mutex and may call a hook.
  std::string id = clientId.empty() ? UserUuid() : clientId;
  std::lock_guard<std::mutex> hold(g_lock);
  g_globals.context.clientId = id;
}

// Leaves the client id alone, so one set by SetClientId before the session still applies.
void StartSession(const std::string& locale, bool generated, const std::string& region,
                  const std::string& sessionText, bool igrMode, const std::string& productCode) {
  Snapshot s;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    SessionContext& c = g_globals.context;
    c.reserved0 = 0;
    c.reserved1 = 0;
    c.sessionIdBase = SessionIdBase();
    c.hasSessionNumber = ParseSessionNumber(sessionText, &c.sessionNumber);
    // Removes the number of an earlier session, which a failed parse would leave in place.
    if (!c.hasSessionNumber) c.sessionNumber = 0;
    c.version = qeb::analytics::kBootstrapperVersion;
    c.locale = locale;
    c.region = region;
    c.igrMode = igrMode ? 1 : 0;
    g_globals.productCode = productCode;
    g_globals.setupFlag = false;
    // Copied while the lock is still held, so that a StartSession on another thread cannot mix its
    // region or product code into the events below.
    s = Snapshot{c, g_globals.setupFlag, g_globals.productCode, g_globals.lastStep, std::string()};
  }
  if (generated) {
    SinkSelection event;
    event.AddSinkType("BI").SetHitType("SessionGenerate").SetParameter("uuid", UserUuid());
    AddCommon(event, s.context);
  }
  // The start event passes the setup flag as "send page view", as the stop
  // event does; it is already cleared here, so no page view goes out.
  SendSessionEvent(s.setupFlag, igrMode, StepFor("start", s.setupFlag), s.productCode, locale,
                   s.context);
}

// Leaves the setup flag as it is. Without a game map this sends "setup-stop" and a page view
// before the first session, and "launcher-stop" without a page view after one.
void StopSession() {
  Snapshot s = TakeSnapshot(false);
  SendSessionEvent(s.setupFlag, s.context.igrMode != 0, StepFor("stop", s.setupFlag), s.productCode,
                   s.context.locale, s.context);
}

void ReportInstallStep(const std::string& pagePath, const std::string& step,
                       int32_t releaseAgentVersion, int32_t betaAgentVersion) {
  Snapshot s = TakeSnapshot(false);
  {
    SinkSelection event;
    event.AddSinkType("BI")
        .SetHitType("BootstrapperInstallReport")
        .SetParameter("step", step)
        .SetInt32Parameter("retail_agent_version", releaseAgentVersion)
        .SetInt32Parameter("beta_agent_version", betaAgentVersion)
        .SetBoolParameter("is_bootstapper_setup", s.setupFlag);
    AddCommon(event, s.context);
  }
  // The page is named by pagePath but the last step by step; they may differ, as "install/zorv"
  // and "install-zorv" do.
  SendPageView("/" + pagePath + "/", s.context);
  SetLastStep(step);
}

// An empty text is still logged, although SendError then sends nothing for it.
void ReportError(int32_t kind, const std::string& text, const std::string& additional) {
  ZORV_LOG(kMainLog, zorv::log::kError)
      << "Reporting error string: " << text << " additionalInfo: " << additional;
  SendError(kind, text, additional);
}

// Writes no log line itself. Without a format hook, code 53 is sent as the text "53".
void ReportErrorCode(int32_t code, const std::string& additional) {
  SetupHooks hooks = Hooks();
  SendError(ERROR_INVISIBLE,
            hooks.formatErrorCode ? hooks.formatErrorCode(code) : std::to_string(code), additional);
}

// Reports the last step without changing it, so several errors in a row name the same step.
void SendError(int32_t kind, const std::string& text, const std::string& additional) {
  if (text.empty()) return;
  // Everything the error needs is copied under the lock; the events are
  // built after it is released, so building them cannot wait on it.
  Snapshot s = TakeSnapshot(true);
  {
    SinkSelection event;
    event.AddSinkType("BI")
        .SetHitType("BootstrapperError")
        .SetParameter("step", s.lastStep)
        .SetParameter("error_type", ErrorKindText(kind))
        .SetParameter("error_message", text)
        .SetParameter("context", additional)
        .SetInt32Parameter("bootstrapper_version", qeb::analytics::kBootstrapperBuild)
        .SetParameter("bootstrapper_state", s.stateName);
    AddCommon(event, s.context);
  }
  // An error that was shown gets a second event for "GA"; the other kinds reach "BI" alone.
  if (kind == ERROR_IMPRESSION) {
    SinkSelection event;
    event.AddSinkType("GA")
        .SetHitType("event")
        .SetParameter("category", "App_Error")
        .SetParameter("action", "error-impression")
        .SetParameter("label", text);
    AddCommon(event, s.context);
  }
}

// Does not touch the last step, unlike ReportInstallStep.
void SendLanguagePageView() {
  SendPageView("/install/language-selection/", TakeSnapshot(false).context);
}

}  // namespace Analytics
}  // namespace Bootstrapper
