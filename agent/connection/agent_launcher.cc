/*
 * Brings up contact with the local agent program. EnsureRunning drives the rest: it probes, and
 * when that fails it launches the program and probes again until a time budget is used up. A probe
 * works out the port, fetches the status over loopback HTTP and accepts the reply only if the
 * port's owner runs the file that Locate finds; Launch starts that same file. A successful probe
 * fills the public connection fields, while lastError keeps the code of the latest failure. System
 * access goes through the platform member, so it can be replaced before the first call.
 */
#include "agent/connection/agent_launcher.h"

#include <limits.h>
#include <stdio.h>

#include "agent/agent_log.h"
#include "core/debug/crash_secrets.h"
#include "core/file/file.h"
#include "core/memory/memory.h"
#include "core/process/launch.h"
#include "core/process/process.h"
#include "core/system/system_info.h"
#include "core/base/win32.h"
#include "core/time/time.h"

namespace Agent {
namespace {

constexpr uint32_t kFirstProbeMs = 30000;
constexpr uint32_t kLoopFirstProbeMs = 1000;
// Checked between probes only, so a probe already under way can run past it.
constexpr uint64_t kLoopBudgetMs = 30000;
constexpr uint32_t kLoopPauseMs = 100;
constexpr uint32_t kAfterLaunchMs = 100;
constexpr char kAgentFile[] = "/Agent.exe";

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool RealFileExists(const std::string& path) {
  return Korvath::File::GetFileType(path.c_str()) == Korvath::File::FILE_TYPE_FILE;
}

bool RealCommonAppData(std::string* path) {
  char buffer[MAX_PATH * 3];
  if (!Korvath::System::GetCommonAppDataPath(buffer, sizeof buffer)) return false;
  *path = buffer;
  return true;
}

bool RealLaunch(const std::string& program, const std::string& argument) {
  Korvath::Process::LaunchOptions options;
  options.arguments.push_back(argument);
  return Korvath::Process::Launch(program.c_str(), options);
}

// `base` and `relative` with one separator between them.
std::string Join(std::string base, const std::string& relative) {
  if (base.empty()) return relative;
  if (!IsSeparator(base.back())) base += '/';
  return base + relative;
}

// The value after the first `key` up to a line break or the end; false when
// the key is absent.
bool FindKeyValue(const std::string& text, const char* key, std::string* value) {
  // Matches the key anywhere in the text, not just at the start of a line.
  const size_t at = text.find(key);
  if (at == std::string::npos) return false;
  const size_t start = at + strlen(key);
  // Stopping at '\r' as well as '\n' keeps a carriage return out of the path when the file has
  // Windows line ends.
  const size_t end = text.find_first_of("\r\n", start);
  *value = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return true;
}

// The first "/Apps/Gamvora" (any letter case) that ends the text or is
// followed by '/'; npos when none.
size_t FindAppsFolder(const std::string& path) {
  // Kept in lower case because only the path's characters are folded before comparing. Only '/' is
  // recognised as a separator, so callers convert backslashes first.
  static const char kApps[] = "/apps/gamvora";
  const size_t length = sizeof kApps - 1;
  for (size_t i = 0; i + length <= path.size(); ++i) {
    size_t k = 0;
    while (k < length) {
      char c = path[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != kApps[k]) break;
      ++k;
    }
    // The boundary test rejects longer names: "C:/G/Apps/Gamvora/Agent" matches at index 4,
    // "C:/G/Apps/GamvoraX" does not match.
    if (k == length && (i + length == path.size() || path[i + length] == '/')) return i;
  }
  return std::string::npos;
}

}  // namespace

LauncherPlatform DefaultLauncherPlatform() {
  LauncherPlatform platform;
  platform.fileExists = &RealFileExists;
  platform.readFile = &Korvath::File::ReadWholeFile;
  platform.commonAppData = &RealCommonAppData;
  platform.isAgentRunning = [] { return Korvath::Process::IsProcessRunning(); };
  platform.launch = &RealLaunch;
  platform.checkSignature = &Korvath::Win32::CheckFileSignature;
  platform.registerSecret = [](const std::string& secret) {
    Korvath::Debug::RegisterCrashSecret(secret.c_str());
  };
  platform.nowMs = [] { return Korvath::Time::MonotonicMilliseconds(); };
  platform.sleepMs = [](uint32_t ms) { Sleep(ms); };
  platform.statusRequest = [](const std::string& url, uint32_t timeoutMs, StatusReply* reply,
                              const std::atomic<bool>* stop) {
    return AsyncStatusCheck::Perform(url, timeoutMs, reply, stop);
  };
  platform.identity = DefaultIdentityPlatform();
  return platform;
}

// Leaves `out` untouched on failure, which lets a caller keep an earlier value. With the name
// "version", the text "version":"2.1" in its quoted form yields 2.1.
bool ScanStringValue(const std::string& text, const char* name, std::string* out, size_t size) {
  const std::string quoted = std::string("\"") + name + "\"";
  const size_t match = text.find(quoted);
  if (match == std::string::npos) return false;
  // From two characters after the name's closing quote: the ':' of the
  // compact form, or the blank before it.
  const size_t from = match + quoted.size() - 1 + 2;
  if (from > text.size()) return false;
  const size_t open = text.find('"', from);
  if (open == std::string::npos) return false;
  size_t close = open + 1;
  for (;; ++close) {
    close = text.find('"', close);
    if (close == std::string::npos) return false;
    if (text[close - 1] != '\\') break;
  }
  const size_t length = close - open - 1;
  // One byte is reserved for a terminator, so a size of 32 admits at most 31 characters.
  if (length + 1 > size) return false;
  out->assign(text, open + 1, length);
  return true;
}

bool ScanIntValue(const std::string& text, int* out) {
  const size_t match = text.find("\"pid\"");
  if (match == std::string::npos) return false;
  size_t i = match + 5;
  // Skips the colon, blanks and whatever else precedes the number; a '.' stops the skip but is not
  // consumed, so the read then fails.
  while (i < text.size() && !(text[i] >= '0' && text[i] <= '9') && text[i] != '.' &&
         text[i] != '-') {
    ++i;
  }
  bool negative = false;
  bool read = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    read = true;
    ++i;
  }
  long long value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i] - '0');
    // Bounds the value before the next multiplication can overflow. One more than INT_MAX is let
    // through because INT_MIN has that magnitude; the range test after the sign is applied rejects
    // it when positive.
    if (value > static_cast<long long>(INT_MAX) + 1) return false;
    read = true;
    ++i;
  }
  if (!read) return false;
  if (negative) value = -value;
  if (value > INT_MAX || value < INT_MIN) return false;
  *out = static_cast<int>(value);
  return true;
}

