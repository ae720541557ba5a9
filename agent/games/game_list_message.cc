/*
 * Turns the answer to the games list into uids and known games, dropping entries without a usable
 * link.
 */
#include "agent/games/game_list_message.h"

#include "agent/agent_log.h"
#include "agent/connection/transport.h"
#include "contrib/cajun/json/getters.h"

namespace Agent {

void GameListMessage::ParseResponse(int, const ParsedData& answer) {
  uids.clear();
  for (const std::string& name : answer.memberNames) {
    if (name == kClientUid) continue;
    json::Object::const_iterator member = answer.object.Find(name);
    if (member == answer.object.End() || !member->element.IsObject()) continue;
    std::string link;
    if (!json::TryGetString(member->element.CastToObject(), "link", link)) continue;
    // Checked before the game is made, because the link becomes the path of a later request; a
    // refused entry is neither listed nor created.
    if (!IsSafeAgentPath(link.c_str())) {
      ZORV_LOG(GetAgentLog(), zorv::log::kWarning) << "Game list: refused the link of " << name;
      continue;
    }
    uids.push_back(name);
    Scoped<GameResource> game = games_->GetOrCreateGame(name);
    if (game && game->Link() != link) game->SetLink(link);
  }
  state = kMessageReport;
}

}  // namespace Agent
