// The run's log file and the pruning of the files of earlier runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/log/log.h"
#include "core/time/time.h"

namespace zorv {
namespace log {

// Creates the run's log file in `folder` (UTF-8), named `fileName` with the
// run's UTC start stamp inserted before its last ".", and attaches it to the
// core. A name already taken (another run in the same second) gets "-2",
// "-3", ... "-100" after the stamp instead of being emptied; when all are
// taken, or the file cannot be created, the run logs nowhere and nothing is
// reported.
void AddFileSink(const std::string& folder, const std::string& fileName);

// Deletes the ".log" files of `folder` that begin with one of `prefixes`
// (both ignoring case) and were last written more than 14 days ago, and of
// the rest all but the 15 newest per prefix. Swallows every failure.
void RemoveOldLogFiles(const std::string& folder, const std::vector<std::string>& prefixes);

// Whether AddFileSink was called; shutdown stops the core only then.
bool IsFileLoggingActive();

namespace detail {
// The path of folder + name with "-" + the stamp of `time` inserted before
// the last "." of the joined text (appended when there is none).
std::string StampedLogPath(const std::string& folder, const std::string& fileName,
                           const Korvath::Time::Calendar& time);
// AddFileSink at a given time; returns the path it created ("" when none).
std::string AddFileSinkAt(const std::string& folder, const std::string& fileName,
                          const Korvath::Time::Calendar& time);
// RemoveOldLogFiles with `now` in 100-nanosecond units since 1970.
void RemoveOldLogFilesAt(const std::string& folder, const std::vector<std::string>& prefixes,
                         int64_t now);
}  // namespace detail

}  // namespace log
}  // namespace zorv
