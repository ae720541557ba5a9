/*
 * Gives a run its own log file and prunes the files that earlier runs left behind. The public
 * functions read the clock and pass the time to the detail functions, which therefore give
 * repeatable results. Adding goes from a stamped path through the exclusive creation of a free
 * name to a sink that the core owns. Pruning logs each removal through the core, so those lines
 * reach the run's file only if its sink was added first.
 */
#include "core/log/log_files.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <utility>

#include "core/log/sinks.h"
#include "core/system/text.h"
#include "core/base/win32.h"

namespace zorv {
namespace log {
namespace {

const Source kMain("Main");
const int64_t kMaxAge = 12096000000000LL;  // 14 days in 100 ns units
const size_t kKeepPerPrefix = 15;
// Runs started within one second share a stamp; they get "-2" to "-100".
const int kMaxRunsPerSecond = 100;
const int64_t kUnixEpochFileTime = 116444736000000000LL;  // 1601 to 1970 in 100 ns units
std::atomic<bool> g_fileLoggingActive(false);

std::wstring Wide(const std::string& text) {
  std::wstring out;
  Korvath::System::ToUtf16(text, &out);
  return out;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  return last == '\\' || last == '/' ? folder + name : folder + "\\" + name;
}

// Case-insensitive (ASCII) prefix and suffix tests.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  // The length test keeps text[i] in range. The casts below are needed because std::tolower is
  // undefined for negative values, which bytes of 0x80 and up give where char is signed.
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
  // The size test must come first, or the subtraction would wrap for a text shorter than the
  // suffix.
  return text.size() >= suffix.size() &&
         StartsWithNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// Reserves a name no other run has taken: the file is created new, never
// emptied, and a link planted under the name is not followed.
bool CreateNewFile(const std::string& path) {
  const std::wstring wide = Wide(path);
  if (wide.empty()) return false;
  // CREATE_NEW checks and creates in one step, so of two runs racing for a name only one succeeds.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

}  // namespace

namespace detail {

std::string StampedLogPath(const std::string& folder, const std::string& fileName,
                           const Korvath::Time::Calendar& t) {
  char stamp[64];
  // Blank padding keeps the stamp at 15 characters for a four-digit year: 2017-07-22 09:05:03
  // gives "2017 722T 9 5 3".
  std::snprintf(stamp, sizeof stamp, "%4d%2d%2dT%2d%2d%2d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  std::string path = JoinPath(folder, fileName);
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return path + "-" + stamp;
  return path.substr(0, dot) + "-" + stamp + path.substr(dot);
}

std::string AddFileSinkAt(const std::string& folder, const std::string& fileName,
                          const Korvath::Time::Calendar& time) {
  g_fileLoggingActive = true;
  const std::string stamped = StampedLogPath(folder, fileName, time);
  const size_t dot = stamped.rfind('.');
  const bool hasDot = dot != std::string::npos && dot >= folder.size();
  std::string path;
  // A failure does not tell a taken name from a missing folder, so either way the loop goes on to
  // the next number, and path stays empty after the hundredth.
  for (int n = 1; n <= kMaxRunsPerSecond; ++n) {
    const std::string suffix = n == 1 ? std::string() : "-" + std::to_string(n);
    const std::string name =
        hasDot ? stamped.substr(0, dot) + suffix + stamped.substr(dot) : stamped + suffix;
    if (CreateNewFile(name)) {
      path = name;
      break;
    }
  }
  // Only a name this run has just created is opened (and so emptied): with
  // every name of the second taken, the run logs nowhere.
  Sink* sink = nullptr;
  if (!path.empty()) {
    FileSink* file = new FileSink(path);
    // One more try is made when the reserved file does not open. If that fails too, path is
    // cleared, so a caller sees "" whenever the run ends up with a NullSink.
    if (!file->IsOpen()) {
      delete file;
      file = new FileSink(path);
    }
    if (file->IsOpen()) {
      sink = file;
    } else {
      delete file;
      path.clear();
    }
  }
  if (!sink) sink = new NullSink();
  // Started before it is added, since other threads may dispatch to it as soon as it is in the
  // list.
  sink->Start();
  Core::Instance()->AddSink(sink);
  return path;
}

void RemoveOldLogFilesAt(const std::string& folder, const std::vector<std::string>& prefixes,
                         int64_t now) {
  try {
    const std::wstring pattern = Wide(JoinPath(folder, "*"));
    if (pattern.empty()) return;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;

    std::vector<std::string> doomed;
    std::map<size_t, std::vector<std::pair<int64_t, std::string>>> candidates;
    do {
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      const std::string name = Korvath::System::ToUtf8(data.cFileName);
      if (name.empty() || !EndsWithNoCase(name, ".log")) continue;
      // The first matching prefix claims the file, so a name that fits two prefixes counts towards
      // one group only.
      size_t prefix = 0;
      while (prefix < prefixes.size() && !StartsWithNoCase(name, prefixes[prefix])) ++prefix;
      if (prefix == prefixes.size()) continue;
      const int64_t ticks = (static_cast<int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                            data.ftLastWriteTime.dwLowDateTime;
      // Whole seconds since 1970, in 100 ns units.
      const int64_t written = (ticks - kUnixEpochFileTime) / 10000000 * 10000000;
      // Strictly older: a file of exactly 14 days stays. Aged files never enter candidates, so
      // they take none of the 15 places.
      if (written < now - kMaxAge)
        doomed.push_back(name);
      else
        candidates[prefix].emplace_back(written, name);
    } while (FindNextFileW(find, &data));
    FindClose(find);

    for (auto& group : candidates) {
      auto& files = group.second;
      if (files.size() <= kKeepPerPrefix) continue;
      // Oldest first, ties by name, so the surplus is at the front: with 16 files only i = 0 meets
      // 0 + 15 < 16.
      std::sort(files.begin(), files.end());
      for (size_t i = 0; i + kKeepPerPrefix < files.size(); ++i) doomed.push_back(files[i].second);
    }
    for (const std::string& name : doomed) {
      // Logged before the attempt, so the line appears even when DeleteFileW fails and the file
      // stays.
      ZORV_LOG(kMain, kDebug) << "Removing old/extra log file: " << name;
      const std::wstring path = Wide(JoinPath(folder, name));
      if (!path.empty()) DeleteFileW(path.c_str());
    }
  } catch (...) {
    // Pruning never fails the run.
  }
}

}  // namespace detail

void AddFileSink(const std::string& folder, const std::string& fileName) {
  Korvath::Time::Calendar now = {};
  Korvath::Time::ToCalendar(Korvath::Time::Now(), &now);
  detail::AddFileSinkAt(folder, fileName, now);
}

void RemoveOldLogFiles(const std::string& folder, const std::vector<std::string>& prefixes) {
  const int64_t ticks = static_cast<int64_t>(Korvath::Time::ToFileTime(Korvath::Time::Now()));
  detail::RemoveOldLogFilesAt(folder, prefixes, ticks - kUnixEpochFileTime);
}

bool IsFileLoggingActive() { return g_fileLoggingActive; }

}  // namespace log
}  // namespace zorv
