// Printf-style appends to named log files, by channel. A caller names a
// channel (an index into the channel table) and a log file name relative to
// the channel's folder; the file is opened on first use (appending, with a
// header the first time the run opens it), each line gets the UTC time of
// day in front, up to 16 files stay open, and the "Korvath Log Thread"
// closes idle ones. One lock serialises writes, sweeps and shutdown.
//
//   Korvath::Log::Printf(0, "Logs/repair-on-demand.log", "fixed %s\n", name);
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include <stdio.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/base/win32.h"
#include "core/lock/lock.h"
#include "core/time/time.h"

namespace Korvath {
namespace Thread {
struct ThreadRecord;
}

namespace Log {

// Produces a header as a heap text (freed with free); null for none.
using HeaderFunction = char* (*)(Time::Timestamp startTime);

// One entry of the channel table. A 0 or null field takes channel 0's value.
struct ChannelConfig {
  const char* mode;            // fopen notation; not owned
  HeaderFunction startHeader;  // written when the run first opens a file
  HeaderFunction dayHeader;    // written when a reopened file did not exist
  uint8_t disabled;            // lines of the channel are dropped
  uint8_t noTime;              // lines get no time prefix
  uint32_t maxOpenTime;        // ms; a file open longer is closed by a sweep
  uint32_t idleTime;           // ms; a file not written for longer is closed
  char* folder;                // owned copy, '/' separators
};

constexpr int kFileSlots = 16;
constexpr size_t kPathSize = 1024;
// Longest path BuildLogPath makes; a longer one is not built.
constexpr size_t kMaxPathLength = 1004;
constexpr size_t kHeaderSize = 4096;
constexpr uint32_t kSweepInterval = 5000;  // ms between sweeps
constexpr uint32_t kThreadPause = 100;     // ms the log thread waits per pass
constexpr uint32_t kShutdownWait = 5000;   // ms shutdown waits for the thread

// One open (or once open) log file.
struct FileSlot {
  std::string name;  // the caller's log name; empty: free slot
  std::string path;
  FILE* file = nullptr;
  int channel = 0;
  uint32_t openedAt = 0;  // ms, MonotonicMilliseconds
  uint32_t lastWrite = 0;
  bool startHeaderWritten = false;
};

// The facility. The process has one behind the free functions below; tests
// make their own. Not copyable.
class Facility {
 public:
  Facility();
  ~Facility();  // shuts down
  Facility(const Facility&) = delete;
  Facility& operator=(const Facility&) = delete;

  // Starts the facility on first use, enters the lock and makes the channel
  // table cover `channel`. False once shut down (the lock is then not held)
  // or for a negative channel.
  bool Lock(int channel);
  void Unlock();
  // Neither the channel nor channel 0 is disabled. Caller holds the lock.
  bool IsChannelEnabled(int channel) const;
  // Writes one entry; the caller holds the lock.
  void VPrintf(int channel, const char* logName, const char* format, va_list args);
  void Printf(int channel, const char* logName, const char* format, ...);
  // Closes files open longer than their channel's maximum open time or idle
  // longer than its idle time. Caller holds the lock.
  void CloseIdleFiles();
  // Stops the log thread (waiting at most kShutdownWait), closes every file
  // and frees the tables. Every later call does nothing. The lock itself
  // stays, so that a writer that was waiting for it finds the facility shut.
  void Shutdown();

  // For tests and the log thread; caller holds the lock.
  const FileSlot& Slot(int index) const { return slots_[index]; }
  ChannelConfig* Channel(int channel);
  Time::Timestamp StartTime() const { return startTime_; }
  bool IsThreadRunning() const;

 private:
  static void StartOnce(void* self);
  static uint32_t ThreadMain(void* self);
  void Start();
  void EnsureChannels(int channel);
  int FindFileSlot(const char* logName);
  FileSlot* OpenLogFile(int channel, const char* logName);
  const ChannelConfig& Effective(int channel, ChannelConfig* out) const;

  Lock::OnceFlag once_;
  std::atomic<int32_t> state_{0};  // 0 not started, 1 running, -1 shut down
  CRITICAL_SECTION section_;
  Lock::Event wake_;
  Thread::ThreadRecord* thread_ = nullptr;
  Time::Timestamp startTime_ = 0;
  uint32_t lastSweep_ = 0;
  std::vector<ChannelConfig> channels_;
  FileSlot slots_[kFileSlots];
};

// Builds the full path of `logName` into `buffer` (kPathSize bytes) with '\'
// separators, from channel 0's folder `f0` and the channel's folder `fc`
// (null for channel 0 or none), creating the folder of the file. "%T" and
// "%Y" in the base name become the start time's date and time; "%%" is "%";
// any other "%" and its character are dropped. False when the path would be
// longer than kMaxPathLength (it is never cut) or the name is empty.
bool BuildLogPath(const char* logName, const char* f0, const char* fc, Time::Timestamp startTime,
                  char* buffer, size_t size, bool createFolder = true);

// The standard headers (heap texts, free them with free).
char* MakeStartHeader(Time::Timestamp startTime);
char* MakeDayHeader(Time::Timestamp startTime);

// The process's facility, created once on first use.
Facility& GlobalFacility();

// The same operations on the process's facility.
void Printf(int channel, const char* logName, const char* format, ...);
bool Lock(int channel);
void Unlock();
bool IsChannelEnabled(int channel);
void VPrintf(int channel, const char* logName, const char* format, va_list args);
// The shutdown callback of the "Korvath::Log" module.
void ShutdownModule();

}  // namespace Log
}  // namespace Korvath
