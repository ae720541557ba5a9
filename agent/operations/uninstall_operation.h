// Removing a game: the uninstall itself and the deletion of the agent's
// install resource of the game.
#pragma once

#include <stdint.h>

#include <string>

#include "agent/operations/operation.h"

namespace Agent {

class UninstallOperation : public Operation {
 public:
  static constexpr uint32_t kPollMs = 1000;

  UninstallOperation(const std::string& uid, const Scoped<GameData>& gameData, int firstState)
      : Operation(uid, gameData, true, firstState), ownPath("/game/" + uid) {}

  AgentOpType GetType() override { return kOpUninstall; }
  const char* GetName() override { return "Uninstall"; }
  const char* GetStaticPath() override { return "/game"; }
  // A failed uninstall (6) is not sent again.
  int GetResultCode() override;
  // 404: the agent does not know the game; it is forgotten here too, and
  // the failure reported.
  int Reset() override;
  void BuildInitialRequest(AgentRequest& request) override;
  void OnInitialResponse(int status, const ParsedData& answer) override;
  void OnPollResponse(int status, const ParsedData& answer) override;
  void Report(AgentEvents& events) override;

  // A done uninstall starts again; makes it due.
  void Restart();

  const std::string ownPath;  // "/game/<uid>"

 private:
  // The game is no longer installed: fresh details and answers.
  void Forget();
};

// Deletes the agent's install resource of the game; the answer is not
// read and nothing is reported, so each trigger sends it again.
class DeleteInstallResourceOperation : public Operation {
 public:
  DeleteInstallResourceOperation(const std::string& uid, const Scoped<GameData>& gameData,
                                 int firstState)
      : Operation(uid, gameData, true, firstState), ownPath("/install/" + uid) {}

  AgentOpType GetType() override { return kOpDeleteInstallResource; }
  const char* GetName() override { return "delinstallres"; }
  const char* GetStaticPath() override { return "/install"; }
  // Always sends the deletion.
  int GetResultCode() override;
  int Reset() override;
  void BuildInitialRequest(AgentRequest& request) override;
  void BuildAttachRequest(AgentRequest& request) override { BuildInitialRequest(request); }
  void Report(AgentEvents&) override {}

  const std::string ownPath;  // "/install/<uid>"
};

}  // namespace Agent
