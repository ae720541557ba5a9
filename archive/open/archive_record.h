// Open archives: the 64-bit archive handle, the process's table of 256
// archive slots, the archive record with its counted references, and the
// library's settings.
//
// The slot table is shared by all threads without a lock: claims,
// references and closes are atomic operations on each slot's reference
// count and closed word. Each record has its own lock for its tables.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "archive/base/file_handle.h"
#include "archive/format/het_bet.h"
#include "archive/format/tvk_records.h"
#include "archive/format/table_load.h"
#include "archive/format/tvk_tables.h"
#include "archive/open/known_names.h"
#include "core/base/win32.h"

namespace System_TFile {

// Bits 0-7 slot, 8-39 sequence number, 40-47 zero, 48-63 priority; 0 is
// none. Larger handles are searched first.
using HTARCHIVE = uint64_t;

constexpr uint32_t kArchiveSlots = 256;
constexpr uint32_t kMaxPriority = 0xFFFF;
constexpr int32_t kSlotBusy = static_cast<int32_t>(0xDEAD8000);
constexpr size_t kArchivePathSize = 260;

// Open flags (the flags word of the opens, kept as the archive flags).
enum ArchiveOpenFlag : uint32_t {
  ARCHIVE_HEADER_AT_START = 0x08,
  ARCHIVE_WRITABLE = 0x10,
  ARCHIVE_LAST_IN_FILE = 0x20,
  ARCHIVE_USE_HET_BET = 0x400,
  ARCHIVE_LOAD_TABLES = 0x800,
  ARCHIVE_KEEP_FILE_SIZE = 0x4000,
  ARCHIVE_SHARE_WRITE = 0x8000,
  ARCHIVE_DELETE_WITHOUT_WRITE = 0x10000,
  ARCHIVE_STREAMED = 0x20000,
};

// Error codes of the open, close and handle paths (source 4).
constexpr uint32_t kErrorNotFound = 2;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorOpenFailed = 2012;
constexpr uint32_t kErrorOutOfHandles = 2201;
constexpr uint32_t kErrorFileInvalid = 1006;

struct Config {
  char baseFolder[kArchivePathSize];
  char debugLogPath[kArchivePathSize];
  uint32_t repairHandlerMode;
  uint8_t skipAttributes;
  uint8_t streamingActive;
  uint8_t noRepair;
};

struct ArchiveRecord {
  CRITICAL_SECTION lock;  // first, so that the record's address is the lock's
  HTARCHIVE handle;
  uint32_t priority;
  uint32_t sequence;
  HTFILE file;       // null for a directory archive
  HTARCHIVE parent;  // views
  TvkHeader header;
  uint64_t archiveBase;  // host offsets
  uint64_t archiveEnd;
  uint64_t userDataPosition;
  uint32_t userDataSize;
  uint32_t sectorSize;
  uint32_t flags;
  uint8_t tablesCompressed;
  uint8_t setFileSize;
  uint64_t highestWrittenEnd;
  char path[kArchivePathSize];
  char prefix[kArchivePathSize];
  ArchiveTables tables;  // HET and BET, or the classic tables
  uint8_t tablesInitialised;
  uint8_t tablesLoaded;  // the load of tablesInitialised succeeded
  uint16_t locale;
  uint8_t platform;
  bool (*closeCallback)(ArchiveRecord* record);
  // The writer's space manager (archive/write/space_manager.h), guarded by
  // spaceLock: the end of used space (UINT64_MAX until started), room
  // promised to created members not yet placed, and the free regions by
  // data size, each naming the block entry that holds it.
  uint64_t usedEnd;
  uint64_t reservedTotal;
  std::multimap<uint64_t, uint32_t> freeMap;
  uint8_t spaceStarted;
  CRITICAL_SECTION spaceLock;
  // The write lock: held by one writer from its first append to the end
  // of used space until its member's table is finished.
  std::mutex writeMutex;
  std::condition_variable writeReleased;
  const void* writeHolder;
  DWORD writeHolderThread;
  std::atomic<int32_t> openCount;
  KnownNames knownNames;  // the listfile and the list of known names

  // A new record (priority, next sequence number), or null when the heap
  // cannot give it.
  static ArchiveRecord* New(uint32_t priority);
  // Destroys a record that holds no slot (a failed claim); null ignored.
  static void Destroy(ArchiveRecord* record);
  // Drops one slot reference; the last one tears the archive down. The
  // result is false when the close callback or a view's parent release
  // failed.
  static bool Release(ArchiveRecord* record);
};

// The record behind a handle. Handle 0 gives null without an error; a
// handle whose slot holds another handle, or (with `takeReference`) a slot
// being claimed or torn down, records error 6 and gives null. With
// `takeReference` the caller owns one reference (ArchiveRecord::Release).
ArchiveRecord* GetArchivePtr(bool takeReference, HTARCHIVE handle);

// A scoped reference to a record, optionally holding its lock.
class ArchiveRef {
 public:
  ArchiveRef() = default;
  explicit ArchiveRef(HTARCHIVE handle, bool locked = false);
  ~ArchiveRef();
  ArchiveRef(const ArchiveRef&) = delete;
  ArchiveRef& operator=(const ArchiveRef&) = delete;
  // Releases the old record and references the new one, entering its lock
  // when the old lock was held.
  bool Retarget(HTARCHIVE handle);
  ArchiveRecord* get() const { return record_; }
  ArchiveRecord* operator->() const { return record_; }
  explicit operator bool() const { return record_ != nullptr; }

 private:
  ArchiveRecord* record_ = nullptr;
  bool locked_ = false;
};

// Claims a free slot for `record` and makes its handle. False after 256
// failed tries (the record is then untouched).
bool ClaimSlot(ArchiveRecord* record);

// Sets the sign bit of the handle's closed word; false when it was set
// already (the handle was closed before).
bool MarkSlotClosed(HTARCHIVE handle);

// The settings and their lock; writers hold the lock.
Config& GetConfig();
CRITICAL_SECTION* GetConfigLock();

// The record's raw chunk size (0: no MD5 tables).
inline uint32_t RawChunkSize(const ArchiveRecord* record) { return record->header.rawChunkSize; }

// Handles of the archives in the slot table, any order; at most `capacity`.
uint32_t ListOpenArchives(HTARCHIVE* handles, uint32_t capacity);

// The number of slots in use; for tests.
uint32_t ArchiveSlotsInUse();

}  // namespace System_TFile

namespace Korvath {
namespace Tavrak {
// Module shutdown: deletes the global state's locks.
void ShutdownModule();
}  // namespace Tavrak
}  // namespace Korvath
