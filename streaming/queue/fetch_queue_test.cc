/*
 * Exercises the queue with scripted fake requests, so no file or network is touched. Most cases
 * start the queue paused and call RunUntilEmpty, which runs the passes on the test's own thread
 * and makes their order predictable; the others let the queue's thread work and wait for a
 * completion. Each fake counts its references, passes and completions, and a test compares those
 * counts after the queue has let go of the request. Since fakes are not freed by the queue, a
 * count of 1 at the end means that only the test's own reference is left.
 */
#include "streaming/queue/fetch_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/thread/thread.h"
#include "tests/support/eventually.h"

namespace Korvath {
namespace Streaming {
namespace {

// Upper limit for waits that should end much sooner, so that a broken queue fails a test instead
// of hanging it.
constexpr uint32_t kWatchdogMs = 30000;

// Records the passes of every request, in the order they ran.
struct PassLog {
  // Guards both vectors, since passes may run on the queue's thread and on a draining thread. The
  // tests read the vectors without it, once the passes they look at are over.
  std::mutex lock;
  std::vector<int> passes;
  std::vector<int> completions;
  void Pass(int id) {
    std::lock_guard<std::mutex> hold(lock);
    passes.push_back(id);
  }
  void Completed(int id) {
    std::lock_guard<std::mutex> hold(lock);
    completions.push_back(id);
  }
};

// A request whose passes return the results of a script (the last one
// repeats). The test holds the first reference for the whole test.
class FakeRequest : public QueuedRequest {
 public:
  FakeRequest(int id, std::vector<int32_t> script, PassLog* log = nullptr)
      : id_(id), script_(std::move(script)), log_(log) {
    done.Create();
  }

  // The two counters stand in for ownership: reaching 0 frees nothing, so a fake can live on the
  // stack and be inspected after the queue dropped it.
  void AddRef() override { references++; }
  void Release() override { references--; }
  bool IsCancelled() override { return cancelled.load(); }
  int32_t SchedulePass() override {
    // The flag is still set only when another thread is inside a pass of this same request, which
    // the queue's pass lock must prevent.
    if (inPass.exchange(true)) overlapping++;
    // Tells the queue's thread from a test thread by the name in its thread record; onWorker
    // therefore counts only the passes the queue's own thread ran.
    const Thread::ThreadRecord* thread = Thread::GetCurrentThreadRecord();
    if (thread != nullptr && std::strcmp(thread->name, "StreamingProcessThread") == 0) {
      onWorker++;
    }
    if (log_ != nullptr) log_->Pass(id_);
    const int index = passes++;
    // The index is clamped to the last entry: with a script of two results, the sixth pass (index
    // 5) still returns entry 1.
    const int32_t result = script_[std::min<size_t>(index, script_.size() - 1)];
    inPass.store(false);
    return result;
  }
  void MarkInvalid() override {
    invalids++;
    done.Signal();
  }
  // Counted last, so that a test that saw the completion also sees the
  // reference dropped.
  void CompleteWriteBack(bool failed) override {
    // The result and the log entry are also stored before the count rises, so a test that waited
    // for the completion may check them at once.
    completedFailed = failed;
    if (log_ != nullptr) log_->Completed(id_);
    Release();
    completions++;
    done.Signal();
  }

  // Waits until the request was completed.
  bool WaitCompleted() {
    // Looks at the count and not at the event, because MarkInvalid signals the same event for a
    // pass that merely failed.
    return TestSupport::Eventually([this] { return completions.load() > 0; });
  }

  std::atomic<int32_t> references{1};
  std::atomic<bool> cancelled{false};
  std::atomic<int> passes{0};
  std::atomic<int> invalids{0};
  std::atomic<int> completions{0};
  std::atomic<int> onWorker{0};
  std::atomic<int> overlapping{0};
  std::atomic<bool> inPass{false};
  std::atomic<bool> completedFailed{false};
  Lock::Event done;

