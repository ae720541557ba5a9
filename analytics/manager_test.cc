// The analytics core: sink registry, selections, the switch, the "Analytics"
// thread and the one-instance rule.
#include "analytics/manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "analytics/sink_selection.h"
#include "analytics/tests/recording.h"
#include "core/lock/lock.h"
#include "core/thread/thread.h"
#include "core/util/scoped_override.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

namespace qeb {
namespace analytics {
namespace {

using AnalyticsTest::CallLog;
using AnalyticsTest::RecordingSink;

// Leaves both endpoints empty, so the names "GA" and "BI" are still free when registerSinks runs;
// a second registration of a name would be refused. Each factory call makes a new sink, and all of
// them write to the one shared log.
AnalyticsConfig RecordingConfig(std::shared_ptr<CallLog> log) {
  AnalyticsConfig config;
  config.registerSinks = [log](AnalyticsManager& m) {
    m.GetSinkRegistry().Register("GA",
                                 [log] { return std::make_shared<RecordingSink>("GA", log); });
    m.GetSinkRegistry().Register("BI",
                                 [log] { return std::make_shared<RecordingSink>("BI", log); });
  };
  return config;
}

TEST(SinkRegistry, SecondRegistrationOfATypeIsRefused) {
  SinkRegistry registry;
  // The first factory returns null and the second would return a sink, so the null from Create
  // below shows which of them was kept.
  EXPECT_TRUE(registry.Register("GA", [] { return std::shared_ptr<Sink>(); }));
  EXPECT_FALSE(registry.Register("GA", [] { return std::make_shared<Sink>(); }));
  EXPECT_EQ(nullptr, registry.Create("GA"));  // the first factory stays
  EXPECT_EQ(nullptr, registry.Create("XX"));
}

TEST(SinkSelection, DispatchesToKnownTypesInOrderAndLogsUnknownOnes) {
  auto log = std::make_shared<CallLog>();
  AnalyticsManager manager(RecordingConfig(log));
  TestSupport::LogCapture capture;
  {
    // The selection dispatches when it is destroyed, so the block has to close before the log is
    // read.
    SinkSelection event;
    event.AddSinkType("GA").AddSinkType("X").AddSinkType("BI");
    EXPECT_EQ(2u, event.SinkCount());
    event.SetHitType("pageview").SetInt32Parameter("n", 7).SetParameter("s", "v");
  }
  // Each setter reaches both sinks before the next setter runs, in the order the types were added.
  // The unknown "X" takes no place, hence a count of 2.
  EXPECT_EQ(
      (std::vector<std::string>{"GA SetOptions on", "BI SetOptions on", "GA SetHitType pageview",
                                "BI SetHitType pageview", "GA int32 n=7", "BI int32 n=7",
                                "GA string s=v", "BI string s=v", "GA Dispatch", "BI Dispatch"}),
      log->Calls());
  EXPECT_TRUE(capture.Contains(
      "E [Analytics] Unable to set sink type on logger, sink type unknown. type=X"));
}

TEST(SinkSelection, EmptySelectionLogsOnlyWhileAManagerExists) {
  {
    TestSupport::LogCapture capture;
    {
      SinkSelection event;
      event.AddSinkType("GA").SetHitType("pageview");
    }
    EXPECT_TRUE(capture.Lines().empty());
  }
  AnalyticsManager manager;  // no endpoints: no sink types at all
  // The capture starts after the manager, so the exact comparison below sees only the lines of the
  // selection. The warning about missing sinks comes from the selection's end, which is why it is
  // last.
  TestSupport::LogCapture capture;
  {
    SinkSelection event;
    event.AddSinkType("GA").AddSinkType("BI").SetParameter("a", "b");
  }
  EXPECT_EQ((std::vector<std::string>{
                "E [Analytics] Unable to set sink type on logger, sink type unknown. type=GA",
                "E [Analytics] Unable to set sink type on logger, sink type unknown. type=BI",
                "W [Analytics] No sinks available for dispatch"}),
            capture.Lines());
}

TEST(SinkSelection, RegisteredSecretsNeverReachASink) {
  auto log = std::make_shared<CallLog>();
  AnalyticsManager manager(RecordingConfig(log));
  RegisterSecret("tok-123456");
  {
    // The temporary selection dispatches at the end of this statement. The token occurs twice in
    // the value, so replacing only the first match would fail the test.
    SinkSelection().AddSinkType("BI").SetParameter("context",
                                                   "Authorization: tok-123456 x tok-123456");
  }
  // Secrets are process-wide; left registered, this one would change the values of later tests.
  ClearSecrets();
  EXPECT_EQ(1u, log->Matching("BI string context=Authorization: [redacted] x [redacted]").size());
}

// The switch, read through an injected registry.
struct SwitchCase {
  const char* name;
  // When false the query fails, and type and data are not looked at.
  bool present;
  DWORD type;
  std::vector<uint8_t> data;
  bool enabled;
};

// Gives the bytes of a REG_SZ value with its terminator: L"0x10" is 5 wide characters, so 10 bytes
// with the 2-byte wchar_t of Windows.
std::vector<uint8_t> Wide(const wchar_t* text) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(text);
  return std::vector<uint8_t>(b, b + (wcslen(text) + 1) * sizeof(wchar_t));
}
std::vector<uint8_t> Dword(DWORD v) {
  return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4);
}

// RegistryQuery is a plain function pointer and can't carry captured state, so FakeQuery finds its
// current case here. The case must outlive each query made with it.
const SwitchCase* g_case = nullptr;
std::string g_queried;

bool FakeQuery(const char* subKey, const char* value, DWORD* type, void* data, DWORD size,
               DWORD* dataSize) {
  g_queried = std::string(subKey) + "\\" + value;
  // A value larger than the caller's buffer counts as a failed read and leaves the outputs
  // untouched, the same result as a missing value.
  if (!g_case->present || g_case->data.size() > size) return false;
  *type = g_case->type;
  memcpy(data, g_case->data.data(), g_case->data.size());
  *dataSize = static_cast<DWORD>(g_case->data.size());
  return true;
}

TEST(AnalyticsManager, SwitchTable) {
  // The texts show the base rule: "0x10" is 16 and "010" is octal 8, both on, while "abc" and the
  // empty text give 0, so off. The 300 bytes of '1' would be no digits when read as wide
  // characters, so "on" can come only from the refused read.
  const SwitchCase cases[] = {
      {"missing", false, 0, {}, true},
      {"dword 0", true, REG_DWORD, Dword(0), false},
      {"dword 5", true, REG_DWORD, Dword(5), true},
      {"sz 0", true, REG_SZ, Wide(L"0"), false},
      {"sz 0x10", true, REG_SZ, Wide(L"0x10"), true},
      {"sz 010", true, REG_SZ, Wide(L"010"), true},
      {"sz abc", true, REG_SZ, Wide(L"abc"), false},
      {"sz empty", true, REG_SZ, Wide(L""), false},
      {"expand sz 1", true, REG_EXPAND_SZ, Wide(L"1"), false},
      {"binary", true, REG_BINARY, {1}, false},
      {"too long", true, REG_SZ, std::vector<uint8_t>(300, '1'), true},
  };
  {
    Korvath::Util::ScopedOverride<RegistryQuery> fake(GetRegistryQuery(), &FakeQuery);
    for (const auto& c : cases) {
      g_case = &c;
      EXPECT_EQ(c.enabled, AnalyticsManager::IsAnalyticsEnabled()) << c.name;
    }
  }
  // Holds the key path of the last query made, so it also shows that the switch was really read
  // through the fake.
  EXPECT_EQ("Gamvora\\AnalyticsEnabled", g_queried);
}

// No test writes the real switch: every test process of the run shares it.
TEST(AnalyticsManager, SwitchMissingFromTheRegistryMeansOn) {
  EXPECT_TRUE(AnalyticsManager::IsAnalyticsEnabled());
}

TEST(AnalyticsManager, SwitchOffGivesDisabledOptionsToEverySink) {
  SwitchCase off{"off", true, REG_DWORD, Dword(0), false};
  g_case = &off;
  auto log = std::make_shared<CallLog>();
  {
    Korvath::Util::ScopedOverride<RegistryQuery> fake(GetRegistryQuery(), &FakeQuery);
    AnalyticsManager manager(RecordingConfig(log));
    // Each sink gets its options when its type is added, so no parameter is needed; the sum below
    // is 1 for "GA" plus 1 for "BI".
    SinkSelection().AddSinkType("GA").AddSinkType("BI");
  }
  EXPECT_EQ(2u,
            log->Matching("GA SetOptions off").size() + log->Matching("BI SetOptions off").size());
}

TEST(AnalyticsManager, BiSubmitUrlAddsTheFixedPortAndPath) {
  EXPECT_EQ("http://bi.example:3724/submit/ZORV_APP",
            AnalyticsManager::BiSubmitUrl("http://bi.example"));
  EXPECT_EQ("http://bi.example:3724/submit/ZORV_APP",
            AnalyticsManager::BiSubmitUrl("http://bi.example/"));
  EXPECT_EQ("http://bi.example:3724/submit/ZORV_APP", AnalyticsManager::BiSubmitUrl("bi.example"));
  // A port in the endpoint is kept and 3724 is not added; the path prefix stays in front of the
  // fixed path.
  EXPECT_EQ("http://127.0.0.1:5000/c/x/submit/ZORV_APP",
            AnalyticsManager::BiSubmitUrl("http://127.0.0.1:5000/c/x"));
}

TEST(AnalyticsManager, CollectUrlFromAHostOrAUrl) {
  EXPECT_EQ("http://collect.example/collect", AnalyticsManager::CollectUrl("collect.example"));
  // A full URL comes back unchanged, with no second "/collect" added.
  EXPECT_EQ("http://127.0.0.1:80/c/x/collect",
            AnalyticsManager::CollectUrl("http://127.0.0.1:80/c/x/collect"));
}

TEST(AnalyticsManager, PublishesItsRecordOnlyWhileItLives) {
  EXPECT_EQ(nullptr, AnalyticsManager::CurrentState());
  {
    AnalyticsManager manager;
    auto state = AnalyticsManager::CurrentState();
    ASSERT_NE(nullptr, state);
    EXPECT_EQ(manager.GetProcessor(), state->processor);
  }
  EXPECT_EQ(nullptr, AnalyticsManager::CurrentState());
}

std::atomic<int> g_fatalCalls{0};
// Returns instead of ending the process, so in the test below the second constructor also returns
// and its object is destroyed as usual.
void CountFatal() { ++g_fatalCalls; }

TEST(AnalyticsManager, SecondInstanceIsFatalAndLeavesTheFirstInPlace) {
  Korvath::Util::ScopedOverride<FatalHandler> counted(GetFatalHandler(), &CountFatal);
  AnalyticsManager first;
  TestSupport::LogCapture capture;
  {
    AnalyticsManager second;
    EXPECT_EQ(1, g_fatalCalls.load());
    EXPECT_TRUE(capture.Contains("F [Analytics] An Analytics instance already exists"));
  }
  // Checked after the second manager is gone: its destructor must not unpublish a record that
  // belongs to the first.
  EXPECT_EQ(first.GetProcessor(), AnalyticsManager::CurrentState()->processor);
}

// Runs in a process of its own because the default fatal handler ends it. Reaching the return
// would give exit code 0, and the parent test expects 3.
TEST_CHILD(TwoManagers) {
  AnalyticsManager first;
  AnalyticsManager second;  // ends the process
  return 0;
}

TEST(AnalyticsManager, SecondInstanceEndsTheProcess) {
  EXPECT_EQ(3, TestSupport::RunChild("TwoManagers"));
}

// Processor.

TEST(EventProcessor, RunsClosuresInPostingOrderOnTheAnalyticsThread) {
  // Needs no lock: only the "Analytics" thread writes it, and the test reads it after the
  // manager's destructor has stopped that thread. The same holds for threadName.
  std::vector<int> order;
  std::string threadName;
  {
    AnalyticsManager manager;
    auto processor = manager.GetProcessor();
    for (int i = 0; i < 200; ++i) processor->Post([&order, i] { order.push_back(i); });
    processor->Post(
        [&threadName] { threadName = Korvath::Thread::GetCurrentThreadRecord()->name; });
  }  // the manager's end drains the queue
  ASSERT_EQ(200u, order.size());
  for (int i = 0; i < 200; ++i) EXPECT_EQ(i, order[i]);
  EXPECT_EQ("Analytics", threadName);
}

TEST(EventProcessor, ClosuresFromManyThreadsAllRunInOrderPerPoster) {
  // One vector per poster, since order is promised only within a poster and not between them. All
  // four are filled on the "Analytics" thread, so they need no lock.
  std::vector<std::vector<int>> seen(4);
  {
    AnalyticsManager manager;
    auto processor = manager.GetProcessor();
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
      posters.emplace_back([&, t] {
        for (int i = 0; i < 250; ++i) processor->Post([&seen, t, i] { seen[t].push_back(i); });
      });
    // All 4 x 250 = 1000 posts must be made before the manager ends; a closure posted after the
    // stop would be dropped and the counts would fall short.
    for (auto& p : posters) p.join();
  }
  for (int t = 0; t < 4; ++t) {
    ASSERT_EQ(250u, seen[t].size());
    for (int i = 0; i < 250; ++i) EXPECT_EQ(i, seen[t][i]);
  }
}

TEST(EventProcessor, AThrowingClosureDoesNotEndTheThread) {
  bool ranAfter = false;
  {
    AnalyticsManager manager;
    // An exception that left the thread's function would call std::terminate, so the processor has
    // to catch it around each closure.
    manager.GetProcessor()->Post([] { throw std::runtime_error("boom"); });
    manager.GetProcessor()->Post([&ranAfter] { ranAfter = true; });
  }
  EXPECT_TRUE(ranAfter);
}

// Atomic because the test moves the clock while the processor may be reading it on another thread.
std::atomic<uint64_t> g_fakeNow{1000};
uint64_t FakeNow() { return g_fakeNow.load(); }

TEST(EventProcessor, DrainAtShutdownIsBoundedAndDropsTheRest) {
  AnalyticsEventProcessor::Config config;
  config.drainMs = 5000;
  config.nowMs = &FakeNow;
  auto processor = AnalyticsEventProcessor::Start(config);
  Korvath::Lock::Event release, started;
  release.Create();
  started.Create();
  std::atomic<int> ran{0};
  // Holds the "Analytics" thread until release is signalled, so the five closures posted next are
  // still queued when the stop begins.
  processor->Post([&] {
    started.Signal();
    Korvath::Lock::Event::Wait(&release, 30000);
    ++ran;
  });
  for (int i = 0; i < 5; ++i) processor->Post([&ran] { ++ran; });
  // Makes sure the first closure is already running when Stop is called; otherwise it could be
  // dropped with the others and ran would stay 0.
  ASSERT_TRUE(Korvath::Lock::Event::Wait(&started, 30000));

  // Stop waits for the thread, which is itself held by the first closure, so it needs a thread of
  // its own. The loop below lets the stop begin before the clock moves: the deadline is then 1000
  // + 5000 = 6000, and the jump to 6001 passes it.
  std::thread stopper([&] { processor->Stop(); });
  while (processor->IsRunning()) std::this_thread::yield();
  g_fakeNow += 5001;  // the drain deadline passes while the first closure runs
  release.Signal();
  stopper.join();
  // The closure that had begun is allowed to finish and counts once; the five behind it are
  // dropped and counted as such.
  EXPECT_EQ(1, ran.load());
  EXPECT_EQ(5u, processor->DroppedCount());
}

TEST(EventProcessor, PostAfterStopIsDropped) {
  auto processor = AnalyticsEventProcessor::Start();
  processor->Stop();
  bool ran = false;
  processor->Post([&ran] { ran = true; });
  // A second Stop on a stopped processor must return without harm.
  processor->Stop();
  EXPECT_FALSE(ran);
}

TEST(AnalyticsManager, EventsBuiltWhileTheManagerGoesAreDroppedSafely) {
  std::atomic<bool> stop{false};
  auto log = std::make_shared<CallLog>();
  std::thread builder([&] {
    while (!stop.load()) {
      // The whole event lives in this one statement: the temporary selection dispatches at the
      // semicolon, and a manager may come or go at any point within it.
      SinkSelection().AddSinkType("GA").SetHitType("event").SetParameter("a", "b");
    }
  });
  // At least 20 managers, and until one event has met a manager.
  for (int i = 0; i < 20 || log->Matching("GA Dispatch").empty(); ++i) {
    // Built and destroyed in each round, so that starts and ends keep meeting the builder's
    // events.
    AnalyticsManager manager(RecordingConfig(log));
  }
  stop = true;
  builder.join();
  // An event that met a manager reached its sink whole and in order, even
  // when the manager went meanwhile; the others left nothing.
  const std::vector<std::string> calls = log->Calls();
  // An event that met a manager leaves four calls: options, hit type, string and dispatch. With a
  // single builder thread events can't interleave, so the log must be a whole number of such
  // groups.
  ASSERT_EQ(0u, calls.size() % 4);
  for (size_t i = 0; i < calls.size(); i += 4) {
    // Position 0 means the call starts with this text; whether "on" or "off" follows doesn't
    // matter here.
    EXPECT_EQ(0u, calls[i].find("GA SetOptions ")) << calls[i];
    EXPECT_EQ("GA SetHitType event", calls[i + 1]);
    EXPECT_EQ("GA string a=b", calls[i + 2]);
    EXPECT_EQ("GA Dispatch", calls[i + 3]);
  }
}

}  // namespace
}  // namespace analytics
}  // namespace qeb
