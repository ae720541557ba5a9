/*
 * Runs one game's record request and works out what to report. An answer goes through
 * ParseResponse, a missing record through OnNotFound; both start `flags` from zero, update the
 * shared details under the game's lock and collect report bits. The bits then decide whether
 * Report is called.
 */
#include "agent/games/game_message.h"

#include "agent/agent_events.h"
#include "agent/agent_log.h"
#include "agent/records/server_data.h"
#include "agent/connection/transport.h"
#include "contrib/cajun/json/array.h"

namespace Agent {

using Korvath::Lock::ScopedSection;

const char kTemporaryGameUid[] = "_TEMPORARY_";

namespace {

// The "operations" member: from each object its first member, when that is
// a string holding a plain agent path.
OperationList ReadOperations(const json::Object& object, const std::string& uid) {
  OperationList operations;
  json::Object::const_iterator member = object.Find("operations");
  if (member == object.End() || !member->element.IsArray()) return operations;
  const json::Array& list = member->element.CastToArray();
  for (json::Array::const_iterator it = list.Begin(); it != list.End(); ++it) {
    if (!it->IsObject()) continue;
    const json::Object& entry = it->CastToObject();
    // The empty check comes first because Begin() of an empty object has no element to read.
    if (entry.Begin() == entry.End() || !entry.Begin()->element.IsString()) continue;
    const std::string& path = entry.Begin()->element.CastToString().Value();
    if (!IsSafeAgentPath(path.c_str())) {
      ZORV_LOG(GetAgentLog(), zorv::log::kWarning)
          << "Game " << uid << ": refused the path of operation " << entry.Begin()->name;
      continue;
    }
    operations.emplace_back(entry.Begin()->name, path);
  }
  return operations;
}

}  // namespace

const char* GameMessage::GetPath() {
  // Copied into the message so that the returned pointer survives a later SetLink; it holds until
  // the next call.
  path_ = game_->Link();
  return path_.c_str();
}

void GameMessage::TakeLoadedMark() {
  if (!game_->notReportedLoaded) return;
  flags |= kGameLoaded;
  game_->notReportedLoaded = false;
}

void GameMessage::ParseResponse(int, const ParsedData& answer) {
  flags = 0;
  Scoped<GameData> fresh(new GameData(kTemporaryGameUid));
  ReadServerData(answer.object, *fresh->details);
  // An answered record means the game is installed; a missing one ends in OnNotFound.
  fresh->details->installed = true;
  OperationList operations = ReadOperations(answer.object, game_->uid);

  ServerFields before;
  {
    ScopedSection hold(game_->lock);
    Scoped<ServerData> current = game_->gameData->details;
    ScopedSection holdDetails(current->lock);
    // Copied before the mark is set, since `before.loaded` decides whether this is the first load.
    // A passive game takes nothing from UpdateFromGameMessage, so its record is marked here.
    before = *current;
    current->loaded = true;
  }
  const bool firstLoad = !before.loaded;
  // The change of "playable" is left to the comparison below, so that a
  // game that stops being playable is reported as changed too.
  const bool becamePlayable = before.installed && !before.playable && fresh->details->playable;
  // Asks for a record that was installed before, so a first answer with "playable": true is plain
  // new data.
  if (becamePlayable) flags |= kGamePlayableChanged;

  const bool changed = game_->UpdateFromGameMessage(*fresh, operations);
  if (changed || firstLoad || becamePlayable) {
    flags |= kGameDataChanged;
    if (firstLoad && fresh->details->updateMethod != kUpdateUnknown) game_->TriggerVersionCheck();
  }
  TakeLoadedMark();
  FinishWithFlags();
}

void GameMessage::OnNotFound(AgentEvents&) {
  flags = 0;
  bool wasInstalled;
  {
    ScopedSection hold(game_->lock);
    // Read before the record is replaced, so a second 404 finds false and reports no removal.
    wasInstalled = game_->gameData->details->Snapshot().installed;
    Scoped<ServerData> fresh(new ServerData);
    // Marked before it is published, so no other thread sees the new record unloaded.
    fresh->loaded = true;
    game_->gameData->SetDetails(fresh);
  }
  TakeLoadedMark();
  if (wasInstalled) flags |= kGameRemoved;
  FinishWithFlags();
}

void GameMessage::Report(AgentEvents& events) {
  // The order is fixed: a first answer with flags 1 + 16 = 17 reports the data, then the load.
  if (flags & kGameDataChanged) events.ReportGameData(game_->uid, game_->gameData);
  if (flags & kGamePlayableChanged) events.ReportPlayableChanged(game_->uid);
  if (flags & kGameRemoved) events.ReportGameRemoved(game_->uid);
  if (flags & kGameLoaded) events.ReportGameLoaded(game_->uid);
}

}  // namespace Agent
