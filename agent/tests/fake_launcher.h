// A launcher platform held in memory: files, the common application data
// folder, the running agent, launches, a clock that only moves when the
// launcher sleeps or a request waits, scripted handshake replies and the
// identity of the port's owner.
#pragma once

#include <stdint.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "agent/connection/agent_launcher.h"

namespace AgentTest {

using Agent::LauncherPlatform;
using Agent::StatusReply;

constexpr uint32_t kAgentPid = 4242;
constexpr char kUserSid[] = "S-1-5-21-7-7-7-1001";

struct FakeLauncherWorld {
  std::map<std::string, std::string> files;  // path -> content
  std::string commonAppData = "C:/ProgramData";
  bool agentRunning = true;
  bool launchSucceeds = true;
  std::vector<std::pair<std::string, std::string>> launches;  // program, argument
  // Signature checks asked for (path, publisher) and the files they refuse,
  // with the reason given.
  std::vector<std::pair<std::string, std::string>> signatureChecks;
  std::map<std::string, std::string> refusedFiles;
  uint64_t nowMs = 1000000;
  // Each handshake: the URL and time-out asked for, the reply given.
  std::vector<std::string> urls;
  std::vector<uint32_t> timeouts;
  std::deque<StatusReply> replies;    // empty: the request fails to connect
  bool requestsAdvanceClock = false;  // a failed request waits its time-out
  // The identity the system reports.
  bool listening = true;
  uint32_t listenerOwner = kAgentPid;  // 0: the system does not tell
  std::string image;                   // "" means the located Agent.exe
  std::string userSid = kUserSid;

  LauncherPlatform Platform();

  // Agent.exe in the default agent folder, its port file naming 4321, and
  // `handshakes` replies that hand over `token`.
  void InstallAgent(int handshakes = 0, const std::string& token = "");

  static StatusReply Handshake(const std::string& extra = "",
                               const std::string& version = "1.0.0.42");
};

}  // namespace AgentTest
