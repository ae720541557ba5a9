/*
 * Checks line formatting with sinks that are never started, and queueing with a sink that records
 * each message and the thread that wrote it. The tests read the recorded lists without a lock,
 * which works because Flush or Stop has joined the writer by then, or no writer ever ran.
 */
#include "core/log/sinks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace zorv {
namespace log {
namespace {

Entry MakeEntry(const std::string& message) {
  // Fixes the time and thread texts, so that expected lines can be written out in full.
  Entry e;
  e.source = "Main";
  e.timestamp = "2017-07-22 09:05:03.004217";
  e.level = kInfo;
  e.thread = "1a2c";
  e.message = message;
  return e;
}

TEST(StreamSink, FormatsTheLine) {
  EXPECT_EQ(
      "I 2017-07-22 09:05:03.004217 [Main] {1a2c} Bootstrapper work completed. Shutting down.",
      StreamSink::FormatLine(MakeEntry("Bootstrapper work completed. Shutting down.")));
}

TEST(StreamSink, AddsFileAndLineOnlyWhenAFileIsSet) {
  Entry e = MakeEntry("m");
  e.level = kError;
  e.file = "a";
  e.line = 7;
  EXPECT_EQ("E 2017-07-22 09:05:03.004217 [Main] {1a2c} m (a:7)", StreamSink::FormatLine(e));
  e.file.clear();
  EXPECT_EQ("E 2017-07-22 09:05:03.004217 [Main] {1a2c} m", StreamSink::FormatLine(e));
}

TEST(StreamSink, WriteEndsTheLineAndFlushes) {
  std::ostringstream out;
  StreamSink sink(&out);
  sink.Write(MakeEntry("x"));
  sink.Write(MakeEntry("y"));
  EXPECT_EQ(
      "I 2017-07-22 09:05:03.004217 [Main] {1a2c} x\nI 2017-07-22 09:05:03.004217 [Main] {1a2c} "
      "y\n",
      out.str());
}

// Records what was written, so that a test can wait for the writer thread.
class RecordingSink : public ThreadedSink {
 public:
  // Runs on the writer thread. The class has no destructor that stops it, so a test must call Stop
  // before the sink goes out of scope, or the writer could call Write on a partly destroyed
  // object.
  void Write(const Entry& e) override {
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back(e.message);
    threads.push_back(std::this_thread::get_id());
  }
  std::mutex mutex;
  std::vector<std::string> messages;
  std::vector<std::thread::id> threads;
};

TEST(ThreadedSink, DropsEntriesWhenNeverStarted) {
  RecordingSink sink;
  sink.Log(MakeEntry("lost"));
  // Without a writer, Flush returns at once and starts none.
  sink.Flush();
  sink.Stop();
  EXPECT_TRUE(sink.messages.empty());
}

TEST(ThreadedSink, FlushWritesEverythingPostedBeforeIt) {
  RecordingSink sink;
  sink.Start();
  for (int i = 0; i < 500; ++i) sink.Log(MakeEntry(std::to_string(i)));
  sink.Flush();
  ASSERT_EQ(500u, sink.messages.size());
  EXPECT_EQ("0", sink.messages.front());
  EXPECT_EQ("499", sink.messages.back());
  const std::thread::id first = sink.threads.back();
  EXPECT_NE(std::this_thread::get_id(), first);

  sink.Log(MakeEntry("after"));
  sink.Stop();
  ASSERT_EQ(501u, sink.messages.size());
  EXPECT_NE(first, sink.threads.back());  // written by the new writer thread
  sink.Log(MakeEntry("dropped after stop"));
  EXPECT_EQ(501u, sink.messages.size());
}

TEST(ThreadedSink, ConcurrentLogAndFlushLoseNothing) {
  RecordingSink sink;
  sink.Start();
  std::vector<std::thread> loggers;
  for (int t = 0; t < 4; ++t)
    loggers.emplace_back([&] {
      for (int i = 0; i < 250; ++i) sink.Log(MakeEntry("m"));
    });
  // Each Flush swaps the queue while the loggers post. An entry lands either before the old
  // queue's end marker or in the new queue, so all 4 * 250 = 1000 arrive.
  for (int i = 0; i < 20; ++i) sink.Flush();
  // Joined before Stop, since entries logged after Stop are dropped.
  for (auto& t : loggers) t.join();
  sink.Stop();
  EXPECT_EQ(1000u, sink.messages.size());
}

TEST(FileSink, UnopenableFileDropsEntries) {
  FileSink sink("Z:\\no\\such\\folder\\at\\all\\x.log");
  EXPECT_FALSE(sink.IsOpen());
  sink.Write(MakeEntry("x"));
  sink.Flush();
}

}  // namespace
}  // namespace log
}  // namespace zorv
