/*
 * Tests the text helpers in this process and the core in a child process, where sinks can be added
 * and the core shut down without touching other tests. A sink that stores entries in a vector
 * shows what was dispatched, how often and in which order.
 */
#include "core/log/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/log/sinks.h"
#include "core/base/win32.h"
#include "tests/support/child_process.h"

namespace zorv {
namespace log {
namespace {

const Source kTestSource("Test");

// Collects entries in memory; the core owns it once added.
class MemorySink : public Sink {
 public:
  explicit MemorySink(std::vector<Entry>* out) : out_(out) {}
  // Needs no lock of its own: the core calls its sinks under its mutex, so the logging threads
  // take turns here.
  void Write(const Entry& e) override { out_->push_back(e); }

 private:
  // Not owned, so the entries can still be read after Shutdown has deleted the sink.
  std::vector<Entry>* out_;
};

TEST(Log, LevelLettersAndThreshold) {
  EXPECT_EQ(std::string("NDIWEF"), std::string({LevelLetter(0), LevelLetter(1), LevelLetter(2),
                                                LevelLetter(3), LevelLetter(4), LevelLetter(5)}));
  EXPECT_EQ(1, kTestSource.GetLevel());
}

TEST(Log, TimestampPadsEveryField) {
  std::ostringstream out;
  out.fill('*');
  // 4217999 ns is 4217.999 microseconds and is cut, not rounded, to 004217. The zeros must appear
  // in spite of the '*' fill.
  Korvath::Time::Calendar c = {2017, 7, 2, 9, 5, 3, 4217999, 0, 0};
  WriteTimestamp(out, Korvath::Time::FromCalendar(c));
  EXPECT_EQ("2017-07-02 09:05:03.004217", out.str());
  EXPECT_EQ('*', out.fill());
}

TEST(Log, TimestampAndThreadTextHaveTheirForms) {
  EXPECT_TRUE(
      std::regex_match(FormatTimestamp(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6})")));
  char expected[16];
  snprintf(expected, sizeof expected, "%lx", static_cast<unsigned long>(GetCurrentThreadId()));
  EXPECT_STREQ(expected, FormatThreadId());
  EXPECT_EQ(expected, Entry().thread);
}

// The core is process-wide, so everything that adds sinks runs in a child.
TEST_CHILD(LogCore) {
  std::vector<Entry> got;
  ZORV_LOG(kTestSource, kInfo) << "before any sink";
  Sink* sink = new MemorySink(&got);
  Core::Instance()->AddSink(sink);
  // Adding the pointer again must change nothing; a second place in the list would double every
  // count.
  Core::Instance()->AddSink(sink);
  ZORV_LOG(kTestSource, kNone) << "never";
  for (Level l = kDebug; l <= kFatal; ++l) ZORV_LOG(kTestSource, l) << "level " << l;
  const char* null = nullptr;
  ZORV_LOG(kTestSource, kWarning) << null << " and " << std::string("text") << ' ' << 42;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) ZORV_LOG(kTestSource, kDebug) << "thread";
    });
  for (auto& t : threads) t.join();
  const size_t countBeforeShutdown = got.size();
  Core::Instance()->Shutdown();
  ZORV_LOG(kTestSource, kError) << "after shutdown";

  // Five levels, one mixed record and 8 * 100 from the threads make 806. The code returned is at
  // least 10, apart from the codes below: 1612 entries would give 22.
  if (countBeforeShutdown != 5 + 1 + 800) return 10 + static_cast<int>(countBeforeShutdown % 100);
  for (int i = 0; i < 5; ++i)
    if (got[i].level != i + 1 || got[i].message != "level " + std::to_string(i + 1) ||
        got[i].source != "Test")
      return 2;
  if (got[5].message != "(null) and text 42") return 3;
  if (!Core::Instance()->HadSink()) return 4;
  return 0;
}

TEST(Log, CoreDispatchesToEachSinkOnceAndDropsAfterShutdown) {
  EXPECT_EQ(0, TestSupport::RunChild("LogCore"));
}

}  // namespace
}  // namespace log
}  // namespace zorv
