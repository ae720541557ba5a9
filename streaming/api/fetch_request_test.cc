/*
 * Checks how a fetch request's state follows the chunks its storage unit already holds, with no
 * server and no fetch queue. The unit is backed by a 40,000-byte partial file; the tests write
 * chunks straight into that file and drive the request by hand, playing the parts of the queue and
 * the write-backs.
 */
#include "streaming/api/fetch_request.h"

#include <gtest/gtest.h>

#include <string>

#include "core/file/file.h"
#include "streaming/partial/partial_file.h"
#include "streaming/tests/partial_files.h"
#include "tests/support/temp_folder.h"

namespace Korvath {
namespace Streaming {
namespace {

constexpr uint64_t kSize = 40000;
constexpr int32_t kId = 4242;

class FetchRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Storage::StartStorage());
    unit_ = Storage::AcquireUnit(kId, false);
    ASSERT_TRUE(unit_);
    partial_ = Storage::OpenPartialFile(File::AcquireStack(),
                                        (folder_.Utf8() + "\\data.bin").c_str(), kSize, 1);
    ASSERT_TRUE(partial_);
    unit_->ReplaceStores(kSize, partial_, new Storage::CacheSource(), nullptr);
  }
  void TearDown() override {
    Storage::ReleaseUnit(unit_);
    Storage::StopStorage();
  }
  void MakeLocal(uint64_t chunk) {
    const std::string bytes = StreamingTest::Pattern(16384, 'f');
    // Takes chunk 0 or 1 only: chunk 2 holds just 40000 - 32768 = 7232 bytes, less than the 16384
    // written here.
    ASSERT_TRUE(partial_->WriteChunks(bytes.data(), static_cast<int64_t>(chunk * 16384), 16384));
  }
  int32_t UnitReferences() {
    Lock::ScopedSection hold(*Storage::StorageLock());
    return unit_->references;
  }

  TestSupport::TempFolder folder_;
  Storage::StorageUnit* unit_ = nullptr;
  Storage::PartialFile* partial_ = nullptr;
};

TEST_F(FetchRequestTest, StartsFromWhatTheUnitHas) {
  MakeLocal(0);
  FetchRequest* local = FetchRequest::Create(kId, 10, 100);
  EXPECT_EQ(FETCH_LOCAL, local->State());
  EXPECT_TRUE(local->IsFinished());
  FetchRequest* unknown = FetchRequest::Create(kId + 1, 0, 1);
  EXPECT_EQ(FETCH_INVALID, unknown->State());
  EXPECT_FALSE(unknown->HasUnit());
  FetchRequest* pending = FetchRequest::Create(kId, 16000, 1000);  // touches chunk 1
  EXPECT_EQ(FETCH_PENDING, pending->State());
  EXPECT_FALSE(pending->IsFinished());
  EXPECT_EQ(1, pending->references.load());
  // One reference is the fixture's, and local and pending hold one each, finished or not; unknown
  // found no unit and adds none.
  EXPECT_EQ(3, UnitReferences());
  for (FetchRequest* r : {local, unknown, pending}) r->Release();
  EXPECT_EQ(1, UnitReferences());
}

TEST_F(FetchRequestTest, LastWriteBackDecidesAndAFailureStaysUnlessTheRangeIsLocal) {
  struct Case {
    const char* name;
    bool firstFails;
    bool localAtTheEnd;
    FetchState final;
  } cases[] = {
      {"written", false, true, FETCH_LOCAL},
      {"failed, then made local by another write", true, true, FETCH_LOCAL},
      {"failed", true, false, FETCH_FAILED},
      {"done without the range", false, false, FETCH_INVALID},
  };
  for (const Case& c : cases) {
    // The cases share one partial file, so chunk 1 made local by an earlier case must go remote
    // again, or Create would not give a pending request.
    ASSERT_TRUE(partial_->MarkRemote(0, kSize));
    FetchRequest* request = FetchRequest::Create(kId, 16384, 16384);
    ASSERT_EQ(FETCH_PENDING, request->State()) << c.name;
    // The queue's entry, and one pending write-back.
    request->AddRef();
    request->AddRef();
    request->AddOutstanding();
    request->CompleteWriteBack(c.firstFails);
    // A new request already counts one outstanding write-back, so with the one added above it
    // takes two completions to finish.
    EXPECT_FALSE(request->IsFinished()) << c.name;
    if (c.localAtTheEnd) MakeLocal(1);
    request->CompleteWriteBack(false);
    EXPECT_TRUE(request->IsFinished()) << c.name;
    EXPECT_EQ(c.final, request->State()) << c.name;
    EXPECT_NE(nullptr, Lock::Event::Wait(&request->done, 0)) << c.name;
    // The two completions together gave back both added references: 1 + 2 - 2 = 1.
    EXPECT_EQ(1, request->references.load()) << c.name;
    request->Release();
  }
  EXPECT_EQ(1, UnitReferences());
}

TEST_F(FetchRequestTest, FailedPassAndAbandonLeaveFinalStatesAlone) {
  FetchRequest* request = FetchRequest::Create(kId, 0, 1);
  request->MarkInvalid();
  EXPECT_EQ(FETCH_INVALID, request->State());
  EXPECT_FALSE(request->IsCancelled());
  // The invalid state of a failed pass is not final, so Abandon still takes effect.
  request->Abandon();
  EXPECT_EQ(FETCH_ABANDONED, request->State());
  EXPECT_TRUE(request->IsCancelled());
  request->Release();

  MakeLocal(0);
  FetchRequest* local = FetchRequest::Create(kId, 0, 1);
  // The range was local at creation, which is final, so neither call may change it.
  local->MarkInvalid();
  local->Abandon();
  EXPECT_EQ(FETCH_LOCAL, local->State());
  local->Release();
}

}  // namespace
}  // namespace Streaming
}  // namespace Korvath
