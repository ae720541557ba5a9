// One game as the client knows it: its uid, the path of its record, and its
// records. Made once per uid by the manager (GameDirectory).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "agent/game_data.h"
#include "agent/scoped.h"
#include "core/thread/lock.h"
#include "core/util/ref_counted.h"

namespace Agent {

// The operations a game-record answer lists: (operation name, path).
using OperationList = std::vector<std::pair<std::string, std::string>>;

// True when the fields of two game details differ; `loaded` is not compared.
bool ServerFieldsDiffer(const ServerFields& a, const ServerFields& b);

class GameResource : public Korvath::Lock::RefCounted {
 public:
  GameResource(const std::string& uid, bool passive);
  ~GameResource() override = default;

  // The path of the game's record, "/game/<uid>" until the games list names
  // another. Policy thread.
  const std::string& Link() const { return link_; }
  void SetLink(const std::string& link) { link_ = link; }

  // Takes the details of a game-record answer: when any field differs from
  // the game's, the game's details become `fresh`'s; the details are marked
  // loaded. Then attaches the listed operations. True when anything
  // changed. A passive game takes nothing (false). Policy thread.
  bool UpdateFromGameMessage(const GameData& fresh, const OperationList& operations);

  // Attaches the operations a game-record answer lists; true when an
  // operation or its path changed. The operations framework overrides it.
  virtual bool AttachOperations(const OperationList& operations);
  // Starts the game's version check. The operations framework overrides it.
  virtual void TriggerVersionCheck() {}

  const std::string uid;
  const bool passive;
  bool notReportedLoaded = true;  // cleared by the first game-record answer
  // `gameData->details` is replaced under `lock`; other threads copy the
  // Scoped under it.
  Scoped<GameData> gameData;
  mutable Korvath::Lock::CriticalSection lock;

 private:
  std::string link_;
};

// Finds or makes the game of a uid (the manager).
class GameDirectory {
 public:
  virtual ~GameDirectory() = default;
  virtual Scoped<GameResource> GetOrCreateGame(const std::string& uid) = 0;
};

}  // namespace Agent