// Starts with the real system calls in `platform` and cuts the session to 31 characters, the same
// limit Probe applies to a session from the agent.
AgentLauncher::AgentLauncher(const std::string& agentPath, const std::string& locale,
                             int serverMode, const std::string& session)
    : platform(DefaultLauncherPlatform()),
      session(session.substr(0, 31)),
      agentPath(agentPath),
      locale(locale),
      serverMode(serverMode) {}

bool AgentLauncher::ReadDebugOverride(std::string* path) {
  path->clear();
  // The extension's dot: only one in the last path component counts.
  size_t dot = agentPath.find_last_of('.');
  // A dot in a folder name is no extension: "C:\v1.2\Agent" has no override file, while
  // "C:\G\Agent.exe" leads to "C:\G\Agent.DEBUG".
  const size_t separator = agentPath.find_last_of("/\\");
  if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) {
    return false;
  }
  const std::string overrideFile = agentPath.substr(0, dot + 1) + "DEBUG";
  std::string text;
  if (!platform.readFile(overrideFile, &text)) return false;

  std::string value;
  const size_t suffix = sizeof kAgentFile - 1;
  // The suffix "/Agent.exe" takes 10 characters, so a value of up to 249 fits the limit of 259. A
  // longer value is passed over and zorvdir= is tried.
  if (FindKeyValue(text, "agentdir=", &value) && value.size() + suffix <= kMaxAgentPathLength) {
    std::string candidate = value + kAgentFile;
    // An agentdir= that fits but names no existing file ends the override; zorvdir= is not
    // consulted then.
    if (!platform.fileExists(candidate)) return false;
    *path = candidate;
    return true;
  }
  if (FindKeyValue(text, "zorvdir=", &value)) {
    std::string candidate = Join(value, "Agent") + kAgentFile;
    if (candidate.size() <= kMaxAgentPathLength && platform.fileExists(candidate)) {
      *path = candidate;
      return true;
    }
  }
  return false;
}

