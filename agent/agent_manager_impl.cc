/*
 * Turns calls from any thread into work for one policy thread and turns that thread's results into
 * callbacks. A queued call becomes a closure; the thread's loop takes the waiting closures, runs
 * them in order, and hands messages to the processor. Closures look up or make a game's record and
 * its operation, change the operation's state and trigger it. Results come back through the Report
 * methods, which pass them to the listeners or to the uid's install context. Game records, install
 * contexts and the server pointer each have their own lock, because direct calls reach them from
 * other threads. Start must run before queued work does anything, and after Stop none of it runs.
 */
#include "agent/agent_manager_impl.h"

#include <utility>

#include "agent/agent_log.h"
#include "agent/games/game_list_message.h"
#include "agent/records/game_session.h"
#include "agent/records/install_answers.h"
#include "agent/operations/install_operation.h"
#include "agent/operations/operation_kinds.h"
#include "agent/operations/operation_message.h"
#include "agent/operations/progress_operations.h"
#include "agent/operations/register_operation.h"
#include "agent/messages/simple_message.h"
#include "agent/operations/uninstall_operation.h"
#include "contrib/cajun/json/writer.h"

namespace Agent {

using Korvath::Lock::ScopedSection;

namespace {

// Windows honours this only while the calling process itself may set the foreground window.
void DefaultAllowForeground(int pid) { ::AllowSetForegroundWindow(static_cast<DWORD>(pid)); }

// The kind behind an operation of `type` (the factory makes one class per
// type), or null for an ignored one.
template <typename Kind>
Kind* As(const Scoped<Operation>& operation) {
  // The result is a bare pointer that holds no reference. Callers often pass a temporary, so the
  // pointer stays good only because the game's record keeps the operation.
  return dynamic_cast<Kind*>(operation.Get());
}

// The install folder as the agent takes it: forward slashes, without one
// trailing separator.
std::string AgentFolder(const std::string& folder) {
  std::string text = folder;
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

AgentManagerImpl::AgentManagerImpl(const Scoped<AgentServer>& server,
                                   const AgentManagerPlatform& platform)
    : platform_(platform),
      server_(server),
      policyHandler_(new PolicyHandler(platform.now)),
      processor_(server.Get(), this, &stopping_) {
  // Filled in on the manager's own copy of the platform hooks, so DoLaunchGame can call the hook
  // without testing it.
  if (!platform_.allowForeground) platform_.allowForeground = &DefaultAllowForeground;
  // Stop ends a request in flight at once, over either transport.
  server_->httpSettings.stop = &stopping_;
  // Manual reset, not signalled at first: once Stop sets the event it stays set, so every later
  // wait on it ends at once as well. An auto-reset event would release a single wait.
  pipeQuit_.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  server_->pipeQuitEvent = pipeQuit_.Get();
  // No policy thread exists yet, so this only queues the request; it goes out when the loop first
  // runs its closures.
  SetBetaOptIn(true);
}

// The policy thread works on this object, so it has to be ended before the members go. After an
// earlier Stop there is no thread and no server left, and the call does nothing more.
AgentManagerImpl::~AgentManagerImpl() { Stop(); }

void AgentManagerImpl::NotifyListeners(const std::function<void(AgentListener*)>& notify) {
  // The qualified name picks the registry's method; an unqualified call would find this override
  // and recurse without end.
  ListenerRegistry<AgentListener>::NotifyListeners(notify);
}

void AgentManagerImpl::RemoveListener(AgentListener* listener) {
  ListenerRegistry<AgentListener>::RemoveListener(listener);
}

bool AgentManagerImpl::OnPolicyThread() const {
  const uint32_t id = threadId_.load();
  // The id is 0 until the thread has stored its own, so calls made before that are queued whoever
  // makes them.
  return id != 0 && id == ::GetCurrentThreadId();
}

// Runs `work` at once on the policy thread, which puts it ahead of closures still waiting, and
// queues it from any other thread. Queued work may run long after the caller returned, so closures
// passed here must capture their arguments by value.
void AgentManagerImpl::Queue(std::function<void()> work) {
  if (OnPolicyThread()) {
    work();
    return;
  }
  Enqueue(std::move(work));
}

void AgentManagerImpl::Enqueue(std::function<void()> work) {
  closures_.Push(work);
  // Pushed first, then woken: a loop woken before the push could find nothing and go back to
  // sleep.
  policyHandler_->Wake();
}

void AgentManagerImpl::RunClosures() {
  // Takes the whole batch in one step, so no other thread is held up while the closures run. Work
  // pushed meanwhile lands in `closures_` and waits for the next pass.
  closures_.SwapAll(running_);
  while (!running_.empty() && !stopping_) {
    // Moved out before the pop, so the closure and all it captured stay alive while it runs.
    std::function<void()> work = std::move(running_.front());
    running_.pop_front();
    work();
  }
  // After a stop the rest of the batch is dropped here, which also releases the records and
  // messages those closures hold.
  running_.clear();
}

uint32_t AgentManagerImpl::ThreadMain(void* parameter) {
  AgentManagerImpl* self = static_cast<AgentManagerImpl*>(parameter);
  // Stored before the loop starts, so the first closure already counts as being on the policy
  // thread and its nested Queue calls run inline.
  self->threadId_ = ::GetCurrentThreadId();
  self->policyHandler_->RunLoop(
      self->stopping_, [self] { self->RunClosures(); },
      [self](const Scoped<BaseMessage>& message) { self->processor_.RunMessage(message); });
  return 0;
}

void AgentManagerImpl::Start() {
  if (!passiveMode_) {
    Scoped<BaseMessage> list(new GameListMessage(this));
    // Registered before the thread exists, so the first pass of the loop already finds the games
    // list. In passive mode the policy is absent, which DoRefreshGames allows for.
    policyHandler_->RegisterPolicy(PolicyKey(kGamesListPolicyKey),
                                   new Policy(list, kGamesListPeriodMs, policyHandler_->Now()));
  }
  // A second call finds the thread running and leaves it alone; after Stop no new thread is made.
  if (thread_ || stopping_) return;
  if (!Korvath::Thread::CreateThread(&AgentManagerImpl::ThreadMain, this, &thread_,
                                     "Policy Handler Thread", 0)) {
    ZORV_LOG(GetAgentLog(), zorv::log::kError) << "Agent manager: the policy thread did not start";
    // Left null so that a later Start can try again and Stop does not wait for a thread that never
    // ran.
    thread_ = nullptr;
  }
}

// Ends the thread first and says goodbye second, since both use the same server. A second call
// finds `thread_` and `server_` null and skips both parts.
void AgentManagerImpl::Stop() {
  if (thread_) {
    // Set before any of the wake-ups below: a thread woken earlier would still read false and go
    // back to waiting.
    stopping_ = true;
    Scoped<AgentServer> server = Server();
    // The thread may be waiting in one of several places, so each gets its own signal: the
    // server's request, the pipe, the processor and the idle loop.
    if (server) server->RequestStop();
    if (pipeQuit_.IsValid()) ::SetEvent(pipeQuit_.Get());
    processor_.Wake();
    policyHandler_->Wake();
    const bool ended = Korvath::Thread::WaitForThread(thread_, kStopThreadWaitMs);
    if (!ended) {
      ZORV_LOG(GetAgentLog(), zorv::log::kError)
          << "Agent manager: the policy thread did not end in time";
    }
    Korvath::Thread::ReleaseThread(thread_);
    thread_ = nullptr;
    // The goodbye below must not be cut short by the stop; a thread still
    // sending keeps it set.
    if (ended && server) {
      server->httpSettings.stop = nullptr;
      server->pipeQuitEvent = nullptr;
    }
  }
  stopping_ = true;
  Scoped<AgentServer> server;
  {
    // Taken out under the lock, so from here on Server() gives null to other callers and Shutdown
    // is reached once. The goodbye itself runs without the lock, so those callers are not blocked
    // by it.
    ScopedSection hold(serverLock_);
    server = server_;
    server_ = nullptr;
  }
  if (server) {
    server->Shutdown();
    // Others may still hold the server after the manager is gone, while both pointers lead to
    // members of the manager.
    server->httpSettings.stop = nullptr;
    server->pipeQuitEvent = nullptr;
  }
}

// ---- Games ----

Scoped<GameResource> AgentManagerImpl::FindGame(const std::string& uid) {
  ScopedSection hold(gamesLock_);
  auto found = games_.find(PolicyKey(uid));
  return found == games_.end() ? Scoped<GameResource>() : found->second;
}

// Finds or makes the record in a single locked step, so two threads asking for the same uid get
// the same one.
Scoped<GameResource> AgentManagerImpl::GetOrCreateGame(const std::string& uid) {
  Scoped<GameResource> game;
  {
    ScopedSection hold(gamesLock_);
    Scoped<GameResource>& entry = games_[PolicyKey(uid)];
    if (entry) return entry;
    entry = new GameResource(uid, passiveMode_, policyHandler_, &MakeOperation);
    game = entry;
  }
  // The game's first policies are armed on the policy thread, which alone
  // changes their timing.
  Queue([game] { game->Start(); });
  return game;
}

std::vector<Scoped<GameResource>> AgentManagerImpl::Games() {
  // A copy of the list, so callers can cancel operations without holding the lock; the references
  // keep each record alive meanwhile.
  std::vector<Scoped<GameResource>> games;
  ScopedSection hold(gamesLock_);
  for (const auto& entry : games_) games.push_back(entry.second);
  return games;
}

// Makes both the record and the operation when they are missing, so even a cancel for an unknown
// uid leaves a record behind.
Scoped<Operation> AgentManagerImpl::Op(const std::string& uid, AgentOpType type) {
  return GetOrCreateGame(uid)->GetOrCreateOperation(type);
}

void AgentManagerImpl::CancelOp(const std::string& uid, AgentOpType type, bool byUser) {
  Scoped<Operation> operation = Op(uid, type);
  // Triggered only when the cancel reports true; otherwise the operation is left as it was.
  if (byUser ? operation->CancelByUser() : operation->Cancel()) operation->Trigger();
}

// `before` is the type of operation the caller is about to start. Every game is visited, the one
// being started included, except the family uid.
void AgentManagerImpl::CancelBackgroundDownloads(AgentOpType before) {
  for (const Scoped<GameResource>& game : Games()) {
    if (game->uid != kFamilyUid) game->CancelBackgroundDownloads(before);
  }
}

void AgentManagerImpl::CancelInterruptibleOfOthers(const std::string& uid) {
  // Compared as PolicyKey, the form `games_` is keyed by, so "the same game" means here what it
  // means in a lookup.
  const PolicyKey own(uid);
  for (const Scoped<GameResource>& game : Games()) {
    if (game->uid != kFamilyUid && !(PolicyKey(game->uid) == own)) game->CancelInterruptible();
  }
}

// ---- Queued operations ----

void AgentManagerImpl::RefreshGames() {
  Queue([this] { DoRefreshGames(); });
}

// With the 100 ms window, a list fetched 40 ms ago is left alone, and one fetched 250 ms ago is
// made due and the loop is woken. Without the policy, as in passive mode, nothing happens.
void AgentManagerImpl::DoRefreshGames() {
  Scoped<Policy> policy = policyHandler_->FindPolicy(PolicyKey(kGamesListPolicyKey));
  if (!policy) return;
  // RanWithin makes the policy due unless it ran (or runs) within the time.
  if (!policy->RanWithin(kRefreshGamesWithinMs, policyHandler_->Now())) policyHandler_->Wake();
}

void AgentManagerImpl::UpdateAgent() {
  Queue([this] { DoUpdateAgent(); });
}

void AgentManagerImpl::DoUpdateAgent() {
  // The agent's own update belongs to no game record, so it is held here. The first request makes
  // the operation and registers its policy; later ones only trigger it again.
  if (!agentUpdate_) {
    agentUpdate_ = new AgentUpdateOperation();
    agentUpdate_->policyHandler = policyHandler_;
    Scoped<BaseMessage> message(new OperationMessage(agentUpdate_));
    policyHandler_->RegisterPolicy(
        agentUpdate_->GetPolicyKey(),
        new Policy(message, AgentUpdateOperation::kIntervalMs, policyHandler_->Now()));
  }
  agentUpdate_->Trigger();
}

void AgentManagerImpl::UpdateGame(const std::string& uid, bool exclusive) {
  Queue([this, uid, exclusive] {
    // The exclusive path spares this uid's own operations; the other path stops background
    // downloads of this game as well.
    if (exclusive) {
      CancelInterruptibleOfOthers(uid);
    } else {
      CancelBackgroundDownloads(kOpInstall);
    }
    if (InstallOperation* install = As<InstallOperation>(Op(uid, kOpInstall))) install->Restart();
  });
}

void AgentManagerImpl::CancelUpdate(const std::string& uid) {
  Queue([this, uid] { CancelOp(uid, kOpInstall, true); });
}

void AgentManagerImpl::AbortUpdate(const std::string& uid) {
  Queue([this, uid] { CancelOp(uid, kOpInstall, false); });
}

void AgentManagerImpl::LaunchGame(const std::string& uid, const std::string& binaryType,
                                  const std::vector<std::string>& arguments) {
  Queue([this, uid, binaryType, arguments] { DoLaunchGame(uid, binaryType, arguments); });
}

void AgentManagerImpl::LaunchGame(const std::string& uid) { LaunchGame(uid, "", {}); }

void AgentManagerImpl::DoLaunchGame(const std::string& uid, const std::string& binaryType,
                                    const std::vector<std::string>& arguments) {
  CancelBackgroundDownloads(kOpExecute);
  Scoped<Operation> operation = Op(uid, kOpExecute);
  ExecuteOperation* execute = As<ExecuteOperation>(operation);
  if (!execute) return;
  Scoped<AgentServer> server = Server();
  const int pid = server ? server->GetAgentPid() : -1;
  // -1 means no process id is known. It must not be passed on: AllowSetForegroundWindow reads it
  // as ASFW_ANY and would let any process take the foreground. The permission is given before
  // StartNext, so it is in place when the game's window appears.
  if (pid != -1) platform_.allowForeground(pid);
  Scoped<GameSession> launch(new GameSession);
  launch->launchArguments = arguments;
  launch->binaryType = binaryType;
  launch->run64bit = false;
  // Added before StartNext, which would otherwise not have this launch to start.
  execute->AddLaunch(launch);
  execute->StartNext();
  if (VersionOperation* version = As<VersionOperation>(Op(uid, kOpVersion))) version->Refresh();
}

bool AgentManagerImpl::HasOperation(const std::string& uid, AgentOpType type) {
  // Makes the game's record if needed but not the operation, so the answer still tells whether the
  // operation was there before.
  return static_cast<bool>(GetOrCreateGame(uid)->FindOperation(type));
}

void AgentManagerImpl::SetBackgroundDownload(const std::string& uid, bool enable) {
  Queue([this, uid, enable] {
    // Has to be asked before Op, which makes the operation and would turn the answer into true
    // every time.
    const bool existed = HasOperation(uid, kOpBackfill);
    BackfillOperation* backfill = As<BackfillOperation>(Op(uid, kOpBackfill));
    if (!backfill) return;
    // Clears the mark of an earlier cancel by the user, since this call is a new request.
    backfill->cancelledByUser = false;
    backfill->enable = enable;
    if (!existed) return;  // a new operation runs at the next pass anyway
    // A finished operation is put back to new, so that the trigger below has something to run.
    if (backfill->state == kOperationDone) backfill->state = kOperationNew;
    backfill->Trigger();
  });
}

void AgentManagerImpl::CancelBackfill(const std::string& uid) {
  Queue([this, uid] { CancelOp(uid, kOpBackfill, true); });
}

void AgentManagerImpl::AbortBackfill(const std::string& uid) {
  Queue([this, uid] { CancelOp(uid, kOpBackfill, false); });
}

void AgentManagerImpl::CheckVersion(const std::string& uid) {
  Queue([this, uid] {
    if (VersionOperation* version = As<VersionOperation>(Op(uid, kOpVersion))) version->Refresh();
  });
}

void AgentManagerImpl::UninstallGame(const std::string& uid) {
  Queue([this, uid] {
    if (UninstallOperation* uninstall = As<UninstallOperation>(Op(uid, kOpUninstall))) {
      uninstall->Restart();
    }
    if (passiveMode_) return;
    Op(uid, kOpDeleteInstallResource)->Trigger();
  });
}

void AgentManagerImpl::RepairGame(const std::string& uid, bool exclusive) {
  Queue([this, uid, exclusive] {
    if (exclusive) CancelInterruptibleOfOthers(uid);
    const bool existed = HasOperation(uid, kOpRepair);
    Scoped<GameResource> game = GetOrCreateGame(uid);
    RepairOperation* repair = As<RepairOperation>(game->GetOrCreateOperation(kOpRepair));
    if (!repair) return;
    repair->cancelledByUser = false;
    // Noted when the repair is asked for, because the repair may change it; `lostPlayability` in
    // the completion event depends on this earlier value.
    repair->wasPlayable = game->gameData->details->Snapshot().playable;
    if (!existed) return;  // a new operation runs at the next pass anyway
    if (repair->state == kOperationDone) repair->state = kOperationNew;
    repair->Trigger();
  });
}

void AgentManagerImpl::CancelRepair(const std::string& uid) {
  Queue([this, uid] { CancelOp(uid, kOpRepair, true); });
}

void AgentManagerImpl::AbortRepair(const std::string& uid) {
  Queue([this, uid] { CancelOp(uid, kOpRepair, false); });
}

void AgentManagerImpl::CreateShortcut(const std::string& uid, const std::string& title) {
  Queue([this, uid, title] {
    Scoped<Operation> operation = Op(uid, kOpCreateShortcut);
    if (auto* shortcut = As<CreateShortcutOperation>(operation)) shortcut->SetTitle(title);
  });
}

void AgentManagerImpl::CancelGameOperations(const std::string& uid) {
  Queue([this, uid] { GetOrCreateGame(uid)->CancelInterruptible(); });
}

void AgentManagerImpl::SetInstallAnswers(const std::string& uid,
                                         const Scoped<LocalRequestInfo>& answers) {
  // Enqueue and not Queue: answers given from inside a callback on the policy thread take effect
  // in a later closure pass, not in the middle of the message being handled.
  Enqueue([this, uid, answers] {
    Scoped<GameResource> game = GetOrCreateGame(uid);
    game->gameData->SetAnswers(answers);
    game->GetOrCreateOperation(kOpInstall)->Trigger();
  });
}

void AgentManagerImpl::SubmitInstallForm(const std::string& uid, const ParsedData& form) {
  Queue([this, uid, form] { GetOrCreateGame(uid)->MergeAnswers(form.object); });
}

void AgentManagerImpl::SetBetaOptIn(bool value) {
  // The flag is set only after a successful answer, so a failed opt-in can be asked for again.
  if (betaOptInDone_) return;
  json::Object body;
  body.Insert(json::Object::Member("opt_in_feedback", json::Boolean(value)));
  std::string text;
  json::Writer::Write(body, text);
  SendRequest("/agent", text, [this](int result) {
    if (result == 0) {
      ZORV_LOG(GetAgentLog(), zorv::log::kInfo) << "Agent opted into beta successfully";
      betaOptInDone_.exchange(true);
    } else {
      ZORV_LOG(GetAgentLog(), zorv::log::kError) << "Agent beta optin failed: " << result;
    }
  });
}

void AgentManagerImpl::RegisterInstall(const std::string& product, const std::string& patchUrl,
                                       const std::string& localeHint, const std::string& regionHint,
                                       const std::string& installDir, const std::string& uid) {
  Queue([=] { DoRegisterInstall(product, patchUrl, localeHint, regionHint, installDir, uid); });
}

void AgentManagerImpl::DoRegisterInstall(const std::string& product, const std::string& patchUrl,
                                         const std::string& localeHint,
                                         const std::string& regionHint,
                                         const std::string& installDir, const std::string& uid) {
  // Without a patch URL there is nothing to register, and the register operation is not even made.
  // The other values are optional: an empty one is left out, not sent as an empty string.
  if (patchUrl.empty()) return;
  // The values come from the settings and the command line: written as JSON
  // strings, so that a quote in one cannot add or break members.
  json::Object instructions;
  auto add = [&instructions](const char* name, const std::string& value) {
    instructions.Insert(json::Object::Member(name, json::String(value)));
  };
  add("instructions_patch_url", patchUrl);
  if (!product.empty()) add("instructions_product", product);
  if (!localeHint.empty()) add("primary_locale_hint", localeHint);
  if (!regionHint.empty()) add("patch_region_hint", regionHint);
  if (!installDir.empty()) add("install_dir", AgentFolder(installDir));
  std::string text;
  json::Writer::Write(instructions, text);
  if (RegisterOperation* reg = As<RegisterOperation>(Op(uid, kOpRegister))) {
    // Both register calls share one operation per uid, so each sets `includeUid` itself; otherwise
    // the value of the previous call would carry over.
    reg->includeUid = false;
    reg->SetInstructions(kInstructionsJson, text);
  }
}

void AgentManagerImpl::RegisterExistingInstall(const std::string& uid,
                                               const std::string& instructions) {
  Queue([this, uid, instructions] {
    if (RegisterOperation* reg = As<RegisterOperation>(Op(uid, kOpRegister))) {
      reg->includeUid = true;
      reg->SetInstructions(kInstructionsJson, instructions);
    }
  });
}

bool AgentManagerImpl::SetInstallContext(InstallContext* context) {
  const std::string uid = context->GetProductUid();
  {
    ScopedSection hold(contextsLock_);
    // Both checks and the insertion happen under one lock, so of two contexts offered for the same
    // uid only one gets in. FindGame takes the games lock inside this one; taking them in the
    // opposite order elsewhere could deadlock.
    if (contexts_.count(uid)) return false;
    Scoped<GameResource> game = FindGame(uid);
    if (game && game->gameData->Details()->Snapshot().installed) return false;
    contexts_[uid] = context;
  }
  // Called with the lock released, so the context may call back into the manager. It is already
  // registered by now, so events for its uid can reach it.
  context->OnInstallRequested();
  // The context's answers are read in its order, one after the other.
  const std::string productUid = context->GetProductUid();
  const std::string patchUrl = context->GetInstructionsPatchUrl();
  const std::string product = context->GetInstructionsProduct();
  const std::string dataset = context->GetInstructionsDataset();
  const std::string extra = context->GetInstructionsExtra();
  const InstallType type = context->GetInstallType();
  InstallGame(productUid, patchUrl, product, dataset, extra, type);
  return true;
}

void AgentManagerImpl::RemoveInstallContext(InstallContext* context) {
  const std::string uid = context->GetProductUid();
  ScopedSection hold(contextsLock_);
  auto found = contexts_.find(uid);
  // Compared by pointer, so a context that was refused cannot remove the one registered for the
  // same uid.
  if (found != contexts_.end() && found->second == context) contexts_.erase(found);
}

InstallContext* AgentManagerImpl::FindInstallContext(const std::string& uid) {
  // The lock covers the lookup only and the returned pointer is used after it is released, which
  // is why a context has to outlive its removal until Stop returned.
  ScopedSection hold(contextsLock_);
  auto found = contexts_.find(uid);
  return found == contexts_.end() ? nullptr : found->second;
}

void AgentManagerImpl::InstallGame(const std::string& uid, const std::string& patchUrl,
                                   const std::string& product, const std::string& dataset,
                                   const std::string& extra, InstallType type) {
  Queue([=] { DoInstallGame(uid, patchUrl, product, dataset, extra, type); });
}

void AgentManagerImpl::DoInstallGame(const std::string& uid, const std::string& patchUrl,
                                     const std::string& product, const std::string& dataset,
                                     const std::string& extra, InstallType type) {
  InstallOperation* install = As<InstallOperation>(Op(uid, kOpInstall));
  if (!install) return;
  // An empty value leaves what the operation already has. The product is taken only together with
  // a patch URL; the install type is set every time.
  if (!patchUrl.empty()) install->SetInstructions(patchUrl, product);
  if (!dataset.empty()) install->SetDataset(dataset);
  if (!extra.empty()) install->SetExtra(extra);
  install->installType = type;
  CancelBackgroundDownloads(kOpInstall);
  // Last, so that the restarted install runs with the new values and after the background
  // downloads were cancelled.
  install->Restart();
}

// ---- Direct operations ----

void AgentManagerImpl::ReportLaunchFailure(const AgentLaunchException& failure) {
  AgentErrorData error;
  error.target = kAgentTarget;
  const std::string path = failure.what();
  // The exception's text is the path of the agent's program. If it exists, the agent is reported
  // as unreachable, otherwise as missing.
  error.code = processor_.pathExists(path) ? kErrorAgentUnreachable : kErrorAgentMissing;
  error.details["filename"] = path;
  NotifyListeners([&error](AgentListener* listener) { listener->OnError(error); });
}

Scoped<AgentServer> AgentManagerImpl::Server() {
  // Returns a counted reference, so a caller can go on using the server even if Stop clears
  // `server_` in the meantime.
  ScopedSection hold(serverLock_);
  return server_;
}

Scoped<AgentServer> AgentManagerImpl::ConnectedServer() {
  Scoped<AgentServer> server = Server();
  if (!server) return server;
  try {
    server->Connect();
  } catch (const AgentLaunchException& failure) {
    ReportLaunchFailure(failure);
  }
  // Returned even when connecting failed, so the getters give the texts the server already has.
  // Null is returned only once the manager has let go of the server.
  return server;
}

std::string AgentManagerImpl::GetAgentVersion() {
  Scoped<AgentServer> server = ConnectedServer();
  return server ? server->GetVersion() : std::string();
}

std::string AgentManagerImpl::GetAgentSession() {
  Scoped<AgentServer> server = ConnectedServer();
  return server ? server->GetSession() : std::string();
}

std::string AgentManagerImpl::GetAgentUserId() {
  Scoped<AgentServer> server = Server();
  return server ? server->GetUserId() : std::string();
}

void AgentManagerImpl::SetPassiveMode(bool passive) { passiveMode_ = passive; }

void AgentManagerImpl::SendRequest(const std::string& path, const std::string& body,
                                   const std::function<void(int)>& callback) {
  Queue([this, path, body, callback] { DoSendRequest(path, body, callback); });
}

void AgentManagerImpl::DoSendRequest(const std::string& path, const std::string& body,
                                     const std::function<void(int)>& callback) {
  // Goes straight to the processor without a policy, so nothing repeats it. An empty body makes it
  // a GET.
  Scoped<BaseMessage> message(
      new SimpleMessage(path, body.empty() ? "GET" : "POST", body, callback));
  processor_.RunMessage(message);
}

// ---- Games-loaded tracking ----

void AgentManagerImpl::OnGameListReceived(const std::vector<std::string>& uids) {
  // Only the first list decides which games are waited for; later lists change nothing here.
  if (gameListSeen_) return;
  gameListSeen_ = true;
  for (const std::string& uid : uids) {
    // emplace keeps an existing entry, so a game that loaded before the list arrived stays true. A
    // list of "a", "b" and "client" after "a" has loaded gives a = true, b = false, and no entry
    // for "client".
    if (!IsFilteredUid(uid)) loaded_.emplace(uid, false);
  }
}

void AgentManagerImpl::OnGameLoaded(const std::string& uid) {
  if (IsFilteredUid(uid) || gamesLoadedReported_) return;
  loaded_[uid] = true;
  // Before the first list the set of games is unknown, so a load is only noted.
  if (gameListSeen_) CheckGamesLoaded();
}

void AgentManagerImpl::CheckGamesLoaded() {
  if (!gameListSeen_ || gamesLoadedReported_) return;
  // One game still false holds the report back. With no entries at all, as after an empty list,
  // the report goes out at once.
  for (const auto& entry : loaded_) {
    if (!entry.second) return;
  }
  // Set before notifying, so a listener that causes another check cannot bring about a second
  // report.
  gamesLoadedReported_ = true;
  NotifyListeners([](AgentListener* listener) { listener->OnGamesLoaded(); });
}

// ---- Events ----

void AgentManagerImpl::NotifyUnfiltered(const std::string& uid,
                                        const std::function<void(AgentListener*)>& notify) {
  if (!IsFilteredUid(uid)) NotifyListeners(notify);
}

void AgentManagerImpl::ReportError(const AgentErrorData& error) {
  // The event methods capture by reference, which relies on NotifyListeners making its calls
  // before it returns.
  NotifyListeners([&](AgentListener* l) { l->OnError(error); });
}

void AgentManagerImpl::ReportStatusCode(const std::string& uid, int code) {
  NotifyListeners([&](AgentListener* l) { l->OnStatusCode(uid, code); });
}

void AgentManagerImpl::ReportErrorCleared(const std::string& uid, int previousCode) {
  NotifyListeners([&](AgentListener* l) { l->OnErrorCleared(uid, previousCode); });
}

void AgentManagerImpl::ReportProgress(const std::string& uid, AgentOpType type,
                                      const Scoped<InstallProgressInfo>& progress) {
  NotifyListeners([&](AgentListener* l) { l->OnOperationProgress(uid, type, progress); });
}

void AgentManagerImpl::ReportGameData(const std::string& uid, const Scoped<GameData>& data) {
  NotifyListeners([&](AgentListener* l) { l->OnGameDataUpdated(uid, data); });
}

void AgentManagerImpl::ReportPlayableChanged(const std::string& uid) {
  NotifyUnfiltered(uid, [&](AgentListener* l) { l->OnPlayableChanged(uid); });
}

void AgentManagerImpl::ReportVersion(const std::string& uid, const std::string& version) {
  NotifyUnfiltered(uid, [&](AgentListener* l) { l->OnVersionInfo(uid, version); });
}

void AgentManagerImpl::ReportFormAccepted(const std::string& uid) {
  // Tells the context before the listeners. Uids without a context simply skip this step.
  if (InstallContext* context = FindInstallContext(uid)) context->OnInstallFormFinished();
  NotifyListeners([&](AgentListener* l) { l->OnInstallFormAccepted(uid); });
}

void AgentManagerImpl::ReportOperationStatus(const std::string& uid, AgentOpType type,
                                             OperationStatus status) {
  NotifyListeners([&](AgentListener* l) { l->OnOperationStatus(uid, type, status); });
}

void AgentManagerImpl::ReportInstallStarted(const std::string& uid, bool freshInstall) {
  NotifyUnfiltered(uid, [&](AgentListener* l) { l->OnInstallStarted(uid, freshInstall); });
}

void AgentManagerImpl::ReportInstallFinished(const std::string& uid, const std::string& version,
                                             bool freshInstall) {
  // Tested ahead of the filter, which would otherwise drop this uid and lose its result.
  if (uid == kFamilyUid) {
    NotifyListeners([&](AgentListener* l) { l->OnUpdateResult(kFamilyUid, version); });
    return;
  }
  NotifyUnfiltered(uid, [&](AgentListener* l) { l->OnUpdateComplete(uid, freshInstall); });
}

void AgentManagerImpl::ReportInstallFailed(const std::string& uid, bool freshInstall) {
  // A failed first install is reported for every uid; a failed update of a filtered one is
  // dropped.
  if (!freshInstall && IsFilteredUid(uid)) return;
  NotifyListeners([&](AgentListener* l) { l->OnInstallFailed(uid, freshInstall); });
}

void AgentManagerImpl::ReportPlayable(const std::string& uid) {
  NotifyUnfiltered(uid, [&](AgentListener* l) { l->OnPlayable(uid); });
}

void AgentManagerImpl::ReportNotPlayable(const std::string& uid) {
  NotifyUnfiltered(uid, [&](AgentListener* l) { l->OnNotPlayable(uid); });
}

void AgentManagerImpl::ReportBackfillStarted(const std::string& uid) {
  NotifyUnfiltered(uid, [&](AgentListener* l) { l->OnBackfillStarted(uid); });
}

void AgentManagerImpl::ReportBackfillComplete(const std::string& uid) {
  NotifyUnfiltered(uid, [&](AgentListener* l) { l->OnBackfillComplete(uid); });
}

void AgentManagerImpl::ReportInstallForm(const std::string& uid, const Scoped<InstallForm>& form) {
  if (InstallContext* context = FindInstallContext(uid)) context->OnInstallFormRequested(form);
}

void AgentManagerImpl::ReportInstructionsNeeded(const std::string& uid) {
  if (InstallContext* context = FindInstallContext(uid)) context->OnInstructionsRequested();
}

void AgentManagerImpl::ReportGameRemoved(const std::string& uid) {
  NotifyListeners([&](AgentListener* l) { l->OnGameRemoved(uid); });
}

void AgentManagerImpl::ReportGameList(const std::vector<std::string>& uids) {
  // The list is recorded first and the check comes last, so OnGamesLoaded follows
  // OnGameListChanged even when every listed game had already loaded.
  OnGameListReceived(uids);
  NotifyListeners([&](AgentListener* l) { l->OnGameListChanged(uids); });
  CheckGamesLoaded();
}

void AgentManagerImpl::ReportGameLoaded(const std::string& uid) { OnGameLoaded(uid); }

void AgentManagerImpl::ReportRepairStarted(const std::string& uid) {
  NotifyUnfiltered(uid, [&](AgentListener* l) { l->OnRepairStarted(uid); });
}

void AgentManagerImpl::ReportRepairComplete(const std::string& uid, bool lostPlayability) {
  NotifyUnfiltered(uid, [&](AgentListener* l) { l->OnRepairComplete(uid, lostPlayability); });
}

void AgentManagerImpl::ReportRepairFailed(const std::string& uid) {
  NotifyUnfiltered(uid, [&](AgentListener* l) { l->OnRepairFailed(uid); });
}

}  // namespace Agent
