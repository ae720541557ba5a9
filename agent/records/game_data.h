// One game's records: what the agent says about it and the caller's install
// answers. Held by the game for its whole life.
#pragma once

#include <string>

#include "agent/records/install_answers.h"
#include "agent/messages/policy.h"
#include "agent/records_forward.h"
#include "agent/records/server_data.h"
#include "core/lock/lock.h"
#include "core/util/ref_counted.h"

namespace Agent {

// The key text of a game's record policy: "game data " followed by the uid.
std::string GameDataKeyText(const std::string& uid);

class GameData : public Korvath::Lock::RefCounted {
 public:
  // Fresh details (not installed) and fresh answers.
  explicit GameData(const std::string& uid);

  // Copies of the records, taken under `lock`; any thread.
  Scoped<ServerData> Details() const;
  Scoped<LocalRequestInfo> Answers() const;
  // Replace a record under `lock`; policy thread.
  void SetDetails(const Scoped<ServerData>& fresh);
  void SetAnswers(const Scoped<LocalRequestInfo>& fresh);

  PolicyKey key;
  // Replaced, never edited in place, when a game-record answer differs;
  // edited in place (under its lock) by the operations' readers. Only the
  // policy thread replaces it or reads the field itself; other threads use
  // Details().
  Scoped<ServerData> details;
  // Replaced by the caller's answers and by a finished uninstall; the same
  // rule as for `details`.
  Scoped<LocalRequestInfo> answers;
  mutable Korvath::Lock::CriticalSection lock;  // guards replacing the two records
};

}  // namespace Agent
