/*
 * Builds a game's data with its key and newly allocated records, so neither starts null.
 */
#include "agent/game_data.h"

namespace Agent {

std::string GameDataKeyText(const std::string& uid) { return "game data " + uid; }

GameData::GameData(const std::string& uid)
    : key(GameDataKeyText(uid)), details(new ServerData), answers(new LocalRequestInfo) {}

}  // namespace Agent
