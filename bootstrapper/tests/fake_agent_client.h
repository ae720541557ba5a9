// An agent client held in memory for the adapter's tests: every call is
// recorded by name, games are real records without a policy thread, and a
// hook per call lets a test answer as the policy thread would (at once, on
// the calling thread).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "agent/agent_manager.h"
#include "agent/games/game_resource.h"
#include "agent/records/install_answers.h"
#include "agent/install_context.h"
#include "agent/records/server_data.h"

namespace BootstrapTest {

// `mutex` guards the call list, hooks, games and sent answers. The plain argument fields are
// written without it just before Call(), so a hook sees the values of its own call, but another
// thread may read them only once the call is known to be over.
class FakeAgentClient : public Agent::AgentManager {
 public:
  using Hook = std::function<void()>;

  // Copies the hook under the lock and runs it after unlocking. The hook can therefore call the
  // client again, look up games or even replace its own entry without deadlock.
  void Call(const std::string& name) {
    Hook hook;
    {
      std::lock_guard<std::mutex> lock(mutex);
      calls.push_back(name);
      auto found = hooks.find(name);
      if (found != hooks.end()) hook = found->second;
    }
    if (hook) hook();
  }
  // True from the moment the call is recorded, which may be while its hook is still running.
  bool Called(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& c : calls)
      if (c == name) return true;
    return false;
  }

  // The game record of `uid` with these details (loaded).
  void SetDetails(const std::string& uid, const Agent::ServerFields& fields) {
    Agent::Scoped<Agent::ServerData> details(new Agent::ServerData);
    // The cast picks the assignment of the ServerFields base, so only those fields are filled and
    // the rest of the new ServerData keeps its initial state.
    static_cast<Agent::ServerFields&>(*details) = fields;
    // Creates the game when `uid` is new, so FindGame() finds it from here on.
    GetOrCreateGame(uid)->gameData->SetDetails(details);
  }

  // Methods with an empty body, like this one, are not recorded either: Called() stays false for
  // them and a hook under their name never runs.
  void NotifyListeners(const std::function<void(Agent::AgentListener*)>&) override {}
  void RemoveListener(Agent::AgentListener*) override { Call("RemoveListener"); }
  void Start() override { Call("Start"); }
  void Stop() override { Call("Stop"); }
  void RefreshGames() override {}
  void UpdateAgent() override { Call("UpdateAgent"); }
  void UpdateGame(const std::string&, bool) override { Call("UpdateGame"); }
  void CancelUpdate(const std::string&) override { Call("CancelUpdate"); }
  void AbortUpdate(const std::string&) override {}
  void LaunchGame(const std::string& uid, const std::string& binaryType,
                  const std::vector<std::string>& arguments) override {
    launchType = binaryType;
    launchArguments = arguments;
    Call("LaunchGame");
  }
  // Unlike the overload above, this one leaves no trace, so "LaunchGame" in `calls` means the
  // launch with a binary type and arguments.
  void LaunchGame(const std::string&) override {}
  void SetBackgroundDownload(const std::string&, bool) override {}
  void CancelBackfill(const std::string&) override {}
  void AbortBackfill(const std::string&) override {}
  void CheckVersion(const std::string&) override { Call("CheckVersion"); }
  void UninstallGame(const std::string&) override {}
  void RepairGame(const std::string&, bool) override { Call("RepairGame"); }
  void CancelRepair(const std::string&) override { Call("CancelRepair"); }
  void AbortRepair(const std::string&) override {}
  void CreateShortcut(const std::string&, const std::string&) override {}
  void CancelGameOperations(const std::string&) override {}
  void SetInstallAnswers(const std::string&,
                         const Agent::Scoped<Agent::LocalRequestInfo>& answers) override {
    {
      // This scope must end before Call(), which locks the same non-recursive mutex.
      std::lock_guard<std::mutex> lock(mutex);
      // Keeps a copy of the answers as they are now, so later changes by the sender do not show.
      // `answers` must not be empty, as it is dereferenced.
      sentAnswers.push_back(*answers);
    }
    Call("SetInstallAnswers");
  }
  void SubmitInstallForm(const std::string&, const Agent::ParsedData&) override {}
  void SetBetaOptIn(bool) override { Call("SetBetaOptIn"); }
  void RegisterInstall(const std::string&, const std::string& patchUrl, const std::string&,
                       const std::string&, const std::string&, const std::string&) override {
    registerPatchUrl = patchUrl;
    Call("RegisterInstall");
  }
  void RegisterExistingInstall(const std::string&, const std::string& instructions) override {
    registerInstructions = instructions;
    Call("RegisterExistingInstall");
  }
  bool SetInstallContext(Agent::InstallContext* context) override {
    // Keeps the raw pointer so that a hook can answer through it. RemoveInstallContext() does not
    // reset it, so a test must not use it after the context is gone.
    installContext = context;
    Call("SetInstallContext");
    return true;
  }
  void RemoveInstallContext(Agent::InstallContext*) override {}
  void InstallGame(const std::string&, const std::string&, const std::string&, const std::string&,
                   const std::string&, Agent::InstallType) override {}
  Agent::Scoped<Agent::GameResource> FindGame(const std::string& uid) override {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = games.find(uid);
    // An unknown game gives an empty reference and is not created.
    return found == games.end() ? Agent::Scoped<Agent::GameResource>() : found->second;
  }
  Agent::Scoped<Agent::GameResource> GetOrCreateGame(const std::string& uid) override {
    // Lookup and insertion happen under one lock, so two threads asking for the same new `uid` get
    // the same record.
    std::lock_guard<std::mutex> lock(mutex);
    auto found = games.find(uid);
    if (found != games.end()) return found->second;
    Agent::Scoped<Agent::GameResource> game(new Agent::GameResource(uid, true));
    games[uid] = game;
    return game;
  }
  std::string GetAgentVersion() override { return "1.0.0.42"; }
  std::string GetAgentSession() override {
    // Recorded, unlike the version and user id queries, so a hook can change `session` just before
    // it is returned.
    Call("GetAgentSession");
    return session;
  }
  std::string GetAgentUserId() override { return userId; }
  void SetPassiveMode(bool) override {}
  void SendRequest(const std::string&, const std::string&,
                   const std::function<void(int)>&) override {}
  void OnGameListReceived(const std::vector<std::string>&) override {}
  void CheckGamesLoaded() override {}
  void OnGameLoaded(const std::string&) override {}

  std::mutex mutex;
  std::vector<std::string> calls;
  // Keyed by the name passed to Call(). Fill it before other threads use the client, or under
  // `mutex`.
  std::map<std::string, Hook> hooks;
  std::map<std::string, Agent::Scoped<Agent::GameResource>> games;
  std::vector<Agent::LocalRequestInfo> sentAnswers;
  Agent::InstallContext* installContext = nullptr;
  std::string session = "4711";
  std::string userId = "S-1-5-21-1-2-3-1000";
  std::string launchType;
  std::vector<std::string> launchArguments;
  std::string registerPatchUrl;
  std::string registerInstructions;
};

}  // namespace BootstrapTest
