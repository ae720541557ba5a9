/*
 * Checks the registry's fan-out order, removal between and during fan-outs, and that a listener's
 * unused callbacks do nothing. The listeners append to a vector owned by the test, and comparing
 * that vector checks the calls, their order and their number at once. Listeners are registered by
 * address and live on the test's stack.
 */
#include "agent/listener_registry.h"

#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agent_listener.h"

namespace Agent {
namespace {

// Records each removal as name and uid, such as "A:u4". It overrides this one callback only, which
// the last test relies on. The vector is borrowed and must outlive the listener.
class NamedListener : public AgentListener {
 public:
  NamedListener(const char* name, std::vector<std::string>* calls) : name_(name), calls_(calls) {}
  void OnGameRemoved(const std::string& uid) override { calls_->push_back(name_ + ":" + uid); }

 private:
  std::string name_;
  std::vector<std::string>* calls_;
};

// The first fan-out reaches A and then B with u4. After A is removed, the second reaches B alone
// with u5, which gives the three expected entries.
TEST(ListenerRegistry, NotifiesInTheOrderAddedAndStopsAfterRemoval) {
  std::vector<std::string> calls;
  NamedListener a("A", &calls);
  NamedListener b("B", &calls);
  ListenerRegistry<AgentListener> registry;
  registry.AddListener(&a);
  registry.AddListener(&b);
  registry.NotifyListeners([](AgentListener* l) { l->OnGameRemoved("u4"); });
  registry.RemoveListener(&a);
  registry.NotifyListeners([](AgentListener* l) { l->OnGameRemoved("u5"); });
  EXPECT_EQ((std::vector<std::string>{"A:u4", "B:u4", "B:u5"}), calls);
}

// The removal erases from the registry's list while the fan-out is still running. This works
// because the fan-out walks its own copy; looping over the live vector would leave its iterators
// invalid. Two fan-outs therefore give one "leaving".
TEST(ListenerRegistry, AListenerMayRemoveItselfDuringAFanOut) {
  ListenerRegistry<AgentListener> registry;
  std::vector<std::string> calls;
  struct Leaving : AgentListener {
    // Both pointers are unset until the test assigns them, so that has to happen before the first
    // fan-out.
    ListenerRegistry<AgentListener>* registry;
    std::vector<std::string>* calls;
    void OnGamesLoaded() override {
      calls->push_back("leaving");
      registry->RemoveListener(this);
    }
  } leaving;
  leaving.registry = &registry;
  leaving.calls = &calls;
  registry.AddListener(&leaving);
  registry.NotifyListeners([](AgentListener* l) { l->OnGamesLoaded(); });
  registry.NotifyListeners([](AgentListener* l) { l->OnGamesLoaded(); });
  EXPECT_EQ(std::vector<std::string>{"leaving"}, calls);
}

// Every callback has a body, so that a listener overrides only what it needs:
// the base is not abstract, and a listener sees only the callbacks it
// overrides.
static_assert(!std::is_abstract<AgentListener>::value, "every callback has an empty body");

// Calls the callbacks in turn on a listener that overrides just one. The arguments are arbitrary,
// since the other bodies ignore them; the single expected entry comes from OnGameRemoved in the
// middle of the list.
TEST(AgentListener, AListenerReceivesOnlyTheCallbacksItOverrides) {
  std::vector<std::string> calls;
  NamedListener named("A", &calls);
  // Calls go through the base type, as they do from a registry of AgentListener pointers.
  AgentListener& listener = named;
  const std::string uid = "u4";
  listener.OnGamesLoaded();
  listener.OnStatusCode(uid, 1008);
  listener.OnError(AgentErrorData());
  listener.OnErrorCleared(uid, 5);
  listener.OnInstallFormAccepted(uid);
  listener.OnOperationStatus(uid, kOpInstall, kStatusRunning);
  listener.OnGameListChanged({uid});
  listener.OnGameRemoved(uid);
  listener.OnVersionInfo(uid, "3");
  listener.OnInstallStarted(uid, true);
  listener.OnUpdateComplete(uid, true);
  listener.OnInstallFailed(uid, false);
  listener.OnPlayable(uid);
  listener.OnNotPlayable(uid);
  listener.OnBackfillStarted(uid);
  listener.OnBackfillComplete(uid);
  listener.OnPlayableChanged(uid);
  listener.OnUpdateResult("voidmarch", "3");
  listener.OnReserved(uid, 0);
  listener.OnRepairStarted(uid);
  listener.OnRepairComplete(uid, false);
  listener.OnRepairFailed(uid);
  EXPECT_EQ(std::vector<std::string>{"A:u4"}, calls);
}

}  // namespace
}  // namespace Agent
