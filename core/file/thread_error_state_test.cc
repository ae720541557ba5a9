/*
 * Tests the error chain through the calling thread's state: its length limit, numbering, text cut
 * and separation between threads. The cases push records and then read the state directly, so they
 * depend on the fixture's reset to start at index 0.
 */
#include "core/file/thread_error_state.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace Korvath {
namespace File {
namespace {

// Clears the state on both sides of a test, since tests run on one thread would otherwise inherit
// each other's records and codes.
class ThreadErrorStateTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetThreadErrorState(); }
  void TearDown() override { ResetThreadErrorState(); }
};

int ChainLength(const Debug::ErrorRecord* head) {
  int n = 0;
  for (; head; head = head->next) ++n;
  return n;
}

TEST_F(ThreadErrorStateTest, KeepsTheSixteenNewestRecords) {
  // Indexes run from 0 to 19 and the 16 newest stay, so the oldest one left has index 4 and code
  // 104.
  for (int i = 0; i < 20; ++i) {
    PushErrorRecord(100 + i, ("message " + std::to_string(i)).c_str(), ERROR_SOURCE_ARCHIVE);
  }
  ThreadErrorState* state = GetThreadErrorState();
  ASSERT_EQ(16, ChainLength(state->records));
  EXPECT_EQ(19u, state->records->index);
  const Debug::ErrorRecord* oldest = state->records;
  while (oldest->next) oldest = oldest->next;
  EXPECT_EQ(4u, oldest->index);
  EXPECT_EQ(104u, oldest->code);
  EXPECT_EQ(uint32_t(ERROR_SOURCE_ARCHIVE), oldest->source);

  const std::string text = state->records->combinedText;
  EXPECT_EQ(0u, text.find("[19] err=119 text=message 19\n[18] err=118 text=message 18\n"));
  EXPECT_EQ(std::string("message 19"), state->records->message);
}

TEST_F(ThreadErrorStateTest, PushingNeverChangesTheCodeOrTheSystemError) {
  SetSystemError(FILE_ERROR_DISK_FULL, 112);
  PushErrorRecord(5, "x", ERROR_SOURCE_FILE);
  // A null message is stored as an empty string, so the head's message can be read below.
  PushErrorRecord(6, nullptr, ERROR_SOURCE_FILE);
  ThreadErrorState* state = GetThreadErrorState();
  EXPECT_EQ(uint32_t(FILE_ERROR_DISK_FULL), state->code);
  EXPECT_EQ(112u, state->systemError);
  EXPECT_EQ(std::string(""), state->records->message);
  EXPECT_EQ(0u, state->records->next->index);
}

TEST_F(ThreadErrorStateTest, CombinedTextIsCutAt4095Characters) {
  // The first text takes 15 + 3000 + 1 = 3016 characters. The second would need 6033 bytes with
  // its terminator, so it is cut to 4096 bytes, which leaves 4095 characters.
  const std::string big(3000, 'a');
  PushErrorRecord(1, big.c_str(), 1);
  PushErrorRecord(2, big.c_str(), 1);
  ThreadErrorState* state = GetThreadErrorState();
  EXPECT_EQ(4095u, std::string(state->records->combinedText).size());
  EXPECT_EQ(big, state->records->message);  // the message itself is whole
}

TEST_F(ThreadErrorStateTest, EachThreadHasItsOwnState) {
  PushErrorRecord(1, "main", 1);
  SetErrorCode(9);
  // These starting values differ from the expected ones, so the checks pass only if the thread has
  // written its results. They are copied out because its state is destroyed when it ends.
  uint32_t otherCode = 1;
  int otherRecords = -1;
  uint32_t otherIndex = 99;
  std::thread other([&] {
    ThreadErrorState* state = GetThreadErrorState();
    otherCode = state->code;
    otherRecords = ChainLength(state->records);
    PushErrorRecord(2, "other", 1);
    otherIndex = state->records->index;
  });
  other.join();
  EXPECT_EQ(0u, otherCode);
  EXPECT_EQ(0, otherRecords);
  EXPECT_EQ(0u, otherIndex);
  EXPECT_EQ(1, ChainLength(GetThreadErrorState()->records));
  EXPECT_EQ(9u, GetThreadErrorState()->code);
}

}  // namespace
}  // namespace File
}  // namespace Korvath
