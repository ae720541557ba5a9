// Installing or updating a game, and the agent's own update: the install
// instructions, the agent's install form and the caller's answers, the
// progress polls and their reports.
#pragma once

#include <stdint.h>

#include <string>

#include "agent/records/install_form.h"
#include "agent/records/install_progress.h"
#include "agent/operations/operation.h"

namespace Agent {

// The uid under which the agent's own update reports.
extern const char kAgentUpdateUid[];  // "korvath_update_agent"

class InstallOperation : public Operation {
 public:
  static constexpr uint32_t kPollMs = 500;

  InstallOperation(const std::string& uid, const Scoped<GameData>& gameData, int firstState);

  AgentOpType GetType() override { return kOpInstall; }
  const char* GetName() override { return "Update"; }
  // "/update" for an installed game, else "/install".
  const char* GetStaticPath() override;
  int GetResultCode() override;
  // An installed game: {"uid"}; otherwise the uid and the instructions.
  void BuildInitialRequest(AgentRequest& request) override;
  // The game's answers.
  void BuildFormRequest(AgentRequest& request) override;
  void OnInitialResponse(int status, const ParsedData& answer) override;
  void OnAttachResponse(int status, const ParsedData& answer) override;
  void OnFormResponse(int status, const ParsedData& answer) override;
  void OnPollResponse(int status, const ParsedData& answer) override;
  void OnCancelResponse(int status, const ParsedData& answer) override;
  // Reports the failure and ends; the error then reaches OnError.
  bool OnErrorBody(AgentEvents& events, const json::Object& object, int code) override;
  void Report(AgentEvents& events) override;
  void MarkDone() override;

  // Starts the operation again: a finished one from its first request
  // (with fresh records when the game's record was never loaded), a
  // cancelled one back to polling. Makes it due unless it runs already.
  void Restart();
  // Stores the instructions and makes the operation due.
  void SetInstructions(const std::string& patchUrl, const std::string& product);
  void SetDataset(const std::string& dataset);
  void SetExtra(const std::string& extra);

  // Replaced, never edited, when the agent sends a form, so that a caller
  // may keep the one it was given.
  Scoped<InstallForm> form;
  Scoped<InstallProgressInfo> progress;
  std::string instructionsPatchUrl;
  std::string instructionsProduct;
  std::string instructionsDataset;
  std::string instructionsExtra;  // kept, never sent
  InstallType installType = kInstallTorrent;
  bool freshInstall;  // the game was not installed when made or last done
  int pendingPoll = 0;
  int lastStatus = kStatusNotRunning;
  bool lastPlayable = false;
  bool startedReported = false;

 protected:
  bool GameInstalled() const;
  // The agent's form of an answer, when it holds one.
  void TakeForm(const ParsedData& answer);
};

// The agent updates itself: attached from the start to "/agent", polled as
// an install, for a record of its own that is no game of the manager.
class AgentUpdateOperation : public InstallOperation {
 public:
  static constexpr uint32_t kIntervalMs = 300000;

  AgentUpdateOperation();

  const char* GetStaticPath() override { return "/agent"; }
  uint32_t GetIntervalMs() override { return kIntervalMs; }
};

}  // namespace Agent
