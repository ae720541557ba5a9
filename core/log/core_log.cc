/*
 * Writes formatted log lines to files chosen by channel and log name. Printing takes the
 * facility's lock, which starts the facility on first use, finds or opens a file slot, writes a
 * header where one is due and then the line. A background thread closes files that have been open
 * or idle too long, and the next write opens them again. state_ governs the life cycle: Start
 * moves it from 0 to 1 and Shutdown sets it to -1 for good. Channels, slots and open files are
 * shared state used under the lock.
 */
#include "core/log/core_log.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "core/file/file.h"
#include "core/string/utf.h"
#include "core/process/process.h"
#include "core/system/system_info.h"
#include "core/thread/thread.h"
#include "core/util/module_registry.h"

namespace Korvath {
namespace Log {

namespace {

constexpr int kThreadStackSize = 64 * 1024;
const char kDashes[] = "#-----------------------------------------------------------";

// Cut to 32 bits, so the value wraps. Callers compare differences only, and unsigned subtraction
// survives one wrap: 0x10 - 0xFFFFFFF0 is 0x20, or 32 ms.
uint32_t NowMs() { return static_cast<uint32_t>(Time::MonotonicMilliseconds()); }

Time::Calendar CalendarOf(Time::Timestamp stamp) {
  Time::Calendar c = {};
  if (!Time::ToCalendar(stamp, &c)) c = {};
  return c;
}

// The copy belongs to the caller and must be released with free. Null means null input or no
// memory.
char* CopyText(const char* text) {
  if (!text) return nullptr;
  const size_t n = strlen(text) + 1;
  char* copy = static_cast<char*>(malloc(n));
  if (copy) memcpy(copy, text, n);
  return copy;
}

// The header with `dateLine` between the dash lines and the computer name.
char* MakeHeader(const char* dateLine) {
  char* text = static_cast<char*>(malloc(kHeaderSize));
  if (!text) return nullptr;
  char computer[256];
  System::GetComputerName(computer);
  snprintf(text, kHeaderSize, "\n%s\n%s\n# system: %s\n%s\n", kDashes, dateLine, computer, kDashes);
  text[kHeaderSize - 1] = '\0';
  return text;
}

}  // namespace

char* MakeStartHeader(Time::Timestamp startTime) {
  const Time::Calendar c = CalendarOf(startTime);
  char line[128];
  // Dividing nanoseconds by 100000 leaves four digits of the second: 123456789 prints as .1234.
  snprintf(line, sizeof(line), "# System started at %04d-%02d-%02d %02d:%02d:%02d.%04d", c.year,
           c.month, c.day, c.hour, c.minute, c.second, c.nanoseconds / 100000);
  return MakeHeader(line);
}

// The argument is ignored and the date is the current one, since this header can be written long
// after the start.
char* MakeDayHeader(Time::Timestamp) {
  const Time::Calendar c = CalendarOf(Time::Now());
  char line[64];
  snprintf(line, sizeof(line), "# %04d-%02d-%02d", c.year, c.month, c.day);
  return MakeHeader(line);
}

// Builds the full path for a log name. Folder choice comes first, then folder creation, then
// expansion of the % fields in the file name. On failure after the first check the buffer holds an
// empty string.
bool BuildLogPath(const char* logName, const char* f0, const char* fc, Time::Timestamp startTime,
                  char* buffer, size_t size, bool createFolder) {
  if (!buffer || size == 0) return false;
  buffer[0] = '\0';
  if (!logName || !*logName) return false;
  // The longest path allowed without its terminator, so the final copy with the terminator fits
  // the buffer.
  const size_t limit = size - 1 < kMaxPathLength ? size - 1 : kMaxPathLength;

  std::string name(logName);
  for (char& ch : name)
    if (ch == '\\') ch = '/';
  const size_t split = name.rfind('/');
  const bool hasFolder = split != std::string::npos;
  // The folder part keeps its slash: "net/in.log" splits into "net/" and "in.log".
  const std::string folder = hasFolder ? name.substr(0, split + 1) : std::string();
  const std::string base = hasFolder ? name.substr(split + 1) : name;

  const bool f0Set = f0 && *f0;
  const bool fcSet = fc && *fc;
  std::string prefix;
  // An absolute folder in the log name overrides both settings. With only one of f0 and fc set,
  // that one is used. With both, a relative fc is placed under an absolute f0 ("C:/app" and "net"
  // give "C:/app/net"); in the other cases fc replaces f0.
  if (hasFolder && File::IsAbsolutePath(folder.c_str())) {
    // no prefix
  } else if (f0Set) {
    if (!fcSet) {
      prefix = f0;
    } else if (!File::IsAbsolutePath(f0) || File::IsAbsolutePath(fc)) {
      prefix = fc;
    } else {
      prefix = f0;
      if (prefix.back() != '/' && prefix.back() != '\\') prefix += '/';
      prefix += fc;
    }
  } else if (fcSet) {
    prefix = fc;
  }
  // Folders may come without their closing separator.
  if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\') prefix += '/';

  std::string path = prefix + folder;
  // Checked before the folder is created, so a folder part that is too long leaves nothing on
  // disk.
  if (path.size() > limit) return false;
  if (createFolder && !path.empty()) File::CreateDirectory(path.c_str(), true);

  const Time::Calendar c = CalendarOf(startTime);
  char expanded[32];
  // Only the file name is expanded; a % in a folder is kept as it is. For 7 March 2025, 14:05:09,
  // %T gives 250307-140509 and %Y gives 250307. %% gives one %, and any other letter is dropped
  // together with its %.
  for (size_t i = 0; i < base.size(); ++i) {
    if (base[i] != '%') {
      path += base[i];
      continue;
    }
    if (i + 1 >= base.size()) break;  // a lone '%' at the end
    const char what = base[++i];
    if (what == '%') {
      path += '%';
    } else if (what == 'T') {
      snprintf(expanded, sizeof(expanded), "%02d%02d%02d-%02d%02d%02d", c.year % 100, c.month,
               c.day, c.hour, c.minute, c.second);
      path += expanded;
    } else if (what == 'Y') {
      snprintf(expanded, sizeof(expanded), "%02d%02d%02d", c.year % 100, c.month, c.day);
      path += expanded;
    }
  }
  // Expansion can lengthen the name, as %T turns 2 characters into 13, so the limit is tested
  // again.
  if (path.size() > limit) return false;
  for (char& ch : path)
    if (ch == '/') ch = '\\';
  memcpy(buffer, path.c_str(), path.size() + 1);
  return true;
}

Facility::Facility() { InitializeCriticalSection(&section_); }

Facility::~Facility() {
  // Must run before the section is deleted, because Shutdown may enter it.
  Shutdown();
  DeleteCriticalSection(&section_);
}

void Facility::StartOnce(void* self) { static_cast<Facility*>(self)->Start(); }

void Facility::Start() {
  startTime_ = Time::Now();
  lastSweep_ = NowMs();
  EnterCriticalSection(&section_);
  // The channels are set up before state_ becomes 1, since that value tells others the facility is
  // ready.
  EnsureChannels(0);
  LeaveCriticalSection(&section_);
  int32_t expected = 0;
  if (!state_.compare_exchange_strong(expected, 1)) return;  // shut down first
  // The event and the running state must both be in place before the thread starts: ThreadMain
  // waits on the event and leaves at once if state_ is not 1.
  wake_.Create();
  if (!Thread::CreateThread(&Facility::ThreadMain, this, &thread_, "Korvath Log Thread",
                            kThreadStackSize))
    thread_ = nullptr;  // files are then closed only at shutdown
}

// Returns true with the section held, and the caller must then call Unlock. On false nothing is
// held and Unlock must not be called.
bool Facility::Lock(int channel) {
  if (state_.load() < 0 || channel < 0) return false;
  // Lock:: still names the namespace inside this method, because lookup before :: ignores
  // functions.
  Lock::CallOnce(&once_, &Facility::StartOnce, this);
  EnterCriticalSection(&section_);
  // Shutdown may have happened while this thread waited for the lock.
  if (state_.load() != 1) {
    LeaveCriticalSection(&section_);
    return false;
  }
  // May grow the vector, so references to channel entries taken before this call can be invalid
  // afterwards.
  EnsureChannels(channel);
  return true;
}

void Facility::Unlock() { LeaveCriticalSection(&section_); }

void Facility::EnsureChannels(int channel) {
  // At least six entries exist: channels 0 to 5 give 6, and channel 9 gives 10.
  const size_t needed = channel < 5 ? 6 : static_cast<size_t>(channel) + 1;
  if (!channels_.empty()) {
    if (channels_.size() < needed) channels_.resize(needed, ChannelConfig{});
    return;
  }
  channels_.assign(needed, ChannelConfig{});
  ChannelConfig& zero = channels_[0];
  zero.mode = "a";
  zero.startHeader = &MakeStartHeader;
  zero.dayHeader = &MakeDayHeader;
  zero.maxOpenTime = 30000;
  zero.idleTime = 15000;
  char folder[kPathSize];
  if (Process::GetModuleDirectory(folder, sizeof(folder))) {
    for (char* p = folder; *p; ++p)
      if (*p == '\\') *p = '/';
    zero.folder = CopyText(folder);
  }
  for (int i = 1; i <= 4; ++i) {
    channels_[i] = zero;
    // The struct copy above shares channel 0's folder pointer. Each channel needs its own
    // allocation, because Shutdown frees every folder separately.
    channels_[i].folder = CopyText(zero.folder);
  }
  // With a limit of 1 ms, files of channels 1 and 2 are closed by practically any sweep that finds
  // them open.
  channels_[1].maxOpenTime = 1;
  channels_[2].maxOpenTime = 1;
  channels_[3].disabled = 1;
}

// The pointer leads into channels_, so it holds only until the vector grows or is cleared; use it
// under the lock.
ChannelConfig* Facility::Channel(int channel) {
  if (channel < 0 || static_cast<size_t>(channel) >= channels_.size()) return nullptr;
  return &channels_[channel];
}

// Fills each unset (null or zero) field from channel 0. A channel therefore cannot use 0 to
// override a nonzero setting there. The folder and mode pointers are borrowed and must not be
// freed, and the index must already be in range.
const ChannelConfig& Facility::Effective(int channel, ChannelConfig* out) const {
  const ChannelConfig& zero = channels_[0];
  *out = channels_[channel];
  if (!out->mode) out->mode = zero.mode;
  if (!out->startHeader) out->startHeader = zero.startHeader;
  if (!out->dayHeader) out->dayHeader = zero.dayHeader;
  if (!out->disabled) out->disabled = zero.disabled;
  if (!out->noTime) out->noTime = zero.noTime;
  if (!out->maxOpenTime) out->maxOpenTime = zero.maxOpenTime;
  if (!out->idleTime) out->idleTime = zero.idleTime;
  if (!out->folder) out->folder = zero.folder;
  return *out;
}

bool Facility::IsChannelEnabled(int channel) const {
  if (channel < 0 || static_cast<size_t>(channel) >= channels_.size()) return false;
  return !channels_[channel].disabled && !channels_[0].disabled;
}

// Prefers the slot that already has this name, then an empty one, then the closed slot unused for
// longest. Only when all slots have open files is the least recently written one closed and
// reused.
int Facility::FindFileSlot(const char* logName) {
  for (int i = 0; i < kFileSlots; ++i)
    if (!slots_[i].name.empty() && slots_[i].name == logName) return i;
  for (int i = 0; i < kFileSlots; ++i)
    if (slots_[i].name.empty()) return i;
  const uint32_t now = NowMs();
  int closed = -1, open = -1;
  uint32_t closedAge = 0, openAge = 0;
  for (int i = 0; i < kFileSlots; ++i) {
    const uint32_t age = now - slots_[i].lastWrite;
    if (!slots_[i].file) {
      if (closed < 0 || age > closedAge) closed = i, closedAge = age;
    } else if (open < 0 || age > openAge) {
      open = i, openAge = age;
    }
  }
  if (closed >= 0) return closed;
  fclose(slots_[open].file);
  slots_[open].file = nullptr;
  return open;
}

FileSlot* Facility::OpenLogFile(int channel, const char* logName) {
  FileSlot& slot = slots_[FindFileSlot(logName)];
  if (slot.file) return &slot;

  ChannelConfig config;
  Effective(channel, &config);
  const char* f0 = channels_[0].folder;
  // Channel 0's folder is already passed as f0, so passing it again as fc would join a relative
  // folder to nothing new; null avoids the second copy.
  const char* fc = channel != 0 ? config.folder : nullptr;
  char path[kPathSize];
  // The % fields use the start time, not the current one, so a file closed by a sweep is reopened
  // under the same path.
  if (!BuildLogPath(logName, f0, fc, startTime_, path, sizeof(path))) return nullptr;
  // The name is stored before the file is opened, so after a failed open the next write finds this
  // slot again and retries.
  slot.name = logName;
  slot.path = path;
  slot.channel = channel;
  slot.openedAt = slot.lastWrite = NowMs();

  wchar_t widePath[kPathSize];
  wchar_t wideMode[16];
  if (String::Utf8ToUtf16(widePath, kPathSize, path) != String::UTF_DONE) return nullptr;
  if (!config.mode || String::Utf8ToUtf16(wideMode, 16, config.mode) != String::UTF_DONE)
    return nullptr;
  // Whether the file existed is noted for appending modes only; any other
  // mode starts the file afresh, so it counts as new.
  bool existed = false;
  if (config.mode[0] == 'a') {
    // Has to happen before the real open, because an appending mode creates a missing file.
    if (FILE* probe = _wfopen(widePath, L"r")) {
      existed = true;
      fclose(probe);
    }
  }
  slot.file = _wfopen(widePath, wideMode);
  if (!slot.file) return nullptr;

  HeaderFunction header = nullptr;
  // The slot's first successful open gets the start header. Later opens get the day header only if
  // the file is new, so appending to a file that was closed while idle adds none.
  if (!slot.startHeaderWritten) {
    header = config.startHeader;
    slot.startHeaderWritten = true;
  } else if (!existed) {
    header = config.dayHeader;
  }
  if (header) {
    if (char* text = header(startTime_)) {
      // Printed through "%s" so that a % in the header text is not taken as a format.
      fprintf(slot.file, "%s", text);
      free(text);
    }
  }
  return &slot;
}

// The caller must hold the lock, since slots and channels are used here without taking it.
void Facility::VPrintf(int channel, const char* logName, const char* format, va_list args) {
  if (state_.load() != 1 || !logName || !format) return;
  // Channel 4 is dropped before a slot is looked up, so it never opens a file.
  if (channel == 4) return;
  if (channel < 0 || static_cast<size_t>(channel) >= channels_.size()) return;
  FileSlot* slot = OpenLogFile(channel, logName);
  if (!slot) return;
  ChannelConfig config;
  Effective(channel, &config);
  if (!config.noTime) {
    const Time::Calendar c = CalendarOf(Time::Now());
    fprintf(slot->file, "%02d:%02d:%02d.%04d ", c.hour, c.minute, c.second, c.nanoseconds / 100000);
  }
  vfprintf(slot->file, format, args);
  // Restarts the idle time, but not the open time, which counts from openedAt.
  slot->lastWrite = NowMs();
}

void Facility::Printf(int channel, const char* logName, const char* format, ...) {
  if (!Lock(channel)) return;
  if (IsChannelEnabled(channel)) {
    va_list args;
    va_start(args, format);
    VPrintf(channel, logName, format, args);
    va_end(args);
  }
  Unlock();
}

// Needs the lock held. A closed slot keeps its name and path, so the next write with that name
// reopens the file.
void Facility::CloseIdleFiles() {
  const uint32_t now = NowMs();
  for (FileSlot& slot : slots_) {
    if (!slot.file) continue;
    ChannelConfig config;
    if (static_cast<size_t>(slot.channel) < channels_.size()) {
      Effective(slot.channel, &config);
    } else {
      config = channels_[0];
    }
    // Either limit is enough: with channel 0's defaults a file closes once open for more than 30
    // seconds, even if busy, or unwritten for more than 15.
    if (now - slot.openedAt > config.maxOpenTime || now - slot.lastWrite > config.idleTime) {
      fclose(slot.file);
      slot.file = nullptr;
    }
  }
}

uint32_t Facility::ThreadMain(void* self) {
  Facility* facility = static_cast<Facility*>(self);
  while (facility->state_.load() == 1) {
    Lock::Event::Wait(&facility->wake_, kThreadPause);
    // Checked again because Shutdown sets state_ before signalling the event, and the wait may
    // have ended for that reason.
    if (facility->state_.load() != 1) break;
    const uint32_t now = NowMs();
    if (now - facility->lastSweep_ <= kSweepInterval) continue;
    // Fails once the facility is shut down, which ends the thread without touching the slots.
    if (!facility->Lock(0)) break;
    facility->CloseIdleFiles();
    facility->lastSweep_ = now;
    facility->Unlock();
  }
  return 0;
}

bool Facility::IsThreadRunning() const { return Thread::IsRunning(thread_); }

void Facility::Shutdown() {
  // The exchange lets one caller alone do the cleanup. A facility that was never started has state
  // 0 and returns here too, but the stored -1 keeps it from starting later.
  if (state_.exchange(-1) != 1) return;
  wake_.Signal();
  if (thread_) {
    // The thread wakes at once; the bound covers a writer holding the lock.
    Thread::WaitForThread(thread_, kShutdownWait);
    Thread::ReleaseThread(thread_);
    thread_ = nullptr;
  }
  // Taken only after the wait, because the thread may need this section to finish a sweep, and
  // holding it would stall both until the time-out.
  EnterCriticalSection(&section_);
  for (FileSlot& slot : slots_) {
    if (slot.file) fclose(slot.file);
    slot = FileSlot();
  }
  for (ChannelConfig& channel : channels_) free(channel.folder);
  channels_.clear();
  channels_.shrink_to_fit();
  LeaveCriticalSection(&section_);
}

namespace {

Lock::OnceFlag g_once;
alignas(Facility) unsigned char g_storage[sizeof(Facility)];
// Stays null until the first use, which lets ShutdownModule tell whether there is anything to shut
// down.
std::atomic<Facility*> g_facility{nullptr};

// The process's facility is never destroyed: its lock must outlive any
// writer that still waits for it during the process's end.
void CreateGlobal(void*) { g_facility.store(new (g_storage) Facility()); }

Using::ModuleDeclaration g_declaration("Korvath::Log", &ShutdownModule, {"Korvath::Time"});
Using::ModuleUse g_use("Korvath::Log");

}  // namespace

Facility& GlobalFacility() {
  Lock::CallOnce(&g_once, &CreateGlobal, nullptr);
  return *g_facility.load();
}

// Repeats the steps of Facility::Printf because a variadic function cannot pass its arguments on
// to another; only the va_list can be handed over.
void Printf(int channel, const char* logName, const char* format, ...) {
  Facility& facility = GlobalFacility();
  if (!facility.Lock(channel)) return;
  if (facility.IsChannelEnabled(channel)) {
    va_list args;
    va_start(args, format);
    facility.VPrintf(channel, logName, format, args);
    va_end(args);
  }
  facility.Unlock();
}

// These wrappers let a caller write several lines as one unit: Lock, then IsChannelEnabled and
// VPrintf as needed, then Unlock, provided Lock returned true.
bool Lock(int channel) { return GlobalFacility().Lock(channel); }
void Unlock() { GlobalFacility().Unlock(); }
bool IsChannelEnabled(int channel) { return GlobalFacility().IsChannelEnabled(channel); }
void VPrintf(int channel, const char* logName, const char* format, va_list args) {
  GlobalFacility().VPrintf(channel, logName, format, args);
}

void ShutdownModule() {
  // Reads the pointer directly instead of calling GlobalFacility, which would create a facility
  // just to shut it down.
  if (Facility* facility = g_facility.load()) facility->Shutdown();
}

}  // namespace Log
}  // namespace Korvath