 private:
  int id_;
  std::vector<int32_t> script_;
  PassLog* log_;
};

// Without a first Start there is no worker record: Enqueue refuses and takes no reference, while
// RunUntilEmpty and Stop succeed because there is nothing to do.
TEST(BasicQueueTest, RefusesRequestsBeforeTheFirstStart) {
  BasicQueue queue;
  FakeRequest request(1, {PASS_DONE});
  EXPECT_FALSE(queue.Enqueue(&request));
  EXPECT_EQ(1, request.references.load());
  EXPECT_TRUE(queue.RunUntilEmpty());
  EXPECT_TRUE(queue.Stop());
  queue.Pause();
  queue.Resume();
  EXPECT_FALSE(queue.IsThreadRunning());
}

TEST(BasicQueueTest, FinishLeavesTheCountUnchanged) {
  BasicQueue queue;
  FakeRequest request(1, {PASS_DONE});
  queue.Finish(&request);
  EXPECT_EQ(1, request.references.load());
}

TEST(BasicQueueTest, WorksRequestsInArrivalOrderOneAtATime) {
  PassLog log;
  // A retry pause of 0 keeps passes that must be retried from slowing the test.
  BasicQueue queue(0);
  ASSERT_TRUE(queue.Start(true));
  FakeRequest a(1, {PASS_MORE, PASS_MORE, PASS_DONE}, &log);
  FakeRequest b(2, {PASS_DONE}, &log);
  FakeRequest c(3, {PASS_MORE, PASS_DONE}, &log);
  for (FakeRequest* request : {&a, &b, &c}) ASSERT_TRUE(queue.Enqueue(request));
  // One reference is the test's and one belongs to the queue's FIFO entry.
  EXPECT_EQ(2, a.references.load());
  EXPECT_EQ(3u, queue.QueuedCount());

  EXPECT_TRUE(queue.RunUntilEmpty());
  // PASS_MORE leaves a request at the head, so all three passes of the first run before the second
  // gets its turn; requests are not interleaved.
  EXPECT_EQ((std::vector<int>{1, 1, 1, 2, 3, 3}), log.passes);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), log.completions);
  for (FakeRequest* request : {&a, &b, &c}) {
    EXPECT_EQ(1, request->completions.load());
    EXPECT_FALSE(request->completedFailed.load());
    EXPECT_EQ(1, request->references.load());
  }
  EXPECT_EQ(0u, queue.QueuedCount());
  EXPECT_TRUE(queue.Stop());
}

TEST(BasicQueueTest, ACancelledRequestLeavesWithoutAPass) {
  BasicQueue queue(0);
  ASSERT_TRUE(queue.Start(true));
  FakeRequest cancelled(1, {PASS_DONE});
  FakeRequest next(2, {PASS_DONE});
  ASSERT_TRUE(queue.Enqueue(&cancelled));
  ASSERT_TRUE(queue.Enqueue(&next));
  cancelled.cancelled = true;
  EXPECT_TRUE(queue.RunUntilEmpty());
  EXPECT_EQ(0, cancelled.passes.load());
  // A cancelled head is only released, not completed: nobody waits for it any more. Its reference
  // count still has to return to 1.
  EXPECT_EQ(0, cancelled.completions.load());
  EXPECT_EQ(1, cancelled.references.load());
  EXPECT_EQ(1, next.completions.load());
  EXPECT_TRUE(queue.Stop());
}

TEST(BasicQueueTest, AFailedPassMarksTheRequestAndKeepsItAtTheHead) {
  PassLog log;
  BasicQueue queue(0);
  ASSERT_TRUE(queue.Start(true));
  FakeRequest failing(1, {PASS_FAILED, PASS_FAILED, PASS_MORE, PASS_DONE}, &log);
  FakeRequest behind(2, {PASS_DONE}, &log);
  ASSERT_TRUE(queue.Enqueue(&failing));
  ASSERT_TRUE(queue.Enqueue(&behind));
  EXPECT_TRUE(queue.RunUntilEmpty());
  // A failed pass does not move the request back or drop it. Its script of four results takes four
  // passes, and the request behind it waits for all of them.
  EXPECT_EQ((std::vector<int>{1, 1, 1, 1, 2}), log.passes);
  EXPECT_EQ(2, failing.invalids.load());
  EXPECT_EQ(1, failing.completions.load());
  EXPECT_EQ(1, failing.references.load());
  EXPECT_TRUE(queue.Stop());
}

TEST(BasicQueueTest, ARequestWaitingForSlotsIsRetriedWithoutWakingItsWaiter) {
  BasicQueue queue(0);
  ASSERT_TRUE(queue.Start(true));
  FakeRequest starved(1, {PASS_NO_SLOTS, PASS_NO_SLOTS, PASS_NO_SLOTS, PASS_DONE});
  ASSERT_TRUE(queue.Enqueue(&starved));
  EXPECT_TRUE(queue.RunUntilEmpty());
  EXPECT_EQ(4, starved.passes.load());
  // PASS_NO_SLOTS and PASS_FAILED both lead to a retry, but only the failure goes through
  // MarkInvalid, so this count separates the two paths.
  EXPECT_EQ(0, starved.invalids.load());
  EXPECT_EQ(1, starved.completions.load());
  // The only signal of its event is the completion.
  EXPECT_NE(nullptr, Lock::Event::Wait(&starved.done, 0));
  // The wait above took the signal, so a second look finds none.
  EXPECT_EQ(nullptr, Lock::Event::Wait(&starved.done, 0));
  EXPECT_TRUE(queue.Stop());
}

TEST(BasicQueueTest, TheThreadWorksRequestsOnlyAfterResume) {
  BasicQueue queue(0);
  ASSERT_TRUE(queue.Start(true));
  EXPECT_TRUE(queue.IsThreadRunning());
  // While paused, every pass runs here, none on the queue's thread.
  std::vector<std::unique_ptr<FakeRequest>> held;
  for (int i = 0; i < 20; ++i) {
    held.emplace_back(new FakeRequest(i, {PASS_MORE, PASS_MORE, PASS_MORE, PASS_DONE}));
    ASSERT_TRUE(queue.Enqueue(held.back().get()));
  }
  EXPECT_TRUE(queue.RunUntilEmpty());
  for (auto& request : held) EXPECT_EQ(0, request->onWorker.load());

  FakeRequest later(99, {PASS_MORE, PASS_DONE});
  // While paused, Enqueue appends the request without signalling the thread; the wake comes from
  // Resume, which clears the flag first.
  ASSERT_TRUE(queue.Enqueue(&later));
  queue.Resume();
  ASSERT_TRUE(later.WaitCompleted());
  EXPECT_EQ(2, later.onWorker.load());
  EXPECT_EQ(1, later.references.load());
  EXPECT_TRUE(queue.Stop());
}

TEST(BasicQueueTest, StopCompletesQueuedRequestsAsFailedAndARestartRunsANewThread) {
  BasicQueue queue(0);
  ASSERT_TRUE(queue.Start(true));
  FakeRequest waiting(1, {PASS_DONE});
  FakeRequest cancelled(2, {PASS_DONE});
  ASSERT_TRUE(queue.Enqueue(&waiting));
  ASSERT_TRUE(queue.Enqueue(&cancelled));
  // Cancelled after it was queued, so Stop meets one live and one cancelled entry. It completes
  // the first as failed and merely releases the second, both without a pass.
  cancelled.cancelled = true;

  EXPECT_TRUE(queue.Stop());
  EXPECT_FALSE(queue.IsThreadRunning());
  EXPECT_EQ(0u, queue.QueuedCount());
  EXPECT_EQ(0, waiting.passes.load());
  EXPECT_EQ(1, waiting.completions.load());
  EXPECT_TRUE(waiting.completedFailed.load());
  EXPECT_EQ(1, waiting.references.load());
  EXPECT_EQ(0, cancelled.completions.load());
  EXPECT_EQ(1, cancelled.references.load());

  FakeRequest refused(3, {PASS_DONE});
  // The stop flag stays set after Stop, so requests are refused until the next Start clears it.
  EXPECT_FALSE(queue.Enqueue(&refused));
  EXPECT_EQ(1, refused.references.load());

  ASSERT_TRUE(queue.Start(false));
  EXPECT_TRUE(queue.IsThreadRunning());
  FakeRequest afterRestart(4, {PASS_DONE});
  ASSERT_TRUE(queue.Enqueue(&afterRestart));
  ASSERT_TRUE(afterRestart.WaitCompleted());
  EXPECT_EQ(1, afterRestart.onWorker.load());
  EXPECT_TRUE(queue.Stop());
  // The repeated Stop finds no thread and an empty FIFO and still reports success.
  EXPECT_TRUE(queue.Stop());
}

// A pass that does not end when the queue stops: SchedulePass blocks until
// the test lets it go.
class BlockingRequest : public FakeRequest {
 public:
  BlockingRequest() : FakeRequest(1, {PASS_DONE}) {
    entered.Create();
    proceed.Create();
  }
  int32_t SchedulePass() override {
    // Signalled from inside the pass, so the test knows that the queue's thread now holds the pass
    // lock and cannot notice a stop.
    entered.Signal();
    Lock::Event::Wait(&proceed, kWatchdogMs);
    return FakeRequest::SchedulePass();
  }
  Lock::Event entered;
  Lock::Event proceed;
};

TEST(BasicQueueTest, AStopThatTimesOutKeepsTheRequestsAndCanBeRepeated) {
  // With a stop wait of 0 ms, Stop gives up at once on a thread that is inside a pass.
  BasicQueue queue(0, 0);
  ASSERT_TRUE(queue.Start(false));
  BlockingRequest blocked;
  FakeRequest behind(2, {PASS_DONE});
  ASSERT_TRUE(queue.Enqueue(&blocked));
  ASSERT_TRUE(queue.Enqueue(&behind));
  // Without this wait, Stop could come before the thread took its first pass, and the timeout
  // under test would not happen.
  ASSERT_NE(nullptr, Lock::Event::Wait(&blocked.entered, kWatchdogMs));

  EXPECT_FALSE(queue.Stop());
  EXPECT_TRUE(queue.IsThreadRunning());
  // Both are still queued: a head leaves the FIFO only after its last pass, and a Stop that times
  // out returns before it drops anything.
  EXPECT_EQ(2u, queue.QueuedCount());
  // The old thread still runs with its stop flag set. Clearing the flag here would undo the
  // pending stop, so Start refuses.
  EXPECT_FALSE(queue.Start(false));
  FakeRequest refused(3, {PASS_DONE});
  EXPECT_FALSE(queue.Enqueue(&refused));

  blocked.proceed.Signal();
  ASSERT_TRUE(blocked.WaitCompleted());
  // The thread ends after its pass; a Stop that waits no time succeeds once
  // it has.
  Lock::Event pause;
  pause.Create();
  auto stopSoon = [&] {
    // Nothing signals the pause event, so each wait is a plain delay: 300 tries of 100 ms give
    // about 30 seconds, the same limit as the watchdog.
    for (int i = 0; i < 300; ++i) {
      if (queue.Stop()) return true;
      Lock::Event::Wait(&pause, 100);
    }
    return false;
  };
  EXPECT_TRUE(stopSoon());
  // The blocked request finished its pass normally. The thread then saw the stop flag and ended,
  // so the one behind was left for Stop to complete as failed.
  EXPECT_FALSE(blocked.completedFailed.load());
  EXPECT_EQ(1, behind.completions.load());
  EXPECT_TRUE(behind.completedFailed.load());
  EXPECT_EQ(1, behind.references.load());
  EXPECT_TRUE(queue.Start(false));
  EXPECT_TRUE(stopSoon());
}

TEST(BasicQueueTest, StartingARunningQueueKeepsItsThread) {
  BasicQueue queue(0);
  ASSERT_TRUE(queue.Start(false));
  // Start on a running thread creates no second one and only changes the paused flag.
  ASSERT_TRUE(queue.Start(true));
  FakeRequest request(1, {PASS_DONE});
  ASSERT_TRUE(queue.Enqueue(&request));
  EXPECT_TRUE(queue.RunUntilEmpty());
  EXPECT_EQ(0, request.onWorker.load());
  EXPECT_TRUE(queue.Stop());
}

TEST(BasicQueueTest, DestroyingTheQueueStopsItsThread) {
  // Declared outside the block so that it outlives the queue, whose destructor still completes and
  // releases it.
  FakeRequest request(1, {PASS_DONE});
  {
    BasicQueue queue(0);
    ASSERT_TRUE(queue.Start(true));
    ASSERT_TRUE(queue.Enqueue(&request));
  }
  EXPECT_EQ(1, request.completions.load());
  EXPECT_EQ(1, request.references.load());
}

// Several producers and the queue's thread, with a second thread draining
// through RunUntilEmpty: every request is completed exactly once, passes
// never overlap and each producer's requests finish in its order.
TEST(BasicQueueTest, ManyProducersEveryRequestCompletedOnce) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 150;
  PassLog log;
  BasicQueue queue(0);
  ASSERT_TRUE(queue.Start(false));