bool AgentLauncher::Locate(std::string* path) {
  if (ReadDebugOverride(path)) return true;
  path->clear();

  std::string folder = agentPath;
  // Only an existing file is reduced to its folder; any other path is taken as a folder already.
  if (platform.fileExists(folder)) {
    const size_t separator = folder.find_last_of("/\\");
    folder = separator == std::string::npos ? std::string() : folder.substr(0, separator);
  }
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  const size_t apps = FindAppsFolder(folder);
  // Cuts back to the root so that the subfolders are not appended twice: "C:/G/Apps/Gamvora/Agent"
  // becomes "C:/G", and the candidate is "C:/G/Apps/Gamvora/Agent/Agent.exe".
  if (apps != std::string::npos) folder.erase(apps);
  std::string candidate = Join(folder, "Apps/Gamvora/Agent") + kAgentFile;
  if (candidate.size() <= kMaxAgentPathLength && platform.fileExists(candidate)) {
    *path = candidate;
    return true;
  }

  std::string common;
  if (!platform.commonAppData(&common)) return false;
  candidate = Join(common, "Gamvora/Agent") + kAgentFile;
  if (candidate.size() <= kMaxAgentPathLength && platform.fileExists(candidate)) {
    *path = candidate;
    return true;
  }
  return false;
}

// Builds one text with the options separated by line feeds, since the whole is passed as a single
// argument. Mode 0 is treated as retail, whereas kServerModeDefault adds no switch.
std::string AgentLauncher::LaunchArguments() const {
  std::string text = "--locale=" + locale;
  if (!session.empty()) text += "\n--session=" + session;
  switch (serverMode) {
    case 0:
    case kServerModeRetail:
      text += "\n--switcherretail";
      break;
    case kServerModeBeta:
      text += "\n--switcherbeta";
      break;
    case kServerModePtr:
      text += "\n--switcherptr";
      break;
    default:
      break;
  }
  return text;
}

bool AgentLauncher::Launch() {
  std::string program;
  if (!Locate(&program)) {
    lastError = kAgentErrorNotLocated;
    ZORV_LOG(GetAgentLog(), zorv::log::kError) << "Agent not located (error " << lastError << ")";
    return false;
  }
  // Runs on the exact path that is started below, and before it, so a file that does not pass is
  // never launched.
  const Korvath::Win32::SignatureCheck check = platform.checkSignature(program, publisher);
  if (!check.Trusted()) {
    lastError = kAgentErrorLaunchFailed;
    ZORV_LOG(GetAgentLog(), zorv::log::kError)
        << "Agent not started (error " << lastError << "): " << program << " is refused because "
        << check.reason;
    return false;
  }
  ZORV_LOG(GetAgentLog(), zorv::log::kInfo) << "Starting agent: " << program;
  if (!platform.launch(program, LaunchArguments())) {
    lastError = kAgentErrorLaunchFailed;
    ZORV_LOG(GetAgentLog(), zorv::log::kError)
        << "Agent could not be started (error " << lastError << "): " << program;
    return false;
  }
  // Gives the new process a moment to appear; Probe fails at once while no agent process is found.
  platform.sleepMs(kAfterLaunchMs);
  return true;
}

// Derives the file from the located program, so ".../Agent.exe" gives ".../Agent.dat". Parsing
// skips leading white space, takes an optional sign and ignores what follows the digits: "
// 1121\r\n" gives 1121, while "-5" and "70000" give the default.
int AgentLauncher::ReadPort() {
  std::string path;
  if (!Locate(&path)) return kDefaultAgentPort;
  const size_t separator = path.find_last_of("/\\");
  const size_t dot = path.find_last_of('.');
  if (dot != std::string::npos && (separator == std::string::npos || dot > separator)) {
    path.erase(dot);
  }
  path += ".dat";
  std::string text;
  if (!platform.readFile(path, &text) || text.empty()) return kDefaultAgentPort;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  // Reading stops once the value passes 65535, so a long run of digits cannot overflow.
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value <= 65535) {
    value = value * 10 + (text[i++] - '0');
  }
  if (negative) value = -value;
  if (value < 1 || value > 65535) return kDefaultAgentPort;
  return static_cast<int>(value);
}

