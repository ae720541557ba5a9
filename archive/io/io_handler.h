// The handlers of the archive-member layer: each turns a member's stored
// bytes into the member's byte stream. IOHandler reads its source at a base
// offset; TavrakReadHandler serves members stored raw; SectorReadHandler
// decodes members cut into sectors (or one compressed unit), checking every
// table entry against the member's sizes before any byte reaches a caller.
//
// A handler belongs to one stream record; reads of one record need outside
// serialisation (the lock layer), except the table initialisation, which
// takes the handler's own lock.
#pragma once

#include <cstdint>

#include "archive/base/array_buffer.h"
#include "archive/io/io_stream.h"

namespace System_Tavrak {

class IOHandler {
 public:
  // `source` is the stream below (the archive file's), `base` the member's
  // offset in it.
  IOHandler(IOStreamRecord* record, IOStreamRecord* source, uint64_t base);
  virtual ~IOHandler();
  IOHandler(const IOHandler&) = delete;
  IOHandler& operator=(const IOHandler&) = delete;

  virtual bool ReadData(void* buffer, uint64_t offset, uint32_t* count);
  // The first read: sets the record's read entry to ReadData, then reads.
  virtual bool InitializeAndRead(void* buffer, uint64_t offset, uint32_t* count);
  virtual bool GetPhysicalAddressSpan(uint64_t* offset, uint32_t* count, bool allowInit);
  virtual bool WriteData(const void* buffer, uint64_t offset, uint32_t* count);
  virtual bool Finish() { return true; }
  virtual uint32_t ClipRange(uint32_t count, const IOStreamRecord* record, uint64_t offset);
  virtual void ReloadBase();
  virtual bool PrepareGrow() { return true; }
  virtual void SetExpectedSize(uint64_t) {}
  // The layer's flush. Writers keep an unfinished member open (their close
  // finishes it); every other handler finishes.
  virtual bool Flush() { return Finish(); }

  // The stream the stored bytes are read from.
  IOStreamRecord* source() const { return source_.record(); }
  // Reads and writes go to `source` from now on (the MD5 view).
  void SetSource(IOStreamRecord* source) { source_.Reset(source); }
  // Lets go of the source; false when that closed it and the close failed
  // (an MD5 view whose table could not be written).
  bool ReleaseSource() { return source_.Release(); }

  // Read entries for the record's readFunction.
  static bool ReadEntryInitialize(IOHandler* h, void* buffer, uint64_t offset, uint32_t* count);
  static bool ReadEntryData(IOHandler* h, void* buffer, uint64_t offset, uint32_t* count);
  static bool WriteEntryData(IOHandler* h, const void* buffer, uint64_t offset, uint32_t* count);

 protected:
  // Reads exactly `count` stored bytes at `offset` past the base.
  bool ReadSource(void* buffer, uint64_t offset, uint32_t count);

  IOStreamRecord* record_;
  HTFILERecord source_;
  uint64_t base_;
};

class TavrakReadHandler : public IOHandler {
 public:
  using IOHandler::IOHandler;
  bool ReadData(void* buffer, uint64_t offset, uint32_t* count) override;
  bool WriteData(const void*, uint64_t, uint32_t*) override { return false; }
  uint32_t ClipRange(uint32_t count, const IOStreamRecord* record, uint64_t offset) override;
  virtual bool PerformRead(void* buffer, uint64_t offset, uint32_t count) {
    return ReadSource(buffer, offset, count);
  }
};

class SectorReadHandler : public TavrakReadHandler {
 public:
  // `sectorSize` is the archive's; `archiveBase` is needed for the key.
  SectorReadHandler(IOStreamRecord* record, IOStreamRecord* source, uint64_t base,
                    uint32_t sectorSize, uint64_t archiveBase);
  ~SectorReadHandler() override;

  bool ReadData(void* buffer, uint64_t offset, uint32_t* count) override;
  bool InitializeAndRead(void* buffer, uint64_t offset, uint32_t* count) override;
  bool GetPhysicalAddressSpan(uint64_t* offset, uint32_t* count, bool allowInit) override;
  uint32_t ClipRange(uint32_t count, const IOStreamRecord* record, uint64_t offset) override;

  bool InitializeSectorTable();
  bool InitializeChecksumTable();
  // Number of raw reads of stored bytes so far, and how many of them read
  // the bytes in place in a memory source; for tests.
  uint32_t rawReads() const { return rawReads_; }
  uint32_t viewReads() const { return viewReads_; }

 protected:
  bool EnsureTables();
  uint32_t DecodedLength(uint32_t sector) const;
  bool Transform(uint32_t sector, uint8_t* raw, uint32_t rawLength, uint8_t* out);
  bool Decode(uint32_t sector, const uint8_t* raw, uint32_t rawLength, uint8_t* out);
  const uint8_t* StoredView(uint64_t offset, uint32_t count);
  bool DecodeRun(uint32_t first, uint32_t last, uint8_t* destination);
  bool LoadCachedSector(uint32_t sector);
  bool LoadSingleUnit(uint32_t length);
  bool ReadStored(void* buffer, uint64_t offset, uint32_t count);
  void PushEntryError(uint32_t code, const char* what, uint32_t a, uint32_t b, uint32_t c);