  std::vector<std::unique_ptr<FakeRequest>> requests;
  // The fixed seed gives the same scripts on every run; only the interleaving of the threads
  // varies.
  std::mt19937 random(20261219);
  for (int i = 0; i < kProducers * kPerProducer; ++i) {
    std::vector<int32_t> script;
    // Zero to three results come before the final PASS_DONE, so a request needs at most four
    // passes.
    const int extra = static_cast<int>(random() % 4);
    for (int j = 0; j < extra; ++j) {
      const uint32_t kind = random() % 6;
      script.push_back(kind == 0 ? PASS_FAILED : kind == 1 ? PASS_NO_SLOTS : PASS_MORE);
    }
    script.push_back(PASS_DONE);
    requests.emplace_back(new FakeRequest(i, script, &log));
  }

  std::atomic<bool> producing{true};
  // RunUntilEmpty returns whenever the FIFO is momentarily empty, hence the loop. It competes with
  // the queue's thread for the pass lock.
  std::thread drainer([&] {
    while (producing.load()) queue.RunUntilEmpty();
  });
  std::vector<std::thread> producers;
  std::atomic<int> refused{0};
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        if (!queue.Enqueue(requests[p * kPerProducer + i].get())) refused++;
        if (i % 16 == 0) std::this_thread::yield();
      }
    });
  }
  for (std::thread& producer : producers) producer.join();
  // Everything must be completed before Stop, which would otherwise complete the remaining
  // requests as failed.
  for (auto& request : requests) ASSERT_TRUE(request->WaitCompleted());
  producing = false;
  drainer.join();
  EXPECT_TRUE(queue.Stop());

  EXPECT_EQ(0, refused.load());
  std::vector<int> lastPosition(kProducers, -1);
  for (size_t position = 0; position < log.completions.size(); ++position) {
    const int id = log.completions[position];
    // Ids encode producer and position: 307 / 150 = 2 and 307 % 150 = 7, the eighth request of
    // producer 2. Positions of one producer must rise; -1 lets position 0 pass.
    const int producer = id / kPerProducer;
    EXPECT_LT(lastPosition[producer], id % kPerProducer);
    lastPosition[producer] = id % kPerProducer;
  }
  EXPECT_EQ(static_cast<size_t>(kProducers * kPerProducer), log.completions.size());
  for (auto& request : requests) {
    EXPECT_EQ(1, request->completions.load());
    EXPECT_FALSE(request->completedFailed.load());
    EXPECT_EQ(1, request->references.load());
    EXPECT_EQ(0, request->overlapping.load());
  }
}

