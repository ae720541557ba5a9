// The kinds of operations the client runs, and the factory that makes them
// for a game.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "agent/records/game_session.h"
#include "agent/operations/operation.h"

namespace Agent {

// The factory a GameResource is given: the operation of `type`, or null for
// the kinds that are not run (the game then makes an ignored operation).
Scoped<Operation> MakeOperation(AgentOpType type, const std::string& uid,
                                const Scoped<GameData>& gameData, bool isNew);

// The "response_uri" of an answer when it is a path the client may send to.
bool ReadResponsePath(const ParsedData& answer, std::string& path);

// Checks the game's version: starts a version job and polls it until the
// agent has looked. Skipped for a game that is not installed or whose
// update method is not known; a skipped check still ends (state 5), so that
// whoever waits for it goes on.
class VersionOperation : public Operation {
 public:
  static constexpr uint32_t kPollMs = 200;
  static constexpr uint32_t kRecheckMs = 3600000;

  VersionOperation(const std::string& uid, const Scoped<GameData>& gameData, int firstState)
      : Operation(uid, gameData, true, firstState) {}

  AgentOpType GetType() override { return kOpVersion; }
  const char* GetName() override { return "Version"; }
  const char* GetStaticPath() override { return "/version"; }
  int GetResultCode() override;
  void OnInitialResponse(int status, const ParsedData& answer) override;
  void OnPollResponse(int status, const ParsedData& answer) override;
  bool OnErrorBody(AgentEvents& events, const json::Object& object, int code) override;
  void Report(AgentEvents& events) override;
  uint32_t GetIntervalMs() override { return kRecheckMs; }

  // Unless new, a done check starts again; makes the check due.
  void Refresh();
};

// Launches the game and watches its processes.
class ExecuteOperation : public Operation {
 public:
  static constexpr uint32_t kPollMs = 5000;

  ExecuteOperation(const std::string& uid, const Scoped<GameData>& gameData, int firstState)
      : Operation(uid, gameData, true, firstState) {}

  AgentOpType GetType() override { return kOpExecute; }
  const char* GetName() override { return "Execute"; }
  const char* GetStaticPath() override { return "/gamesession"; }
  // Nothing queued: done without sending.
  int GetResultCode() override;
  // 404: the game has no session (an error when the launch itself was not
  // known); reports.
  int Reset() override;
  void BuildInitialRequest(AgentRequest& request) override;
  void OnInitialResponse(int status, const ParsedData& answer) override;
  void OnAttachResponse(int status, const ParsedData& answer) override;
  void OnPollResponse(int status, const ParsedData& answer) override;
  void Report(AgentEvents& events) override;
  // A launch that failed is dropped, not sent again later.
  void MarkDone() override;

  // Queues a launch; StartNext sends it.
  void AddLaunch(const Scoped<GameSession>& launch) { pending.push_back(launch); }
  // When a launch is queued: starts over and makes the operation due.
  void StartNext();

  std::deque<Scoped<GameSession>> pending;
  std::vector<Scoped<GameSession>> sessions;

 private:
  // The running sessions of a session answer.
  void ReadSessions(const ParsedData& answer);

  bool launchRefused_ = false;  // the agent did not know the launch request
  bool launchedBlind_ = false;  // launched, but no path to watch it
};

}  // namespace Agent
