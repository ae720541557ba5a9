// Finds the agent program, starts it when it does not answer, and shakes
// hands with it over HTTP on the loopback address. Owned by the agent
// connection, which serialises every call except RequestStop.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <string>

#include "agent/connection/agent_identity.h"
#include "agent/connection/status_check.h"
#include "core/security/signature.h"

namespace Agent {

constexpr uint16_t kDefaultAgentPort = 1120;
// Longest path the launcher locates, opens or starts; a longer one fails.
constexpr size_t kMaxAgentPathLength = 259;

// lastError values.
constexpr int kAgentErrorHandshaking = 803;
constexpr int kAgentErrorNotLocated = 2111;
constexpr int kAgentErrorLaunchFailed = 2115;

// Server modes, from the connection's mode text.
constexpr int kServerModeDefault = 1;
constexpr int kServerModeRetail = 2;
constexpr int kServerModeBeta = 3;
constexpr int kServerModePtr = 4;

// The calls behind the launcher; the defaults reach the system.
struct LauncherPlatform {
  std::function<bool(const std::string& path)> fileExists;
  // The whole file; false when it cannot be opened or read.
  std::function<bool(const std::string& path, std::string* content)> readFile;
  // The all-users application data folder; false when unknown.
  std::function<bool(std::string* path)> commonAppData;
  // Whether a process with the image name "Agent.exe" runs.
  std::function<bool()> isAgentRunning;
  // Starts `program` with the single argument text `argument`.
  std::function<bool(const std::string& program, const std::string& argument)> launch;
  // The Authenticode and signer check every program passes before `launch`.
  std::function<Korvath::Win32::SignatureCheck(const std::string& path,
                                               const std::string& publisher)>
      checkSignature;
  // Told the agent's authorization token as soon as it lands, so that no
  // log, report or event can carry it.
  std::function<void(const std::string& secret)> registerSecret;
  std::function<uint64_t()> nowMs;  // monotonic
  std::function<void(uint32_t ms)> sleepMs;
  // One handshake GET (see AsyncStatusCheck::Perform): false when it could
  // not be started.
  std::function<bool(const std::string& url, uint32_t timeoutMs, StatusReply* reply,
                     const std::atomic<bool>* stop)>
      statusRequest;
  IdentityPlatform identity;
};

LauncherPlatform DefaultLauncherPlatform();

// Value scanners over a handshake body (not a JSON parser). ScanStringValue
// finds "name", then the value between the next pair of double quotes (a
// quote after a backslash does not end it; escapes stay as they are); false
// when missing or when the value and a terminator exceed `size` bytes.
bool ScanStringValue(const std::string& text, const char* name, std::string* out, size_t size);
// The integer after "pid": an optional '-' and decimal digits after the
// first digit, '.' or '-'. False when neither a sign nor a digit was read or
// the number does not fit an int.
bool ScanIntValue(const std::string& text, int* out);

class AgentLauncher {
 public:
  // `agentPath` is the configured location (a file path or a folder);
  // `serverMode` one of the kServerMode values.
  AgentLauncher(const std::string& agentPath, const std::string& locale, int serverMode,
                const std::string& session);

  // The full path of Agent.exe: the debug override, then the folder of
  // `agentPath`, then the common application data folder. False (and an
  // empty path) when none exists.
  bool Locate(std::string* path);
  // The "<agentPath minus extension>.DEBUG" file's agentdir= or zorvdir=.
  bool ReadDebugOverride(std::string* path);
  // Starts the located agent once its signature is trusted and its signer
  // is `publisher`; false sets lastError 2111 or 2115 (a refused file is
  // never started, and the log line says why).
  bool Launch();
  // The agent's port from Agent.dat beside it; 1120 when missing, empty or
  // outside 1 to 65535.
  int ReadPort();
  // One handshake with a `timeoutMs` time-out; true when the agent answered
  // and is the located program of the current user.
  bool Probe(uint32_t timeoutMs);
  // Probes, launches the agent when it does not answer, and probes again
  // with growing time-outs for about 30 s. False when it never answered or
  // a stop was requested.
  bool EnsureRunning();
  // The argument text the agent is started with.
  std::string LaunchArguments() const;

  // Ends a waiting EnsureRunning; any thread, without the connection's lock.
  void RequestStop() { stopRequested = true; }

  LauncherPlatform platform;

  int connected = 0;
  int agentPid = -1;
  std::string userId;
  uint16_t port = kDefaultAgentPort;
  std::string version;        // at most 31 characters
  std::string authorization;  // at most 32 characters; a secret, never logged
  std::string session;        // at most 31 characters
  std::string agentPath;
  std::string locale;
  // The subject every started Agent.exe must be signed by; empty refuses
  // every start.
  std::string publisher;
  int lastError = 0;
  int serverMode;
  int lastGoodPort = 0;
  std::string statusUrl;
  std::atomic<bool> stopRequested{false};

 private:
  bool ProbeUrl(const std::string& url, uint32_t timeoutMs, StatusReply* reply);
};

}  // namespace Agent
