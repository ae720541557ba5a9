/*
 * Checks when the handler runs a policy, in what order and how often, on a clock the tests set by
 * hand, so that limits can be hit to the microsecond. The fixture registers messages that carry a
 * name and count their rearms, and one call of Pass returns the names run in that pass. Two tests
 * start real threads: one for a lookup racing a registration, one for the loop itself.
 */
#include "agent/messages/policy_handler.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace Agent {
namespace {

// In microseconds and not synchronized: the tests that start a thread leave it unchanged while
// that thread runs.
uint64_t g_now = 0;
uint64_t FakeNow() { return g_now; }
constexpr uint64_t kMs = 1000;

class NamedMessage : public BaseMessage {
 public:
  NamedMessage(const char* name, int* rearms) : name(name), rearms_(rearms) {}
  // The base still does its own rearm; the count only shows that the handler asked for one.
  void Rearm() override {
    BaseMessage::Rearm();
    ++*rearms_;
  }
  void Report(AgentEvents&) override {}
  std::string name;

 private:
  // Not owned; the counter must outlive the message.
  int* rearms_;
};

class PolicyHandlerTest : public ::testing::Test {
 protected:
  // The clock is global, so each test sets it back to 1,000,000 ms, whatever an earlier one left.
  PolicyHandlerTest() { g_now = 1000000 * kMs; }

  // The returned reference lets a test read the fields that the handler changes during a pass.
  Scoped<Policy> Add(const char* key, uint32_t periodMs) {
    Scoped<BaseMessage> message(new NamedMessage(key, &rearms));
    Scoped<Policy> policy(new Policy(message, periodMs, g_now));
    handler->RegisterPolicy(PolicyKey(key), policy);
    return policy;
  }
  std::vector<std::string> Pass() {
    std::vector<std::string> ran;
    handler->RunPass([&](const Scoped<BaseMessage>& message) {
      // The cast holds because Add registers nothing but NamedMessage.
      ran.push_back(static_cast<NamedMessage*>(message.Get())->name);
    });
    return ran;
  }

  // Declared before the handler, so it is still there when the handler releases the messages
  // pointing to it.
  int rearms = 0;
  Scoped<PolicyHandler> handler{new PolicyHandler(&FakeNow)};
};

// Only the comparison ignores case; the text keeps the spelling it was given.
TEST(PolicyKey, ComparesByTheHashOfTheUpperCasedText) {
  EXPECT_EQ(PolicyKey("game data u4"), PolicyKey("GAME DATA U4"));
  EXPECT_FALSE(PolicyKey("game data u4") == PolicyKey("game data u5"));
  EXPECT_EQ("game data u4", PolicyKey("game data u4").text);
}

TEST_F(PolicyHandlerTest, ANewPolicyRunsAtOnceThenOncePerPeriodAfterItsRun) {
  Scoped<Policy> policy = Add("games list policy", 50);
  // The 50 ms asked for are raised to the smallest period, 100 ms.
  EXPECT_EQ(100 * kMs, policy->period);
  EXPECT_EQ(std::vector<std::string>{"games list policy"}, Pass());
  EXPECT_EQ(1, rearms);
  EXPECT_FALSE(policy->selected);
  EXPECT_FALSE(policy->forcedDue);

  // Exactly 100 ms after the run the wait is 0 but the policy is not yet due; one microsecond more
  // makes it due.
  g_now += 100 * kMs;
  EXPECT_TRUE(Pass().empty());
  EXPECT_EQ(0u, handler->WaitMs());
  g_now += 1;
  EXPECT_EQ(std::vector<std::string>{"games list policy"}, Pass());
}

TEST_F(PolicyHandlerTest, TriggeringTwiceBeforeAPassRunsOnce) {
  Add("u4 Update", kNeverPeriodMs);
  // Uses up the run that a new policy gets, so that only a trigger can cause the next one.
  Pass();
  handler->TriggerPolicy(PolicyKey("u4 Update"));
  handler->TriggerPolicy(PolicyKey("u4 Update"));
  EXPECT_EQ(std::vector<std::string>{"u4 Update"}, Pass());
  EXPECT_TRUE(Pass().empty());
}

TEST_F(PolicyHandlerTest, ATriggerMadeWhileTheMessageRunsRunsItAgainAtTheNextPass) {
  Add("u4 Execute", kNeverPeriodMs);
  int runs = 0;
  auto pass = [&] {
    handler->RunPass([&](const Scoped<BaseMessage>&) {
      // The end of the run and the Rearm come after this trigger and must not wipe it out, hence
      // 1, 2 and again 2 runs after the three passes.
      if (++runs == 1) handler->TriggerPolicy(PolicyKey("u4 Execute"));
    });
  };
  pass();
  EXPECT_EQ(1, runs);
  pass();
  EXPECT_EQ(2, runs);
  pass();
  EXPECT_EQ(2, runs);
}

TEST_F(PolicyHandlerTest, ALookupRacingARegistrationOfTheSameKeyGetsAWholePolicy) {
  // The games-list policy is registered by Start on the caller's thread
  // while the policy thread looks it up.
  constexpr int kRounds = 20000;
  std::atomic<bool> done{false};
  std::thread registrar([&] {
    for (int i = 0; i < kRounds; ++i) Add("games list policy", 300000);
    done = true;
  });
  while (!done) {
    Scoped<Policy> policy = handler->FindPolicy(PolicyKey("games list policy"));
    // Empty until the first registration. Later the copy keeps its policy alive even when the
    // registrar replaces the entry meanwhile.
    if (policy) {
      EXPECT_TRUE(policy->message);
      EXPECT_EQ(300000 * kMs, policy->period);
    }
  }
  registrar.join();
  Scoped<Policy> last = handler->FindPolicy(PolicyKey("games list policy"));
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->message);
}

