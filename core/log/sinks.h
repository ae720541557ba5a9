// Sinks turn committed entries into text lines.
#pragma once

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "core/log/log.h"
#include "core/util/blocking_queue.h"

namespace zorv {
namespace log {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Write(const Entry& entry) = 0;
  virtual void Start() {}
  virtual void Stop() {}
  virtual void Flush() {}
  // Called by the core for each entry; writes at once.
  virtual void Log(const Entry& entry) { Write(entry); }
};

class NullSink : public Sink {
 public:
  void Write(const Entry&) override {}
};

// A sink with a writer thread of its own: Log posts a copy of the entry to the
// writer; before Start and after Stop, entries are dropped.
class ThreadedSink : public Sink {
 public:
  ThreadedSink();
  ~ThreadedSink() override;
  void Start() override;
  void Stop() override;
  // Returns once every entry posted before it has been written; entries posted
  // afterwards are written by a new writer thread.
  void Flush() override;
  void Log(const Entry& entry) override;
  virtual void Reserved6() {}
  virtual void Reserved7() {}

 private:
  using Queue = Korvath::Util::BlockingQueue<Entry*>;
  void StopOn(Queue* replacement);
  void RunWriter(Queue* queue);

  std::atomic<Queue*> queue_;
  std::thread writer_;
  // Keeps Log from pushing onto a queue that Stop or Flush is retiring.
  std::mutex postMutex_;
};

// Formats each entry as one line onto a stream it does not own.
class StreamSink : public ThreadedSink {
 public:
  explicit StreamSink(std::ostream* stream) : stream_(stream) {}
  ~StreamSink() override;
  void Write(const Entry& entry) override;
  void Flush() override;

  // The line of `entry`, without the line end.
  static std::string FormatLine(const Entry& entry);

 private:
  std::ostream* stream_;
};

// Writes lines into a file, on the logging thread. A file that cannot be
// opened gives a sink that drops every entry.
class FileSink : public Sink {
 public:
  // `path` is UTF-8; the file is created or truncated.
  explicit FileSink(const std::string& path);
  ~FileSink() override;
  void Write(const Entry& entry) override { inner_->Write(entry); }
  void Flush() override { inner_->Flush(); }
  bool IsOpen() const { return file_.is_open(); }

 private:
  std::ofstream file_;
  std::unique_ptr<Sink> inner_;
};

}  // namespace log
}  // namespace zorv
