// Channel logging: named sources, records built by stream insertion and
// committed at the end of their scope, and the process-wide core that hands
// each committed entry to its sinks.
//
//   ZORV_LOG(GetMainLog(), zorv::log::kInfo) << "Respawning bootstrapper: path=" << path;
//
// Any thread may log. No logging operation reports an error to its caller.
#pragma once

#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/time/time.h"

namespace zorv {
namespace log {

// Levels 0 to 5; the letter of a level is "NDIWEF"[level].
using Level = int32_t;
constexpr Level kNone = 0;
constexpr Level kDebug = 1;
constexpr Level kInfo = 2;
constexpr Level kWarning = 3;
constexpr Level kError = 4;
constexpr Level kFatal = 5;

// The letter of `level`, or '?' outside 0 to 5.
char LevelLetter(Level level);

// A named channel. The name is a static text, not owned. Every source's
// threshold is Debug, so levels 1 to 5 are always written and level 0 never.
class Source {
 public:
  explicit constexpr Source(const char* name) : name_(name) {}
  constexpr const char* Name() const { return name_; }
  constexpr int32_t GetLevel() const { return kDebug; }

 private:
  const char* name_;
};

// One log line before formatting.
struct Entry {
  Entry();  // empty texts, level 0, line 0, the calling thread's text
  std::string source;
  std::string timestamp;
  int32_t level;
  std::string file;
  int32_t line;
  std::string message;
  std::string thread;
};

// One record being built on the caller's stack; committed (dispatched to every
// sink) by the destructor, which never throws. It does not check the level:
// use ZORV_LOG, which does.
class RecordStream {
 public:
  RecordStream(const Source& source, Level level);
  ~RecordStream();
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

  // Inserts a NUL-terminated text; a null pointer inserts "(null)".
  RecordStream& WriteCString(const char* text);
  RecordStream& operator<<(const char* text) { return WriteCString(text); }
  RecordStream& operator<<(char* text) { return WriteCString(text); }
  template <typename T>
  RecordStream& operator<<(const T& value) {
    stream_ << value;
    return *this;
  }

  Entry& entry() { return entry_; }

 private:
  Entry entry_;
  std::ostringstream stream_;
};

// The library's abstract mutex, and the one over a standard mutex.
class Mutex {
 public:
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual ~Mutex() = default;
  // For std::lock_guard.
  void lock() { Lock(); }
  void unlock() { Unlock(); }
};

class LogMutex : public Mutex {
 public:
  void Lock() override { mutex_.lock(); }
  void Unlock() override { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

class Sink;

// The process-wide list of sinks.
class Core {
 public:
  // The one core, created once on first use even when first uses race. It is
  // never destroyed, so that a thread still logging during shutdown finds a
  // valid (empty) core.
  static Core* Instance();

  // Appends `sink` unless the list already holds that pointer; the core owns it.
  void AddSink(Sink* sink);
  // Calls Log of every sink in list order, under the core's mutex.
  void Dispatch(const Entry& entry);
  // Stops and deletes every sink in list order and empties the list. Records
  // committed afterwards are dropped.
  void Shutdown();
  // Whether a sink was ever added.
  bool HadSink() const;

 private:
  Core() = default;
  LogMutex mutex_;
  std::vector<Sink*> sinks_;
  bool hadSink_ = false;
};

// The current time as "YYYY-MM-DD HH:MM:SS.uuuuuu" (UTC), and the calling
// thread's id in lower-case hex (or "{Not-any-thread}" for id 0). Both return
// a per-thread buffer valid until the same thread's next call.
const char* FormatTimestamp();
const char* FormatThreadId();

// Writes `time` in the timestamp form; the stream's fill is restored.
void WriteTimestamp(std::ostream& out, Korvath::Time::Timestamp time);

}  // namespace log
}  // namespace zorv

// Builds and commits a record only when the source's threshold lets `level` through.
#define ZORV_LOG(source, level)        \
  if ((source).GetLevel() > (level)) { \
  } else                               \
    ::zorv::log::RecordStream((source), (level))
