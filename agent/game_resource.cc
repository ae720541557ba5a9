/*
 * Keeps one game's record current: an answer's details are compared with the stored ones and
 * swapped in when they differ, after which the listed operations are attached.
 */
#include "agent/game_resource.h"

namespace Agent {

using Korvath::Lock::ScopedSection;

// A field added to ServerFields must be added here too, or its changes go unnoticed.
bool ServerFieldsDiffer(const ServerFields& a, const ServerFields& b) {
  return a.installed != b.installed || a.playable != b.playable ||
         a.downloadComplete != b.downloadComplete ||
         a.patchApplicationComplete != b.patchApplicationComplete ||
         a.backgroundDownloadComplete != b.backgroundDownloadComplete ||
         a.backgroundDownloadAvailable != b.backgroundDownloadAvailable ||
         a.needsRebase != b.needsRebase || a.updateMethod != b.updateMethod ||
         a.updateProgress != b.updateProgress || a.installDir != b.installDir ||
         a.localVersion != b.localVersion || a.currentVersion != b.currentVersion ||
         a.supportsMultibox != b.supportsMultibox || a.selectedLocale != b.selectedLocale ||
         a.displayLocales != b.displayLocales || a.installedLocales != b.installedLocales ||
         a.lastPlayed != b.lastPlayed;
}

GameResource::GameResource(const std::string& uid, bool passive)
    : uid(uid), passive(passive), gameData(new GameData(uid)), link_("/game/" + uid) {}

bool GameResource::UpdateFromGameMessage(const GameData& fresh, const OperationList& operations) {
  if (passive) return false;
  bool changed;
  {
    ScopedSection hold(lock);
    Scoped<ServerData> current = gameData->details;
    changed = ServerFieldsDiffer(current->Snapshot(), fresh.details->Snapshot());
    if (changed) gameData->details = fresh.details;
    // Taken after the swap, so it locks whichever record is now in place. The game's lock comes
    // first, then that of the details.
    ScopedSection holdDetails(gameData->details->lock);
    gameData->details->loaded = true;
  }
  // Runs outside the game's lock, and also when the details have already changed, so the
  // operations are not skipped.
  if (AttachOperations(operations)) changed = true;
  return changed;
}

bool GameResource::AttachOperations(const OperationList&) { return false; }

}  // namespace Agent
