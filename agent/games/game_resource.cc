/*
 * Keeps one game's details in step with the agent and owns the list of its operations. Details
 * enter through UpdateFromGameMessage, which swaps them in on a difference and then passes the
 * listed operations to AttachOperations. That method, Start, TriggerVersionCheck and MergeAnswers
 * obtain operations through GetOrCreateOperation, so a type already in the list is reused. The
 * list and the merging of answers are guarded by `lock`, which is released before the policy
 * handler is called or an operation is cancelled.
 */
#include "agent/games/game_resource.h"

#include "agent/games/game_message.h"
#include "agent/operations/operation_message.h"

namespace Agent {

using Korvath::Lock::ScopedSection;

// Decides whether UpdateFromGameMessage replaces the details at all. A field missing from this
// comparison would go stale: an answer that changed only that field would count as equal and be
// dropped.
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

GameResource::GameResource(const std::string& uid, bool passive,
                           const Scoped<PolicyHandler>& policyHandler, OperationFactory factory)
    : uid(uid),
      passive(passive),
      gameData(new GameData(uid)),
      policyHandler(policyHandler),
      link_("/game/" + uid),
      factory_(std::move(factory)) {}

bool GameResource::UpdateFromGameMessage(const GameData& fresh, const OperationList& operations) {
  if (passive) return false;
  bool changed;
  {
    // The game's lock is taken before the details' lock; keep that order wherever both are needed.
    ScopedSection hold(lock);
    Scoped<ServerData> current = gameData->details;
    changed = ServerFieldsDiffer(current->Snapshot(), fresh.details->Snapshot());
    if (changed) gameData->SetDetails(fresh.details);
    // Reads `gameData->details` again because SetDetails may just have replaced it. Marking it
    // loaded does not count as a change, so a first answer equal to the present fields still
    // yields false here.
    ScopedSection holdDetails(gameData->details->lock);
    gameData->details->loaded = true;
  }
  // Called as its own condition, not behind a test of `changed`, so the operations are attached
  // even when the details already differed.
  if (AttachOperations(operations)) changed = true;
  return changed;
}

namespace {
// The period of a game's record policy.
constexpr uint32_t kGameRecordPeriodMs = 60000;
}  // namespace

// The version operation must exist first: making it registers the policy whose period is then set
// and which is then triggered.
void GameResource::Start() {
  if (passive || !policyHandler) return;
  Scoped<Operation> version = GetOrCreateOperation(kOpVersion);
  policyHandler->SetPeriod(version->GetPolicyKey(), version->GetIntervalMs());
  policyHandler->TriggerPolicy(version->GetPolicyKey());
  Scoped<BaseMessage> record(new GameMessage(this));
  policyHandler->RegisterPolicy(gameData->key,
                                new Policy(record, kGameRecordPeriodMs, policyHandler->Now()));
}

Scoped<Operation> GameResource::FindOperation(AgentOpType type) {
  ScopedSection hold(lock);
  for (const Scoped<Operation>& operation : operations_) {
    if (operation->GetType() == type) return operation;
  }
  return Scoped<Operation>();
}

// `isNew` matters only when nothing is found; an existing operation is returned untouched. Search
// and insertion share one hold of the lock, so two callers cannot both add an operation after
// missing the same type.
Scoped<Operation> GameResource::GetOrCreateOperation(AgentOpType type, bool isNew) {
  Scoped<Operation> operation;
  {
    ScopedSection hold(lock);
    for (const Scoped<Operation>& existing : operations_) {
      if (existing->GetType() == type) return existing;
    }
    if (factory_) operation = factory_(type, uid, gameData, isNew);
    // Covers both an empty factory and one that returns null, so callers may use the result
    // without a null check.
    if (!operation) operation = new IgnoredOperation(uid, gameData);
    operation->policyHandler = policyHandler;
    operations_.push_back(operation);
  }
  // Reached only for a newly made operation, since the search above returns early; an operation's
  // policy is therefore registered once.
  if (policyHandler) {
    Scoped<BaseMessage> message(new OperationMessage(operation));
    policyHandler->RegisterPolicy(operation->GetPolicyKey(),
                                  new Policy(message, kNeverPeriodMs, policyHandler->Now()));
  }
  return operation;
}

// Listing the same path again reports no change: a path that differs gives true the first time and
// false the next.
bool GameResource::AttachOperations(const OperationList& operations) {
  bool changed = false;
  for (const auto& listed : operations) {
    Scoped<Operation> operation = GetOrCreateOperation(OpTypeFromName(listed.first), false);
    if (operation->currentPath != listed.second) {
      operation->currentPath = listed.second;
      changed = true;
    }
  }
  return changed;
}

void GameResource::TriggerVersionCheck() {
  Scoped<Operation> version = GetOrCreateOperation(kOpVersion);
  if (policyHandler) policyHandler->TriggerPolicy(version->GetPolicyKey());
}

int GameResource::MergeAnswers(const json::Object& object) {
  int result;
  {
    ScopedSection hold(lock);
    // The qualifier is needed: inside this method the plain name would find the member, not the
    // free function.
    result = Agent::MergeAnswers(object, *gameData->answers);
  }
  if (result & kMergeSend) {
    Scoped<Operation> install = GetOrCreateOperation(kOpInstall);
    if (policyHandler) policyHandler->TriggerPolicy(install->GetPolicyKey());
  }
  return result;
}

// Works on a copy of the list so that Cancel runs without the lock. The copied references keep the
// operations alive; one added after the copy is not cancelled.
void GameResource::CancelInterruptible() {
  std::vector<Scoped<Operation>> all;
  {
    ScopedSection hold(lock);
    all = operations_;
  }
  for (const Scoped<Operation>& operation : all) {
    if (!operation->background) operation->Cancel();
  }
}

void GameResource::CancelBackgroundDownloads(AgentOpType type) {
  if (type != kOpInstall && type != kOpExecute) return;
  std::vector<Scoped<Operation>> all;
  {
    ScopedSection hold(lock);
    all = operations_;
  }
  for (const Scoped<Operation>& operation : all) {
    if (operation->GetType() == kOpBackfill) operation->Cancel();
  }
}

}  // namespace Agent
