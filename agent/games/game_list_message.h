// The list of games ("GET /game"): every listed game is made known to the
// manager, and the list is reported.
#pragma once

#include <string>
#include <vector>

#include "agent/messages/base_message.h"
#include "agent/games/game_resource.h"

namespace Agent {

class GameListMessage : public BaseMessage {
 public:
  // `games` outlives the message.
  explicit GameListMessage(GameDirectory* games) : games_(games) {}

  const char* GetPath() override { return "/game"; }
  // The members but "client" whose value is an object with a string "link"
  // that is a plain agent path, in document order.
  void ParseResponse(int status, const ParsedData& answer) override;
  int GetReportKind() override { return kReportGameList; }
  void Report(AgentEvents&) override {}
  const std::vector<std::string>& Uids() const override { return uids; }

  std::vector<std::string> uids;  // the last list

 private:
  GameDirectory* games_;
};

}  // namespace Agent
