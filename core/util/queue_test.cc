/*
 * Pins down what callers may rely on from the two queues. The ThreadSafeQueue cases run on one
 * thread and check order, the results on an empty queue and the hand-over of the whole container.
 * The BlockingQueue cases accept that TryPop may return false while work is still to come, so the
 * two that use threads retry within a fixed number of tries and then fail on the totals instead of
 * looping forever.
 */
#include <atomic>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/blocking_queue.h"
#include "core/util/thread_safe_queue.h"

namespace Korvath {
namespace Util {
namespace {

TEST(ThreadSafeQueue, EmptyQueueLeavesTheOutputUnchanged) {
  ThreadSafeQueue<int> queue;
  // 17 differs from a value-initialised int, so a failed pop that wrote a default would show.
  int out = 17;
  EXPECT_FALSE(queue.TryPop(out));
  EXPECT_EQ(out, 17);
  EXPECT_FALSE(queue.PopFront());
  EXPECT_EQ(queue.Front(), 0);
}

TEST(ThreadSafeQueue, FirstInFirstOut) {
  ThreadSafeQueue<int> queue;
  for (int i = 1; i <= 3; ++i) queue.Push(i);
  EXPECT_EQ(queue.Front(), 1);
  EXPECT_TRUE(queue.PopFront());
  int out = 0;
  EXPECT_TRUE(queue.TryPop(out));
  EXPECT_EQ(out, 2);
  EXPECT_TRUE(queue.TryPop(out));
  EXPECT_EQ(out, 3);
  EXPECT_FALSE(queue.TryPop(out));
}

TEST(ThreadSafeQueue, SwapAllHandsOverEverythingInOrder) {
  ThreadSafeQueue<std::function<int()>> queue;
  for (int i = 0; i < 5; ++i) queue.Push([i] { return i; });
  std::deque<std::function<int()>> taken;
  queue.SwapAll(taken);
  ASSERT_EQ(taken.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(taken[i](), i);
  std::function<int()> out;
  EXPECT_FALSE(queue.TryPop(out));
  // SwapAll left the caller's empty deque inside and refreshed the size from it.
  EXPECT_EQ(queue.ApproximateSize(), 0u);
}

TEST(BlockingQueue, ConsumerWakesForTheFirstPush) {
  BlockingQueue<int> queue(30000);
  std::atomic<int> got{0};
  std::thread consumer([&] {
    int value = 0;
    for (int tries = 0; tries < 100 && !queue.TryPop(value); ++tries) {
    }
    got = value;
  });
  queue.Push(5);
  consumer.join();
  EXPECT_EQ(got.load(), 5);
}

TEST(BlockingQueue, TwoPushesSignalOnceAndBothAreDelivered) {
  BlockingQueue<int> queue(0);
  queue.Push(1);
  queue.Push(2);
  int a = 0, b = 0, c = 0;
  EXPECT_TRUE(queue.TryPop(a));
  EXPECT_TRUE(queue.TryPop(b));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  // The one signal is still there: this wake-up finds nothing.
  EXPECT_FALSE(queue.TryPop(c));
  EXPECT_EQ(c, 0);
}

TEST(BlockingQueue, EmptyWaitIsBounded) {
  BlockingQueue<int> queue(0);
  int out = 3;
  EXPECT_FALSE(queue.TryPop(out));
  EXPECT_EQ(out, 3);
}

TEST(BlockingQueue, ManyProducersOneConsumerLosesNothing) {
  constexpr int kProducers = 4, kItems = 5000;
  BlockingQueue<int> queue(50);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      // The value carries its producer and position: p = 2, i = 7 gives 10007, and the consumer
      // gets back 10007 / 5000 = 2 and 10007 % 5000 = 7.
      for (int i = 0; i < kItems; ++i) queue.Push(p * kItems + i);
    });
  std::vector<int> next(kProducers, 0);
  int received = 0, outOfOrder = 0, misses = 0;
  while (received < kProducers * kItems && misses < 1000) {
    int value;
    if (!queue.TryPop(value)) {
      ++misses;
      continue;
    }
    const int p = value / kItems;
    if (value % kItems != next[p]) ++outOfOrder;
    // Resuming from the value just seen counts one gap once: 0, 1, 3, 4 adds 1 to outOfOrder, not
    // 2.
    next[p] = value % kItems + 1;
    ++received;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(received, kProducers * kItems);
  EXPECT_EQ(outOfOrder, 0);
}

}  // namespace
}  // namespace Util
}  // namespace Korvath
