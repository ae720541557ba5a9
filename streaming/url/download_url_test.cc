/*
 * Runs DownloadURL against a local content server double and checks the delivered data, the server
 * statistics and the requests the double recorded. Each fixture takes its own client id, which is
 * part of every server path, so FetchHits returns the hits of that test alone. Tests that hold a
 * ManualTime decide themselves when a fail-over wait ends: either they never move the clock, so
 * that only an answer can end it, or they use DownloadDrivingClock to let it run out.
 */
#include "streaming/url/download_url.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/time/manual_time.h"
#include "core/util/scoped_ref.h"
#include "streaming/tests/content_double.h"
#include "streaming/tests/recording_callback.h"
#include "tests/support/eventually.h"

namespace Korvath {
namespace URL {
namespace {

using StreamingTest::FetchHits;
using StreamingTest::Pattern;
using StreamingTest::RecordingCallback;

uint32_t SameWeight() { return 50; }

class DownloadUrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(0, StreamingTest::ContentPort()) << "the content server double is not running";
    client_ = StreamingTest::UniqueClientId();
    list_ = new ServerList;
    // Equal weights keep fresh servers in the order they were added.
    list_->SetRandomSource(&SameWeight);
  }

  // A server prefix on the double; `switches` like "~hang=1/".
  std::string Server(const std::string& name, const std::string& switches = "") {
    return StreamingTest::ContentBase() + "/c/" + client_ + "/" + name + "/" + switches;
  }
  // A server on a port where connections are refused, in contrast to one that accepts and stays
  // silent.
  std::string ClosedServer() {
    return "http://127.0.0.1:" + std::to_string(StreamingTest::ClosedPort()) + "/";
  }

  // DownloadURL on a thread while the test moves the manual clock on, so
  // that every fail-over wait ends without real waiting for it.
  // Runs DownloadURL on a thread of its own and moves the clock on by one
  // fail-over wait every 50 ms while it runs. With `untilPassedOver`, the
  // clock stops once that server has been marked slow, so that a loaded
  // machine cannot make the next server look slow too.
  bool DownloadDrivingClock(Time::ManualTime* clock, const char* path, RecordingCallback* callback,
                            const std::string& untilPassedOver = std::string()) {
    std::atomic<bool> finished{false};
    // Needs no atomic: it is read only after join, which makes the thread's write visible.
    bool started = false;
    std::thread caller([&] {
      started = DownloadURL(list_.Get(), path, callback);
      finished = true;
    });
    // Bounded, so the clock is not driven for ever: 600 waits of 50 ms come to 30 seconds.
    for (int i = 0; i < 600 && !finished.load(); ++i) {
      // A server to pass over must have the request first; on a loaded
      // machine the clock could otherwise move before it was even sent.
      const bool seen = untilPassedOver.empty() || SawRequestFor(untilPassedOver);
      if (seen && (untilPassedOver.empty() || Entry(untilPassedOver).stats.slowMarks == 0))
        clock->AdvanceMilliseconds(kFailoverWaitMs);
      // Serves as the pause between two steps of the clock.
      callback->WaitDone(50);
    }
    caller.join();
    return started;
  }

  // Whether the double has recorded a request below the server `prefix`.
  bool SawRequestFor(const std::string& prefix) {
    // Recorded paths carry no scheme or host, so the base is cut off: a prefix ending in
    // "/c/<id>/s1/" is compared as "/c/<id>/s1/".
    const std::string path = prefix.substr(StreamingTest::ContentBase().size());
    for (const auto& hit : FetchHits(client_))
      if (hit.path.compare(0, path.size(), path) == 0) return true;
    return false;
  }

  ServerEntry Entry(const std::string& prefix) {
    for (const ServerEntry& e : list_->Entries())
      if (e.prefix == prefix) return e;
    // ADD_FAILURE marks the test as failed but lets it run on, so an entry still has to be
    // returned; a fatal ASSERT is not possible in a function with a result.
    ADD_FAILURE() << "no server " << prefix;
    return ServerEntry();
  }