TEST_F(PolicyHandlerTest, UnknownKeysDoNothing) {
  handler->TriggerPolicy(PolicyKey("missing"));
  handler->SetPeriod(PolicyKey("missing"), 500);
  EXPECT_FALSE(handler->FindPolicy(PolicyKey("missing")));
  EXPECT_TRUE(Pass().empty());
  // The lookups above left an empty entry in the map; a pass has to step over it, and it must not
  // shorten the wait.
  EXPECT_EQ(kNeverPeriodMs, handler->WaitMs());
}

TEST_F(PolicyHandlerTest, ShorterPeriodCountsFromTheLastRun) {
  Add("recent", 3600000);
  Add("old", 3600000);
  Pass();
  g_now += 200 * kMs;
  handler->SetPeriod(PolicyKey("recent"), 500);
  EXPECT_TRUE(Pass().empty());
  // Ran 200 ms ago with a period of 500 ms, so 300 ms remain.
  EXPECT_EQ(300u, handler->WaitMs());

  g_now += 400 * kMs;  // "old" ran 600 ms ago
  handler->SetPeriod(PolicyKey("old"), 500);
  EXPECT_EQ((std::vector<std::string>{"old", "recent"}), Pass());
}

TEST_F(PolicyHandlerTest, EarlierDeadlinesRunFirst) {
  Add("a", 1000);
  Add("b", 300);
  Pass();
  // The deadlines were 1000 ms and 300 ms after the first pass, so "b" comes first although "a"
  // was added first.
  g_now += 2000 * kMs;  // both due; "b" was due much earlier
  std::vector<std::string> ran = Pass();
  EXPECT_EQ((std::vector<std::string>{"b", "a"}), ran);
}

TEST_F(PolicyHandlerTest, ASelectedPolicyIsNotCollectedAgain) {
  Scoped<Policy> policy = Add("running", 100);
  std::vector<Scoped<Policy>> due;
  // Collecting without running leaves the policy selected, as it is in the middle of a run.
  handler->CollectDue(&due);
  ASSERT_EQ(1u, due.size());
  g_now += 10000 * kMs;
  std::vector<Scoped<Policy>> again;
  handler->CollectDue(&again);
  EXPECT_TRUE(again.empty());
  // A selected policy counts as running now, so the answer is true even 10 seconds later.
  EXPECT_TRUE(policy->RanWithin(100, g_now));
}

TEST_F(PolicyHandlerTest, RanWithinMakesAStalePolicyDue) {
  Scoped<Policy> policy = Add("stale", kNeverPeriodMs);
  Pass();
  g_now += 50 * kMs;
  EXPECT_TRUE(policy->RanWithin(100, g_now));
  g_now += 100 * kMs;
  // The question has an effect: 150 ms after the run the answer is false and the policy becomes
  // due, although its period never ends.
  EXPECT_FALSE(policy->RanWithin(100, g_now));
  EXPECT_EQ(std::vector<std::string>{"stale"}, Pass());
}

TEST_F(PolicyHandlerTest, LoopRunsClosuresBeforeMessagesAndEndsWhenWokenToStop) {
  Add("games list policy", kNeverPeriodMs);
  std::atomic<bool> stopping{false};
  std::vector<std::string> order;
  std::thread thread([&] {
    handler->RunLoop(
        stopping, [&] { order.push_back("closures"); },
        [&](const Scoped<BaseMessage>& message) {
          order.push_back(static_cast<NamedMessage*>(message.Get())->name);
          stopping = true;
        });
  });
  // The message sets `stopping`; the wait after the pass ends at once on the
  // signal left by RegisterPolicy.
  thread.join();
  EXPECT_EQ((std::vector<std::string>{"closures", "games list policy"}), order);

  // A loop sleeping without due policies ends when woken to stop.
  stopping = false;
  order.clear();
  std::thread sleeper([&] {
    handler->RunLoop(
        stopping, [&] { order.push_back("closures"); },
        [&](const Scoped<BaseMessage>&) { order.push_back("message"); });
  });
  // May come before the sleeper first looks at the flag, so the closures run once or not at all.
  stopping = true;
  handler->Wake();
  sleeper.join();
  EXPECT_TRUE(order.size() <= 1u);
}

}  // namespace
}  // namespace Agent