  uint32_t sectorSize_;
  uint32_t key_ = 0;
  bool encrypted_;
  bool tcomp_;
  bool singleUnit_;
  Korvath::Tavrak::ArrayBuffer<uint32_t> sectorTable_;
  Korvath::Tavrak::ArrayBuffer<uint32_t> checksums_;
  uint32_t runFirst_ = 0, runLast_ = 0;
  uint32_t sectorCount_ = 0;
  Korvath::Tavrak::ArrayBuffer<uint8_t> sectorCache_;
  int64_t cachedSector_ = -1;
  Korvath::Tavrak::ArrayBuffer<uint8_t> scratch_;
  Korvath::Tavrak::ArrayBuffer<uint8_t> staging_;  // stored bytes of direct reads
  static constexpr uint32_t kStageSize = 32u << 10;
  bool tablesReady_ = false;
  bool tablesFailed_ = false;
  uint32_t rawReads_ = 0;
  uint32_t viewReads_ = 0;
  bool damageAnswered_ = false;  // the last Decode asked the error handler
  CRITICAL_SECTION lock_;
};

// Writers. Each writes one member of a writable archive and copies its
// finished entry back into the archive's block entries; they never encrypt,
// so the entry they write back carries no encryption flags. A writer that
// appends at the archive's end of used space holds the archive's write lock
// from its first append until its member is finished (or the writer goes).
// Errors are recorded in the calling thread's error state.

// In an archive with MD5 chunks a writer writes through the member's MD5
// view, which hashes the stored bytes; a finished member's table is written
// behind its final stored bytes before the member is marked existing, and a
// failed table write fails the member. An unfinished member writes none.

// Points the member's MD5 view, when it has one, at the member's new base
// (an archive offset), so that the view hashes offsets relative to it.
void SetMD5ViewBase(IOStreamRecord* record, uint64_t base);

// A member without compression bits, written sequentially into newly
// allocated space.
class TavrakReadWriteHandler : public TavrakReadHandler {
 public:
  TavrakReadWriteHandler(IOStreamRecord* record, IOStreamRecord* source, uint64_t base);
  ~TavrakReadWriteHandler() override;
  bool WriteData(const void* buffer, uint64_t offset, uint32_t* count) override;
  bool Finish() override;
  bool Flush() override;
  void SetExpectedSize(uint64_t size) override { expectedSize_ = size; }

 protected:
  bool ResolveBase(bool allocate);
  bool WriteAtBase(const void* buffer, uint64_t offset, uint32_t count);
  bool StoreEntry();

  uint64_t expectedSize_ = 0;  // 0: none
  uint64_t written_ = 0;
  uint64_t room_ = 0;  // bytes the member may take at its base
  bool baseKnown_;
  bool finished_ = false;
  bool failed_ = false;
};

// Rewrites such a member in place with one write of at most its old size.
class TavrakInPlaceReadWriteHandler : public TavrakReadWriteHandler {
 public:
  using TavrakReadWriteHandler::TavrakReadWriteHandler;
  bool WriteData(const void* buffer, uint64_t offset, uint32_t* count) override;
  bool Finish() override;
};

// A member with compression bits, compressed sector by sector and written
// sequentially at the archive's end of used space.
class SectorReadWriteHandler : public SectorReadHandler {
 public:
  SectorReadWriteHandler(IOStreamRecord* record, IOStreamRecord* source, uint64_t base,
                         uint32_t sectorSize, uint64_t archiveBase);
  ~SectorReadWriteHandler() override;
  bool WriteData(const void* buffer, uint64_t offset, uint32_t* count) override;
  bool Finish() override;
  bool Flush() override;
  bool PrepareGrow() override;
  void SetExpectedSize(uint64_t size) override { expectedSize_ = size; }

  virtual bool WriteChecksumTable();
  virtual bool FinishSectorTable();
  virtual bool PerformWrite(const void* buffer, uint64_t offset, uint32_t count);
  virtual bool WriteSectors(const uint8_t* buffer, uint32_t first, uint32_t count);

  bool holdsArchiveLock() const { return holdsArchiveLock_; }

 protected:
  bool ResetTable();
  uint32_t SectorLength(uint32_t sector) const;
  bool WriteOffsetTable();
  bool CompleteMember();
  bool Fail();

  uint64_t bytesWritten_ = 0;
  uint64_t expectedSize_ = 0;  // 0: none
  bool holdsArchiveLock_ = false;
  uint8_t methods_[4] = {0x02};
  uint32_t methodCount_ = 1;
  uint32_t archiveSectorSize_;
  uint64_t layoutSize_ = 0;  // the member size the table was laid out for
  uint32_t cacheFill_ = 0;   // bytes of the current sector in the cache
  bool baseKnown_;
  bool tableReset_ = false;
  bool tableFinished_ = false;
  bool failed_ = false;
  // In-place rewrites compose the whole member here before writing it.
  bool staging_ = false;
  Korvath::Tavrak::ArrayBuffer<uint8_t> runBuffer_;  // compressed sectors of one write
  Korvath::Tavrak::ArrayBuffer<uint8_t> image_;
  uint64_t imageSize_ = 0;
  uint64_t oldStoredSize_;
};

// Rewrites a sectored member in place with one write at offset 0. The new
// stored bytes are composed in memory and written only when they fit the
// old stored size, so a rewrite that does not fit leaves the old member.
class SectorInPlaceReadWriteHandler : public SectorReadWriteHandler {
 public:
  using SectorReadWriteHandler::SectorReadWriteHandler;
  bool WriteData(const void* buffer, uint64_t offset, uint32_t* count) override;
  bool Finish() override;
  bool PerformWrite(const void* buffer, uint64_t offset, uint32_t count) override;
};

}  // namespace System_Tavrak
