/*
 * Hands out and swaps a game's two records under one lock; a reader's own reference keeps its
 * record alive after a swap.
 */
#include "agent/records/game_data.h"

namespace Agent {

std::string GameDataKeyText(const std::string& uid) { return "game data " + uid; }

GameData::GameData(const std::string& uid)
    : key(GameDataKeyText(uid)), details(new ServerData), answers(new LocalRequestInfo) {}

Scoped<ServerData> GameData::Details() const {
  Korvath::Lock::ScopedSection hold(lock);
  return details;
}

Scoped<LocalRequestInfo> GameData::Answers() const {
  Korvath::Lock::ScopedSection hold(lock);
  return answers;
}

void GameData::SetDetails(const Scoped<ServerData>& fresh) {
  // Declared before `hold` so that it is destroyed after it; swapping these lines would run the
  // release under the lock.
  Scoped<ServerData> old;
  Korvath::Lock::ScopedSection hold(lock);
  old = details;  // released once the lock is left
  details = fresh;
}

void GameData::SetAnswers(const Scoped<LocalRequestInfo>& fresh) {
  Scoped<LocalRequestInfo> old;
  Korvath::Lock::ScopedSection hold(lock);
  old = answers;
  answers = fresh;
}

}  // namespace Agent
