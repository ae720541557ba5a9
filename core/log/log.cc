/*
 * Carries a log record from a RecordStream to the sinks. The stream's constructor fills in source,
 * time and level; its destructor adds the collected text and hands the entry to Core, which passes
 * it to each sink under one lock. Core owns the sinks added to it and deletes them in Shutdown, so
 * later records find an empty list. The Format functions return a per-thread buffer that the next
 * call on the same thread overwrites.
 */
#include "core/log/log.h"

#include <cstdio>
#include <iomanip>

#include "core/log/sinks.h"
#include "core/base/win32.h"
#include "core/time/time.h"

namespace zorv {
namespace log {

// Level 3 gives 'W'; the range check keeps the index inside the six letters.
char LevelLetter(Level level) { return level >= 0 && level <= 5 ? "NDIWEF"[level] : '?'; }

Entry::Entry() : level(0), line(0), thread(FormatThreadId()) {}

RecordStream::RecordStream(const Source& source, Level level) {
  entry_.source = source.Name();
  entry_.timestamp = FormatTimestamp();
  entry_.level = level;
}

RecordStream::~RecordStream() {
  try {
    entry_.message = stream_.str();
    Core::Instance()->Dispatch(entry_);
  } catch (...) {
    // A commit never throws; a record that cannot be written is lost.
  }
}

RecordStream& RecordStream::WriteCString(const char* text) {
  stream_ << (text ? text : "(null)");
  return *this;
}

Core* Core::Instance() {
  static Core* core = new Core();  // never destroyed: see the header
  return core;
}

void Core::AddSink(Sink* sink) {
  std::lock_guard<LogMutex> lock(mutex_);
  // A sink listed twice would get each record twice and be deleted twice in Shutdown.
  for (Sink* s : sinks_)
    if (s == sink) return;
  sinks_.push_back(sink);
  hadSink_ = true;
}

void Core::Dispatch(const Entry& entry) {
  std::lock_guard<LogMutex> lock(mutex_);
  for (Sink* s : sinks_) s->Log(entry);
}

void Core::Shutdown() {
  std::lock_guard<LogMutex> lock(mutex_);
  for (Sink* s : sinks_) {
    s->Stop();
    delete s;
  }
  sinks_.clear();
}

bool Core::HadSink() const { return hadSink_; }

void WriteTimestamp(std::ostream& out, Korvath::Time::Timestamp time) {
  Korvath::Time::Calendar t = {};
  Korvath::Time::ToCalendar(time, &t);
  // The fill character stays set on a stream, unlike setw, so the caller's is put back at the end.
  const char fill = out.fill('0');
  out << std::setw(4) << t.year << '-' << std::setw(2) << t.month << '-' << std::setw(2) << t.day
      << ' ' << std::setw(2) << t.hour << ':' << std::setw(2) << t.minute << ':' << std::setw(2)
      << t.second << '.' << std::setw(6) << t.nanoseconds / 1000;
  out.fill(fill);
}

const char* FormatTimestamp() {
  thread_local char buffer[27];
  Korvath::Time::Calendar t = {};
  Korvath::Time::ToCalendar(Korvath::Time::Now(), &t);
  // The year is cut to four digits so that the text is 26 characters, which with the terminator
  // fills the buffer exactly.
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%06d", t.year % 10000,
                t.month, t.day, t.hour, t.minute, t.second, static_cast<int>(t.nanoseconds / 1000));
  return buffer;
}

const char* FormatThreadId() {
  thread_local char buffer[65];
  const DWORD id = GetCurrentThreadId();
  if (id == 0)
    std::snprintf(buffer, sizeof buffer, "{Not-any-thread}");
  else
    std::snprintf(buffer, sizeof buffer, "%lx", static_cast<unsigned long>(id));
  return buffer;
}

}  // namespace log
}  // namespace zorv