  std::string client_;
  Lock::Scoped<ServerList> list_;
};

TEST(JoinServerPathTest, PutsOneSeparatorBetweenPrefixAndPath) {
  EXPECT_EQ("http://h/a/x/y", JoinServerPath("http://h/a", "/x/y"));
  EXPECT_EQ("http://h/a/x", JoinServerPath("http://h/a/", "x"));
  // Both leading separators of the path go, and the backslash becomes '/', the first kind in the
  // URL.
  EXPECT_EQ("http://h/a/x/y", JoinServerPath("http://h/a/", "//x\\y"));
  // Long enough to show that the joined URL is not cut.
  const std::string longPath(400, 'p');
  EXPECT_EQ("http://h/" + longPath, JoinServerPath("http://h/", longPath));
}

TEST_F(DownloadUrlTest, OneServerRunsToCompletionWithoutWaiting) {
  // The manual clock never moves: a fail-over wait would never end.
  Time::ManualTime clock;
  const std::string server = Server("s1");
  list_->AddServer(server);
  RecordingCallback callback;
  ASSERT_TRUE(DownloadURL(list_.Get(), "f?size=100", &callback));
  ASSERT_TRUE(callback.WaitDone());
  EXPECT_EQ(0, callback.result.load());
  EXPECT_EQ(Pattern(100), callback.Data());
  EXPECT_EQ(1, callback.completions.load());
  const ServerEntry entry = Entry(server);
  EXPECT_EQ(1, entry.stats.attempts);
  // The only server is also the last one, so it is never waited for and cannot be marked slow.
  EXPECT_EQ(0, entry.stats.slowMarks);
  EXPECT_EQ(1u, entry.stats.latency.count);
  EXPECT_EQ(1u, entry.stats.throughput.count);
}

TEST_F(DownloadUrlTest, SilentServerHandsTheRequestToTheNext) {
  Time::ManualTime clock;
  const std::string silent = Server("s1", "~hang=1/");
  const std::string good = Server("s2");
  list_->AddServer(silent);
  list_->AddServer(good);
  RecordingCallback callback;
  callback.timeoutMs = 3000;
  ASSERT_TRUE(DownloadDrivingClock(&clock, "/f?size=100", &callback, silent));
  ASSERT_TRUE(callback.WaitDone());
  EXPECT_EQ(0, callback.result.load());
  EXPECT_EQ(Pattern(100), callback.Data());
  EXPECT_EQ(1, callback.completions.load());
  // The one notification comes from the second server; the silent one sent no response bytes
  // before it was detached.
  EXPECT_EQ(1, callback.receivingCount.load());

  EXPECT_EQ(1, Entry(silent).stats.slowMarks);
  EXPECT_EQ(1, Entry(silent).stats.attempts);
  // Holds because the helper stops the clock as soon as the silent server has its slow mark.
  EXPECT_EQ(0, Entry(good).stats.slowMarks);
  EXPECT_EQ(1, Entry(good).stats.attempts);
  // The same join on both servers.
  const auto hits = FetchHits(client_);
  ASSERT_EQ(2u, hits.size());
  // The path was given as "/f"; its leading slash is dropped because the prefix already ends in
  // one.
  EXPECT_EQ("/c/" + client_ + "/s1/~hang=1/f?size=100", hits[0].path);
  EXPECT_EQ("/c/" + client_ + "/s2/f?size=100", hits[1].path);
}

TEST_F(DownloadUrlTest, SlowServerIsPassedOverAndItsLateAnswerIgnored) {
  Time::ManualTime clock;
  // The delay is long beside the helper's 50 ms rounds, so the clock passes the fail-over wait
  // before this answer is due.
  const std::string slow = Server("s1", "~delay_ms=1500/");
  const std::string good = Server("s2");
  list_->AddServer(slow);
  list_->AddServer(good);
  RecordingCallback callback;
  ASSERT_TRUE(DownloadDrivingClock(&clock, "f?size=50", &callback, slow));
  ASSERT_TRUE(callback.WaitDone());
  EXPECT_EQ(Pattern(50), callback.Data());
  // Wait for the slow server's late answer to reach its detached wrapper.
  TestSupport::Eventually([&] { return Entry(slow).stats.latency.count != 0; });
  // A detached attempt still reports its latency to the list, although the caller no longer hears
  // from it.
  EXPECT_EQ(1u, Entry(slow).stats.latency.count);
  EXPECT_EQ(1, Entry(slow).stats.slowMarks);
  // Compared again after the late answer, which must not have added anything to the data.
  EXPECT_EQ(Pattern(50), callback.Data());
  EXPECT_EQ(1, callback.completions.load());
  EXPECT_EQ(0, callback.callsAfterComplete.load());
}

TEST_F(DownloadUrlTest, ServerThatAnswersWithAnErrorKeepsTheRequest) {
  // The manual clock never moves: only the answer ends the fail-over wait.
  Time::ManualTime clock;
  list_->AddServer(Server("s1", "~status=404/"));
  list_->AddServer(Server("s2"));
  RecordingCallback callback;
  ASSERT_TRUE(DownloadURL(list_.Get(), "f", &callback));
  ASSERT_TRUE(callback.WaitDone());
  // 3 is RESULT_NOT_FOUND. An error status is an answer too, so it counts as a sign of life and
  // the second server is not asked.
  EXPECT_EQ(3, callback.result.load());
  const auto hits = FetchHits(client_);
  ASSERT_EQ(1u, hits.size());
  EXPECT_NE(std::string::npos, hits[0].path.find("/s1/"));
  // Builds the same prefix again, since the list finds its entries by their text.
  EXPECT_EQ(1, Entry(Server("s1", "~status=404/")).stats.failures);
}

TEST_F(DownloadUrlTest, RefusedConnectionReachesTheCallerWithoutFailOver) {
  Time::ManualTime clock;
  list_->AddServer(ClosedServer());
  list_->AddServer(Server("s2"));
  RecordingCallback callback;
  ASSERT_TRUE(DownloadURL(list_.Get(), "f", &callback));
  ASSERT_TRUE(callback.WaitDone());
  // 8 is RESULT_CANNOT_CONNECT. The clock stands still here, so the failed connection itself must
  // have ended the fail-over wait.
  EXPECT_EQ(8, callback.result.load());
  EXPECT_EQ(1, callback.completions.load());
  EXPECT_TRUE(FetchHits(client_).empty());
}

TEST_F(DownloadUrlTest, AbsoluteHttpPathsBypassTheList) {
  // Had the list been used, its closed server would have given result 8 instead of 0.
  list_->AddServer(ClosedServer());
  for (const std::string scheme : {"http://", "HTTP://", "hTtP://"}) {
    RecordingCallback callback;
    const std::string url = scheme + "127.0.0.1:" + std::to_string(StreamingTest::ContentPort()) +
                            "/c/" + client_ + "/direct?size=3";
    ASSERT_TRUE(DownloadURL(list_.Get(), url.c_str(), &callback)) << url;
    ASSERT_TRUE(callback.WaitDone());
    EXPECT_EQ(0, callback.result.load()) << url;
  }
  EXPECT_EQ(0, list_->Entries()[0].stats.attempts);
  EXPECT_EQ(3u, FetchHits(client_).size());
}

TEST_F(DownloadUrlTest, NullOrEmptyListGoesStraightToTheUrl) {
  RecordingCallback callback;
  const std::string url = StreamingTest::ContentUrl(client_, "plain", "size=2");
  ASSERT_TRUE(DownloadURL(nullptr, url.c_str(), &callback));
  ASSERT_TRUE(callback.WaitDone());
  EXPECT_EQ(0, callback.result.load());
  RecordingCallback empty;
  // No server was added to list_, so this takes the branch for an empty list.
  ASSERT_TRUE(DownloadURL(list_.Get(), url.c_str(), &empty));
  ASSERT_TRUE(empty.WaitDone());
}

TEST_F(DownloadUrlTest, HostOverrideIsSent) {
  const std::string server = Server("s1");
  list_->AddServer(server);
  list_->SetHost(server, "cdn.example.test");
  RecordingCallback callback;
  callback.useHeaders = true;
  callback.headers = {{"X-Own", "1"}};
  ASSERT_TRUE(DownloadURL(list_.Get(), "f", &callback));
  ASSERT_TRUE(callback.WaitDone());
  const auto hits = FetchHits(client_);
  ASSERT_EQ(1u, hits.size());
  // Comparing with a list of one value shows that the override replaces the usual Host header
  // instead of adding a second one.
  EXPECT_EQ(std::vector<std::string>{"cdn.example.test"}, hits[0].Header("Host"));
  // The callback's own headers must survive the added host.
  EXPECT_EQ(std::vector<std::string>{"1"}, hits[0].Header("X-Own"));
}

TEST_F(DownloadUrlTest, EveryStartFailingGivesFalse) {
  Time::ManualTime clock;
  // PerformRequest refuses both: the first has a scheme other than http or https, the second is
  // not a URL that can be split.
  list_->AddServer("ftp://127.0.0.1/");
  list_->AddServer("notaurl/");
  RecordingCallback callback;
  // A request that never started gives no sign of life, so the walk waits out the first server in
  // full and needs the clock to be driven.
  EXPECT_FALSE(DownloadDrivingClock(&clock, "f", &callback));
  // A refused request gets no OnComplete, so the false result is all the caller learns.
  EXPECT_EQ(0, callback.completions.load());
  EXPECT_EQ(1, Entry("ftp://127.0.0.1/").stats.slowMarks);
}

TEST_F(DownloadUrlTest, ServersAddedDuringDownloadsCauseNoHarm) {
  list_->AddServer(Server("s1"));
  // Changes the list while downloads reorder and walk it; each walk uses its own snapshot of the
  // servers.
  std::thread adder([this] {
    for (int i = 0; i < 200; ++i)
      list_->AddServer("http://127.0.0.1:" + std::to_string(StreamingTest::ClosedPort()) + "/x" +
                       std::to_string(i) + "/");
  });
  for (int i = 0; i < 20; ++i) {
    RecordingCallback callback;
    ASSERT_TRUE(DownloadURL(list_.Get(), "f?size=10", &callback));
    ASSERT_TRUE(callback.WaitDone());
    // Both results are right: reordering may put one of the closed servers first, and its refused
    // connection goes to the caller without fail-over.
    EXPECT_TRUE(callback.result.load() == 0 || callback.result.load() == 8)
        << callback.result.load();
    EXPECT_EQ(1, callback.completions.load());
  }
  adder.join();
}

}  // namespace
}  // namespace URL
}  // namespace Korvath