TEST(FetchQueueTest, StartsTheProcessQueueOnceAndDetachesItOnStop) {
  // The other tests here build queues of their own, so the process's queue has not been started
  // yet.
  EXPECT_EQ(nullptr, GetFetchQueue());
  EXPECT_TRUE(StopFetchQueue());
  ASSERT_TRUE(StartFetchQueue());
  IQueue* queue = GetFetchQueue();
  ASSERT_NE(nullptr, queue);
  ASSERT_TRUE(StartFetchQueue());
  EXPECT_EQ(queue, GetFetchQueue());

  FakeRequest request(1, {PASS_MORE, PASS_DONE});
  ASSERT_TRUE(queue->Enqueue(&request));
  ASSERT_TRUE(request.WaitCompleted());
  EXPECT_EQ(2, request.onWorker.load());

  EXPECT_TRUE(StopFetchQueue());
  EXPECT_EQ(nullptr, GetFetchQueue());
  FakeRequest refused(2, {PASS_DONE});
  // Stopping detaches the queue but does not destroy it, so the old pointer can still be called
  // and refuses the request. The next start brings back the same object.
  EXPECT_FALSE(queue->Enqueue(&refused));
  ASSERT_TRUE(StartFetchQueue());
  EXPECT_EQ(queue, GetFetchQueue());
  EXPECT_TRUE(StopFetchQueue());
}

}  // namespace
}  // namespace Streaming
}  // namespace Korvath
