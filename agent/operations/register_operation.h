// Registering an install with the agent, and asking it for a shortcut.
#pragma once

#include <stdint.h>

#include <string>

#include "agent/operations/operation.h"

namespace Agent {

// Made by the manager only: tells the agent about an install (from a patch
// URL or the caller's instructions) and waits until the agent took it.
class RegisterOperation : public Operation {
 public:
  static constexpr uint32_t kPollMs = 500;
  static constexpr int kStillWaiting = 1008;
  static constexpr int kRegistered = 1009;

  RegisterOperation(const std::string& uid, const Scoped<GameData>& gameData)
      : Operation(uid, gameData, false, kOperationNew) {}

  AgentOpType GetType() override { return kOpRegister; }
  const char* GetName() override { return "Register"; }
  const char* GetStaticPath() override { return "/register"; }
  // {"instructions_url"} or the instructions object, with "uid" when
  // `includeUid`. Instructions that are not a JSON object send only what
  // is left ("uid", or an empty object).
  void BuildInitialRequest(AgentRequest& request) override;
  void OnInitialResponse(int status, const ParsedData& answer) override;
  void OnPollResponse(int status, const ParsedData& answer) override;
  // Ends with status 0; the error is not reported further.
  bool OnErrorBody(AgentEvents& events, const json::Object& object, int code) override;
  void Report(AgentEvents& events) override;

  // A done registration starts again; stores the text by `dataType` (an
  // InstructionsDataType; other values store nothing) and makes it due.
  void SetInstructions(int dataType, const std::string& text);

  std::string instructionsUrl;
  std::string instructionsText;
  std::string resultPath;
  bool includeUid = false;
  int lastStatusCode = 0;

 private:
  // Done; "result_uri" into resultPath, and when there is one the agent
  // lists the game anew: its record is fetched again, as is the games list.
  void Finish(const ParsedData& answer);
};

// Asks the agent for a shortcut titled `title`; the answer is not read.
class CreateShortcutOperation : public Operation {
 public:
  CreateShortcutOperation(const std::string& uid, const Scoped<GameData>& gameData, int firstState)
      : Operation(uid, gameData, true, firstState) {}

  AgentOpType GetType() override { return kOpCreateShortcut; }
  const char* GetName() override { return "CreateShortcut"; }
  const char* GetStaticPath() override { return "/createshortcut"; }
  // A done request is sent again.
  int GetResultCode() override;
  void BuildInitialRequest(AgentRequest& request) override;
  void BuildAttachRequest(AgentRequest& request) override { BuildInitialRequest(request); }
  void Report(AgentEvents&) override {}

  // Stores the title and makes the request due.
  void SetTitle(const std::string& newTitle);

  std::string title;
};

}  // namespace Agent
