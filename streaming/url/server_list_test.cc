/*
 * Checks the server list from the bottom up: the averaging window, the score built from a server's
 * statistics, and the list that records those statistics and sorts by them. Results are made
 * repeatable by replacing the list's random source, either with a constant or with a script held
 * in two globals. The list tests drive attempts, latencies and completions by server prefix, then
 * read the outcome back through copies of the entries.
 */
#include "streaming/url/server_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace Korvath {
namespace URL {
namespace {

TEST(SampleWindowTest, AveragesTheLastTwentySamples) {
  SampleWindow window;
  window.Add(10);
  EXPECT_DOUBLE_EQ(10, window.average);
  window.Add(20);
  EXPECT_DOUBLE_EQ(15, window.average);
  // Twenty more samples push both early ones out, so the average is exactly 100. The count still
  // goes on to 22: it tells how many were added, not how many the window holds.
  for (int i = 0; i < 20; ++i) window.Add(100);
  EXPECT_DOUBLE_EQ(100, window.average);
  EXPECT_EQ(22u, window.count);
}

TEST(ScoreServerTest, MatchesTheWorkedExamples) {
  ServerStats fresh;
  // With nothing measured all four factors stand at their best, 1.1, so the score is 100 * 1.1^4 =
  // 146.41.
  EXPECT_NEAR(146.41, ScoreServer(fresh, 0, 1000), 1e-9);

  ServerStats used;
  used.attempts = 10;
  used.failures = 5;
  used.throughput.Add(500);
  // Five failures in ten attempts turn one factor into 0.6, and a throughput equal to the best
  // keeps its 1.1: 100 * 0.6 * 1.1^3 = 79.86.
  EXPECT_NEAR(79.86, ScoreServer(used, 500, 1000), 1e-9);

  // Latency beyond the threshold counts as the worst ratio.
  ServerStats slow;
  slow.attempts = 1;
  slow.latency.Add(2e9);
  EXPECT_NEAR(0.1 * 100 * 1.1 * 1.1 * 1.1, ScoreServer(slow, 0, 1000), 1e-9);
  // A throughput while nothing better is known scores as 0.
  ServerStats noBest;
  noBest.attempts = 1;
  noBest.throughput.Add(10);
  EXPECT_NEAR(1.1 * 100 * 1.1 * 1.1 * 0.1, ScoreServer(noBest, 0, 1000), 1e-9);
}

TEST(ServerListTest, AddServerSkipsRepeats) {
  ServerList list;
  list.AddServer("http://a/");
  list.AddServer("http://b/");
  list.AddServer("http://a/");
  const auto servers = list.Servers();
  ASSERT_EQ(2u, servers.size());
  EXPECT_EQ("http://a/", servers[0].first);
  EXPECT_EQ("http://b/", servers[1].first);
}

TEST(ServerListTest, AddServerUrlSplitsAfterTheLastSlash) {
  ServerList list;
  EXPECT_EQ("f.txt", list.AddServerUrl("http://h/a/b/f.txt"));
  // Without a slash the whole text becomes the prefix and the file name is empty.
  EXPECT_EQ("", list.AddServerUrl("plain"));
  const auto servers = list.Servers();
  ASSERT_EQ(2u, servers.size());
  EXPECT_EQ("http://h/a/b/", servers[0].first);
  EXPECT_EQ("plain", servers[1].first);
}

std::vector<uint32_t> g_randoms;
size_t g_next = 0;
// Repeats the script from its start once it runs out. The script must not be empty when a number
// is drawn, and g_next has to be reset with each new script.
uint32_t Scripted() { return g_randoms[g_next++ % g_randoms.size()]; }

TEST(ServerListTest, EqualKeysKeepTheirOrder) {
  ServerList list;
  list.SetRandomSource([]() -> uint32_t { return 50; });
  list.AddServer("http://127.0.0.1:1/c/x/s1/~status=404/");
  list.AddServer("http://127.0.0.1:1/c/x/s2/");
  list.Reorder();
  EXPECT_EQ("http://127.0.0.1:1/c/x/s1/~status=404/", list.Servers()[0].first);
}

TEST(ServerListTest, ReorderSortsByScoreTimesWeight) {
  ServerList list;
  list.SetRandomSource(&Scripted);
  list.AddServer("a");
  list.AddServer("b");
  list.AddServer("c");
  g_randoms = {10, 90, 150};  // weights 10, 90, 50
  g_next = 0;
  list.Reorder();
  auto entries = list.Entries();
  ASSERT_EQ(3u, entries.size());
  EXPECT_EQ("b", entries[0].prefix);
  EXPECT_EQ("c", entries[1].prefix);
  EXPECT_EQ("a", entries[2].prefix);
  EXPECT_EQ(90, entries[0].stats.weight);

  // Equal products keep the current order.
  g_randoms = {7};
  g_next = 0;
  list.Reorder();
  entries = list.Entries();
  EXPECT_EQ("b", entries[0].prefix);
  EXPECT_EQ("c", entries[1].prefix);
  EXPECT_EQ("a", entries[2].prefix);

  // A failing server falls behind a fresh one of the same weight.
  list.CountAttempt("b");
  // Result 8 counts as a failure. The server was first and its weight still equals the others', so
  // only its lower score can move it to the end.
  list.RecordCompletion("b", 8, 0, 1);
  list.Reorder();
  entries = list.Entries();
  EXPECT_EQ("b", entries[2].prefix);
}

TEST(ServerListTest, CompletionsKeepTheStatistics) {
  ServerList list;
  list.AddServer("a");
  list.CountAttempt("a");
  list.RecordLatency("a", 5e6);
  list.RecordCompletion("a", 0, 1000, 999999999);  // 1000 bytes in 1 s
  // The first group counts as failures, six in all, and the second does not. Neither group moved
  // any bytes, and the average must stay at 1000, so such completions may not enter the
  // throughput.
  for (int result : {1, 2, 3, 6, 7, 8}) list.RecordCompletion("a", result, 0, 1);
  for (int result : {4, 5, 9, 10, 12}) list.RecordCompletion("a", result, 0, 1);
  list.RecordCompletion("gone", 1, 0, 1);
  const ServerStats stats = list.Entries()[0].stats;
  EXPECT_EQ(1, stats.attempts);
  EXPECT_EQ(6, stats.failures);
  EXPECT_DOUBLE_EQ(5e6, stats.latency.average);
  EXPECT_DOUBLE_EQ(5e6, stats.maxLatency);
  EXPECT_NEAR(1000, stats.throughput.average, 1e-6);
  EXPECT_NEAR(1000, list.BestThroughput(), 1e-6);
}

TEST(ServerListTest, HostOverrideIsKeptPerServer) {
  ServerList list;
  list.AddServer("a");
  EXPECT_TRUE(list.SetHost("a", "cdn.example"));
  EXPECT_FALSE(list.SetHost("b", "x"));
  EXPECT_EQ("cdn.example", list.Servers()[0].second);
}

}  // namespace
}  // namespace URL
}  // namespace Korvath
