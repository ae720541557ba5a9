/*
 * Drives the wrapper directly, with the test playing both the request and the starting thread. A
 * recording callback shows what was forwarded, and the server list shows what was counted. Since
 * the wrapper starts with two references, each test must call OnComplete or Release for the
 * request's share and Release for the starter's.
 */
#include "streaming/url/multi_server_callback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "streaming/tests/recording_callback.h"

namespace Korvath {
namespace URL {
namespace {

using StreamingTest::RecordingCallback;

class MultiServerCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list_ = new ServerList;
    // The same text is passed to the wrappers as their prefix; statistics are looked up by exact
    // match, and another spelling would record nothing.
    list_->AddServer("http://s/");
    inner_.timeoutMs = 1234;
    inner_.wantsBody = true;
    inner_.body = "b";
    inner_.useHeaders = true;
    inner_.headers = {{"X-Inner", "1"}};
  }

  RecordingCallback inner_;
  Lock::Scoped<ServerList> list_;
};

TEST_F(MultiServerCallbackTest, AttachedForwardsAndDetachedAnswersQuietly) {
  auto* wrapper = new MultiServerCallback(&inner_, "http://s/", "cdn.test", list_.Get());
  EXPECT_EQ(1234, wrapper->GetTimeoutMs());
  EXPECT_STREQ("POST", wrapper->GetVerb());
  EXPECT_STREQ("Korvath Web Client", wrapper->GetUserAgent());
  const HeaderMap* headers = wrapper->GetHeaders();
  ASSERT_NE(nullptr, headers);
  EXPECT_EQ((HeaderMap{{"Host", "cdn.test"}, {"X-Inner", "1"}}), *headers);
  EXPECT_TRUE(wrapper->OnData("ab", 2));
  EXPECT_EQ("ab", inner_.Data());
  wrapper->OnContentRange("bytes 0-1/2");
  EXPECT_EQ("bytes 0-1/2", inner_.ContentRange());

  EXPECT_TRUE(wrapper->Detach());
  EXPECT_FALSE(wrapper->IsAttached());
  EXPECT_FALSE(wrapper->WantsBody());
  EXPECT_TRUE(wrapper->IsCancelled());
  EXPECT_TRUE(wrapper->UseDirectConnection());
  EXPECT_TRUE(wrapper->DisableCookies());
  // This is the wrapper's own fixed answer, no longer the 1234 ms set on the inner callback.
  EXPECT_EQ(60000, wrapper->GetTimeoutMs());
  EXPECT_EQ(nullptr, wrapper->GetBody());
  EXPECT_STREQ("HEAD", wrapper->GetVerb());
  EXPECT_FALSE(wrapper->OnData("cd", 2));
  wrapper->OnContentRange("bytes 2-3/4");
  EXPECT_EQ("bytes 0-1/2", inner_.ContentRange());
  wrapper->OnStatus(200);
  wrapper->OnComplete(0);  // the request's reference
  EXPECT_EQ("ab", inner_.Data());
  EXPECT_EQ(-1, inner_.status.load());
  EXPECT_EQ(0, inner_.completions.load());
  // The detached request's statistics still count.
  EXPECT_EQ(1u, list_->Entries()[0].stats.throughput.count);
  wrapper->Release();
}

TEST_F(MultiServerCallbackTest, ServerThatAnsweredCannotBeDetached) {
  auto* wrapper = new MultiServerCallback(&inner_, "http://s/", "", list_.Get());
  wrapper->OnReceivingResponse();
  // Succeeds with a wait of 0 ms because the flag is tested before the elapsed time.
  EXPECT_TRUE(wrapper->WaitForSignOfLife(0));
  EXPECT_FALSE(wrapper->Detach());
  // Result 3 is a counted failure, so it both reaches the inner callback and raises the server's
  // failure count to 1.
  wrapper->OnComplete(3);
  EXPECT_EQ(1, inner_.completions.load());
  EXPECT_EQ(3, inner_.result.load());
  EXPECT_EQ(1u, list_->Entries()[0].stats.latency.count);
  EXPECT_EQ(1, list_->Entries()[0].stats.failures);
  wrapper->Release();
}

// Races Detach against a thread that keeps sending data, and repeats it 50 times to meet different
// interleavings.
TEST_F(MultiServerCallbackTest, NothingReachesTheInnerCallbackOnceDetached) {
  for (int round = 0; round < 50; ++round) {
    RecordingCallback inner;
    auto* wrapper = new MultiServerCallback(&inner, "http://s/", "", list_.Get());
    std::atomic<bool> stop{false};
    std::thread request([&] {
      while (!stop.load()) wrapper->OnData("x", 1);
      wrapper->OnComplete(0);
    });
    while (inner.Data().empty()) std::this_thread::yield();
    ASSERT_TRUE(wrapper->Detach());
    // The thread goes on calling OnData after this copy is taken; one late forward would make the
    // text longer than the copy.
    const std::string seen = inner.Data();
    stop = true;
    request.join();
    EXPECT_EQ(seen, inner.Data());
    EXPECT_EQ(0, inner.completions.load());
    wrapper->Release();
  }
}

TEST_F(MultiServerCallbackTest, LastReferenceReleasesTheList) {
  EXPECT_EQ(1, list_->RefCount());
  auto* wrapper = new MultiServerCallback(&inner_, "http://s/", "", list_.Get());
  EXPECT_EQ(2, list_->RefCount());
  // The first release leaves one reference, so the wrapper still holds the list at 2; the second
  // deletes the wrapper and brings it back to 1.
  wrapper->Release();
  EXPECT_EQ(2, list_->RefCount());
  wrapper->Release();
  EXPECT_EQ(1, list_->RefCount());
}

}  // namespace
}  // namespace URL
}  // namespace Korvath
