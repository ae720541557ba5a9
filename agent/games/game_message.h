// One game's record ("GET" on the game's link): keeps the game's details
// and operations up to date and reports what changed.
#pragma once

#include <string>

#include "agent/messages/base_message.h"
#include "agent/games/game_resource.h"
#include "agent/records_forward.h"

namespace Agent {

// The report bits of a game-record run.
enum GameReportFlags : unsigned {
  kGameDataChanged = 1,      // ReportGameData
  kGamePlayableChanged = 2,  // ReportPlayableChanged
  kGameRemoved = 8,          // ReportGameRemoved
  kGameLoaded = 16,          // ReportGameLoaded
};

// The uid of the scratch record a game-record answer is read into.
extern const char kTemporaryGameUid[];  // "_TEMPORARY_"

class GameMessage : public BaseMessage {
 public:
  explicit GameMessage(const Scoped<GameResource>& game) : game_(game) {}

  const char* GetPath() override;
  void ParseResponse(int status, const ParsedData& answer) override;
  int GetReportKind() override { return kReportOwn; }
  void Report(AgentEvents& events) override;
  // Not installed: the details become a fresh default record.
  void OnNotFound(AgentEvents&) override;
  // One retry over the message's life.
  bool CanRetry() override { return retries_++ == 0; }

  unsigned flags = 0;

 private:
  void TakeLoadedMark();
  void FinishWithFlags() { state = flags ? kMessageReport : kMessageFinished; }

  Scoped<GameResource> game_;
  std::string path_;
  int retries_ = 0;
};

}  // namespace Agent
