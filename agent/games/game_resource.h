// One game as the client knows it: its uid, the path of its record, and its
// records. Made once per uid by the manager (GameDirectory).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "agent/agent_types.h"
#include "agent/records/game_data.h"
#include "agent/operations/operation.h"
#include "agent/messages/policy_handler.h"
#include "agent/records_forward.h"
#include "core/lock/lock.h"
#include "core/util/ref_counted.h"

namespace Agent {

// The operations a game-record answer lists: (operation name, path).
using OperationList = std::vector<std::pair<std::string, std::string>>;

// Makes the operation of a type for a game: `isNew` starts the job, else it
// attaches to the job the agent runs. The kinds give their own factory; an
// empty one makes only ignored operations.
using OperationFactory = std::function<Scoped<Operation>(
    AgentOpType type, const std::string& uid, const Scoped<GameData>& gameData, bool isNew)>;

// True when the fields of two game details differ; `loaded` is not compared.
bool ServerFieldsDiffer(const ServerFields& a, const ServerFields& b);

class GameResource : public Korvath::Lock::RefCounted {
 public:
  // Without `policyHandler` the game registers no policies.
  GameResource(const std::string& uid, bool passive,
               const Scoped<PolicyHandler>& policyHandler = {}, OperationFactory factory = {});
  ~GameResource() override = default;

  // Unless passive: makes the version operation and triggers it, and
  // registers the game-record policy (every 60 s). Called once by the maker,
  // which holds a reference. Policy thread.
  void Start();

  // The first operation of `type`, or null. Any thread.
  Scoped<Operation> FindOperation(AgentOpType type);
  // The operation of `type`, made (with its policy, due at once) when there
  // is none. Policy thread.
  Scoped<Operation> GetOrCreateOperation(AgentOpType type, bool isNew = true);
  // Merges the caller's install answers into the game's record; when they
  // are to be sent, makes the install operation due. The MergeResult bits.
  // Policy thread.
  int MergeAnswers(const json::Object& object);
  // Cancels every operation that is not a background one.
  void CancelInterruptible();
  // Before an install (1) or a launch (3): cancels the background downloads.
  void CancelBackgroundDownloads(AgentOpType type);

  // The path of the game's record, "/game/<uid>" until the games list names
  // another. Policy thread.
  const std::string& Link() const { return link_; }
  void SetLink(const std::string& link) { link_ = link; }

  // Takes the details of a game-record answer: when any field differs from
  // the game's, the game's details become `fresh`'s; the details are marked
  // loaded. Then attaches the listed operations. True when anything
  // changed. A passive game takes nothing (false). Policy thread.
  bool UpdateFromGameMessage(const GameData& fresh, const OperationList& operations);

  // Attaches the operations a game-record answer lists (an existing one only
  // takes the listed path); true when an operation or its path changed.
  virtual bool AttachOperations(const OperationList& operations);
  // Makes the version operation due.
  virtual void TriggerVersionCheck();

  const std::string uid;
  const bool passive;
  bool notReportedLoaded = true;  // cleared by the first game-record answer
  // Other threads read its records through GameData::Details and Answers.
  Scoped<GameData> gameData;
  mutable Korvath::Lock::CriticalSection lock;
  Scoped<PolicyHandler> policyHandler;

 private:
  std::string link_;
  OperationFactory factory_;
  std::vector<Scoped<Operation>> operations_;  // under `lock`; never removed
};

// Finds or makes the game of a uid (the manager).
class GameDirectory {
 public:
  virtual ~GameDirectory() = default;
  virtual Scoped<GameResource> GetOrCreateGame(const std::string& uid) = 0;
};

}  // namespace Agent
