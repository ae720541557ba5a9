/*
 * Writes log entries as text lines, either through a queue and a writer thread or directly on the
 * logging thread. A threaded sink's queue pointer says whether it accepts entries: null drops
 * them. Start, Stop and Flush replace the writer thread without holding a lock, so they need one
 * caller at a time.
 */
#include "core/log/sinks.h"

#include <exception>
#include <filesystem>

namespace zorv {
namespace log {

ThreadedSink::ThreadedSink() : queue_(nullptr) {}

ThreadedSink::~ThreadedSink() {
  Stop();
  if (writer_.joinable()) std::terminate();
}

void ThreadedSink::Start() {
  if (writer_.joinable()) return;
  Queue* queue = new Queue();
  {
    std::lock_guard<std::mutex> lock(postMutex_);
    queue_.exchange(queue);
  }
  writer_ = std::thread(&ThreadedSink::RunWriter, this, queue);
}

void ThreadedSink::Stop() { StopOn(nullptr); }

void ThreadedSink::Flush() {
  if (!writer_.joinable()) return;
  Queue* fresh = new Queue();
  StopOn(fresh);
  writer_ = std::thread(&ThreadedSink::RunWriter, this, fresh);
}

void ThreadedSink::StopOn(Queue* replacement) {
  if (!writer_.joinable()) {
    delete replacement;
    return;
  }
  Queue* old;
  {
    std::lock_guard<std::mutex> lock(postMutex_);
    // The swap and the null end marker share the lock with Log, so no entry can follow the marker;
    // one that did would be left unwritten when the old queue is deleted.
    old = queue_.exchange(replacement);
    if (old) old->Push(nullptr);
  }
  writer_.join();
  delete old;
}

void ThreadedSink::Log(const Entry& entry) {
  std::lock_guard<std::mutex> lock(postMutex_);
  Queue* queue = queue_.load();
  if (queue) queue->Push(new Entry(entry));
}

void ThreadedSink::RunWriter(Queue* queue) {
  for (;;) {
    Entry* entry = nullptr;
    if (!queue->TryPop(entry)) continue;
    if (!entry) return;
    Write(*entry);
    delete entry;
  }
}

StreamSink::~StreamSink() {
  // The writer must end here: it calls the virtual Write, which uses stream_, and the base
  // destructor runs only after this class's part is gone.
  Flush();
  Stop();
}

std::string StreamSink::FormatLine(const Entry& e) {
  std::string line;
  line.reserve(64 + e.message.size());
  line += LevelLetter(e.level);
  line += ' ';
  line += e.timestamp;
  line += " [";
  line += e.source;
  line += "] {";
  line += e.thread;
  line += "} ";
  line += e.message;
  if (!e.file.empty()) {
    line += " (";
    line += e.file;
    line += ':';
    line += std::to_string(e.line);
    line += ')';
  }
  return line;
}

void StreamSink::Write(const Entry& entry) {
  *stream_ << FormatLine(entry) << '\n';
  stream_->flush();
}

void StreamSink::Flush() {
  ThreadedSink::Flush();
  stream_->flush();
}

// The inner StreamSink is never started, so Write reaches the file without a queue.
FileSink::FileSink(const std::string& path) {
  file_.open(std::filesystem::u8path(path), std::ios::out | std::ios::trunc);
  if (file_.is_open())
    inner_.reset(new StreamSink(&file_));
  else
    inner_.reset(new NullSink());
}

FileSink::~FileSink() {
  inner_->Flush();
  inner_.reset();
  file_.close();
}

}  // namespace log
}  // namespace zorv
