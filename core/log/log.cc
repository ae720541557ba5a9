#include "core/log/log.h"

#include <cstdio>
#include <iomanip>

#include "core/log/log_files.h"
#include "core/log/sinks.h"
#include "core/system/win32.h"

namespace zorv {
namespace log {
namespace {

// Calendar fields (UTC) of a count of nanoseconds since 1970-01-01.
TimeFields SplitUnixNanoseconds(int64_t ns) {
  const int64_t kNsPerSecond = 1000000000;
  int64_t seconds = ns / kNsPerSecond;
  int64_t rest = ns % kNsPerSecond;
  if (rest < 0) {
    rest += kNsPerSecond;
    --seconds;
  }
  int64_t days = seconds / 86400;
  int64_t secOfDay = seconds % 86400;
  if (secOfDay < 0) {
    secOfDay += 86400;
    --days;
  }
  // Civil date from a day count.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  TimeFields t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
  t.hour = static_cast<int>(secOfDay / 3600);
  t.minute = static_cast<int>(secOfDay / 60 % 60);
  t.second = static_cast<int>(secOfDay % 60);
  t.nanoseconds = rest;
  return t;
}

}  // namespace

namespace detail {
TimeFields CurrentTimeFields() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  const int64_t ticks = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  const int64_t kUnixEpochTicks = 116444736000000000LL;  // 1601 to 1970 in 100 ns
  return SplitUnixNanoseconds((ticks - kUnixEpochTicks) * 100);
}
}  // namespace detail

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

void WriteTimestamp(std::ostream& out, const TimeFields& t) {
  const char fill = out.fill('0');
  out << std::setw(4) << t.year << '-' << std::setw(2) << t.month << '-' << std::setw(2) << t.day
      << ' ' << std::setw(2) << t.hour << ':' << std::setw(2) << t.minute << ':' << std::setw(2)
      << t.second << '.' << std::setw(6) << t.nanoseconds / 1000;
  out.fill(fill);
}

const char* FormatTimestamp() {
  thread_local char buffer[27];
  const TimeFields t = detail::CurrentTimeFields();
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%06d", t.year % 10000,
                t.month, t.day, t.hour, t.minute, t.second,
                static_cast<int>(t.nanoseconds / 1000));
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