bool AgentLauncher::ProbeUrl(const std::string& url, uint32_t timeoutMs, StatusReply* reply) {
  // Passes the stop flag by address, so the request can see a stop set by another thread while it
  // runs.
  return platform.statusRequest(url, timeoutMs, reply, &stopRequested);
}

bool AgentLauncher::Probe(uint32_t timeoutMs) {
  if (!platform.isAgentRunning()) return false;
  // Set in advance so that each failing return below leaves this code; only the end of a
  // successful handshake clears it.
  lastError = kAgentErrorHandshaking;

  StatusReply reply;
  const int previous = lastGoodPort;
  // Forgotten until this handshake succeeds, so after a failure the next probe reads the port file
  // again instead of reusing the old address.
  lastGoodPort = 0;
  int used = previous;
  // Falls back to the port file within this call only if the request could not be started. A
  // request that ran but got a bad answer fails the probe further down.
  bool performed = previous != 0 && ProbeUrl(statusUrl, timeoutMs, &reply);
  if (!performed) {
    used = ReadPort();
    char url[64];
    snprintf(url, sizeof url, "http://127.0.0.1:%d/agent", used);
    statusUrl = url;
    if (!ProbeUrl(statusUrl, timeoutMs, &reply)) return false;
  }

  std::string newVersion;
  int pid = 0;
  // Version and pid are both required, and they go into locals so that a refused reply leaves the
  // stored fields as they were.
  if (reply.status != 200 || !ScanStringValue(reply.body, "version", &newVersion, 32) ||
      !ScanIntValue(reply.body, &pid)) {
    return false;
  }

  // The agent is who the system says owns the port, not who the body says.
  std::string exePath;
  std::string sid;
  std::string reason;
  if (!Locate(&exePath) || !IsAgentListener(platform.identity, static_cast<uint16_t>(used),
                                            static_cast<uint32_t>(pid), exePath, &sid, &reason)) {
    ZORV_LOG(GetAgentLog(), zorv::log::kError)
        << "Agent on port " << used << " refused: " << (exePath.empty() ? "not located" : reason);
    return false;
  }

  version = newVersion;
  agentPid = pid;
  userId = sid;
  std::string value;
  if (ScanStringValue(reply.body, "authorization", &value, 33)) {
    // Registered before it is stored, so the token is already known as a secret when other code
    // can read the field.
    if (platform.registerSecret && !value.empty()) platform.registerSecret(value);
    authorization = value;
  }
  // Optional: if it is absent or longer than 31 characters, the session already held stays in use.
  if (ScanStringValue(reply.body, "session", &value, 32)) session = value;
  lastGoodPort = used;
  port = static_cast<uint16_t>(used);
  lastError = 0;
  connected = 1;
  return true;
}

bool AgentLauncher::EnsureRunning() {
  if (Probe(kFirstProbeMs)) return true;
  // A stop is tested before launching, so that no agent is started for a caller that is shutting
  // down.
  if (stopRequested || !Launch()) {
    if (!stopRequested) {
      ZORV_LOG(GetAgentLog(), zorv::log::kWarning)
          << "Agent not reached (error " << lastError << ")";
    }
    return false;
  }
  const uint64_t start = platform.nowMs();
  uint32_t timeoutMs = kLoopFirstProbeMs;
  bool answered = false;
  while (!(answered = Probe(timeoutMs))) {
    platform.sleepMs(kLoopPauseMs);
    if (stopRequested) return false;
    // Doubles the time-out but saturates at the maximum, since a wrapped value could become very
    // short.
    timeoutMs = timeoutMs > UINT32_MAX / 2 ? UINT32_MAX : timeoutMs * 2;
    // If every probe uses its full time-out, 1, 2, 4, 8 and 16 s plus the pauses make 31.5 s,
    // which passes the budget after the fifth. One last probe with the long time-out then decides
    // the result.
    if (platform.nowMs() - start > kLoopBudgetMs) {
      answered = !stopRequested && Probe(kFirstProbeMs);
      break;
    }
  }
  // A requested stop is not a failure to reach the agent, so it is not logged as one.
  if (!answered && !stopRequested) {
    ZORV_LOG(GetAgentLog(), zorv::log::kWarning) << "Agent not reached (error " << lastError << ")";
  }
  return answered;
}

}  // namespace Agent
